// Gains the player saves while the start-up loudness measurement still waits
// to reach their instruments, through `quiravo-dev ipc --library ROOT` on one
// processor (one measuring worker, taking the folders in order). Another
// program holds the first folder's lock, so the measurement waits there while
// the saves into the seven other instruments are written; once every folder's
// measurement has run, each of the seven still holds the gain saved.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/eventually.h"
#include "support/generated_instrument.h"
#include "support/lock_holder.h"
#include "support/scratch.h"

extern char** environ;

namespace quiravo::saved_gain_driver_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using quiravo::testing::eventually;
using quiravo::testing::read_file;
using quiravo::testing::read_lines;
using quiravo::testing::TempDir;
using quiravo::testing::write_file;

// Far above what a step needs, so a loaded machine never ends a wait the test relies on.
constexpr auto kLimit = std::chrono::seconds(180);

// The driver as a child bound to one processor, with a home of its own under
// `dir`; its answers go to dir/answers.txt and its log to dir/log.txt.
class OneProcessorDriver {
 public:
  OneProcessorDriver(const fs::path& dir, const fs::path& root) : answers_(dir / "answers.txt"), log_(dir / "log.txt") {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      const std::string name = entry.substr(0, entry.find('='));
      if (name != "HOME" && name != "XDG_STATE_HOME" && name != "XDG_DATA_HOME" && name != "XDG_CONFIG_HOME" &&
          name != "XDG_MUSIC_DIR" && name != "QUIRAVO_LOG") {
        env.push_back(entry);
      }
    }
    env.push_back("HOME=" + (dir / "home").string());
    env.push_back("XDG_STATE_HOME=" + (dir / "state").string());
    env.push_back("XDG_DATA_HOME=" + (dir / "data").string());
    env.push_back("XDG_CONFIG_HOME=" + (dir / "config").string());
    env.push_back("QUIRAVO_LOG=info");
    std::vector<char*> envp;
    for (std::string& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string program = QUIRAVO_DEV_PROGRAM;
    std::string ipc = "ipc";
    std::string library = "--library";
    std::string root_text = root.string();
    char* argv[] = {program.data(), ipc.data(), library.data(), root_text.data(), nullptr};

    int input[2];
    if (::pipe2(input, O_CLOEXEC) != 0) std::abort();
    const int out = ::open(answers_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int err = ::open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0 || err < 0) std::abort();
    pid_ = ::fork();
    if (pid_ == 0) {
      cpu_set_t allowed;
      CPU_ZERO(&allowed);
      if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) ::_exit(126);
      int first = 0;
      while (!CPU_ISSET(first, &allowed)) ++first;
      cpu_set_t one;
      CPU_ZERO(&one);
      CPU_SET(first, &one);
      if (::sched_setaffinity(0, sizeof one, &one) != 0) ::_exit(126);
      ::dup2(input[0], 0);
      ::dup2(out, 1);
      ::dup2(err, 2);
      if (::chdir(dir.c_str()) != 0) ::_exit(126);
      ::execve(argv[0], argv, envp.data());
      ::_exit(127);
    }
    ::close(input[0]);
    ::close(out);
    ::close(err);
    input_ = input[1];
  }
  ~OneProcessorDriver() {
    if (input_ >= 0) ::close(input_);
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  OneProcessorDriver(const OneProcessorDriver&) = delete;
  OneProcessorDriver& operator=(const OneProcessorDriver&) = delete;

  void send(const std::string& lines) {
    ASSERT_EQ(::write(input_, lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
  }
  // The answers so far, events left out.
  std::vector<json> answers() const {
    std::vector<json> out;
    for (const std::string& line : read_lines(answers_)) {
      json parsed = json::parse(line, nullptr, false);
      if (!parsed.is_discarded() && !parsed.contains("event")) out.push_back(std::move(parsed));
    }
    return out;
  }
  std::string log() const { return read_file(log_); }
  // Ends its input; true once it has exited with status 0.
  bool finish() {
    ::close(input_);
    input_ = -1;
    int status = 0;
    const bool exited = eventually([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, kLimit);
    if (exited) pid_ = -1;
    return exited && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

 private:
  fs::path answers_;
  fs::path log_;
  pid_t pid_ = -1;
  int input_ = -1;
};

// Waits, bounded, for what the driver writes; its files are read every 20 ms,
// not every millisecond, so the reading leaves the driver's one processor be.
template <class Done>
bool wait_for(Done done) {
  return eventually(
      [&] {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return false;
      },
      kLimit);
}

std::string call(const char* name, const json& args) { return json({{"cmd", name}, {"args", args}}).dump() + "\n"; }

// Whether the log tells what the loudness measurement did with the folder:
// stored a gain, left it, or failed.
bool measurement_ran(const std::string& log, const fs::path& folder) {
  for (const char* end : {" ", ":"}) {
    if (log.find("[loudness] " + folder.string() + end) != std::string::npos) return true;
    if (log.find("[loudness] failed for " + folder.string() + end) != std::string::npos) return true;
  }
  return false;
}

TEST(SavedGainDriver, AGainSavedBeforeTheMeasurementReachesItStays) {
  TempDir dir;
  const fs::path root = dir / "root";
  std::vector<fs::path> folders;
  for (int i = 1; i <= 8; ++i) {
    const fs::path folder = root / "chords" / "pianos" / ("Piano_" + std::to_string(i));
    quiravo::testing::write_generated_instrument(folder, quiravo::testing::measurable_instrument());
    write_file(folder / "instrument.json",
               json({{"behavior", {{"gain", 0}}}, {"category", "pianos"}, {"coreTone", 900 + i}, {"id", "Piano_" + std::to_string(i)}})
                   .dump(2));
    folders.push_back(folder);
  }
  quiravo::testing::LockHolder holder([&](int ready) {
    const int fd = ::open(folders[0].c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(5);
    quiravo::testing::hold_until_ended(ready);
  });
  ASSERT_TRUE(holder.held());

  OneProcessorDriver driver(dir.path(), root);
  std::string script = call("list_instruments", json::object());
  for (int i = 2; i <= 8; ++i) {
    script += call("set_instrument_gain", {{"tone", 900 + i}, {"slot", "main"}, {"db", 4.5}, {"persist", true}});
  }
  driver.send(script);
  ASSERT_TRUE(wait_for([&] { return driver.answers().size() == 8; })) << driver.log();
  const std::vector<json> answers = driver.answers();
  ASSERT_TRUE(answers[0].contains("ok")) << answers[0];
  EXPECT_EQ(answers[0]["ok"].size(), 8u) << answers[0];
  for (std::size_t i = 1; i < answers.size(); ++i) EXPECT_EQ(answers[i], json({{"ok", nullptr}})) << i;
  holder.end();

  ASSERT_TRUE(wait_for([&] {
    const std::string log = driver.log();
    return std::all_of(folders.begin(), folders.end(), [&](const fs::path& f) { return measurement_ran(log, f); });
  })) << driver.log();
  for (std::size_t i = 1; i < folders.size(); ++i) {
    const json stored = json::parse(read_file(folders[i] / "instrument.json"));
    EXPECT_EQ(stored["behavior"]["gain"], 4.5) << folders[i].filename() << ": " << stored;
  }
  if (HasFailure()) ADD_FAILURE() << driver.log();
  EXPECT_TRUE(driver.finish()) << driver.log();
}

}  // namespace
}  // namespace quiravo::saved_gain_driver_test
