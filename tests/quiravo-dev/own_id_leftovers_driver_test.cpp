// A save through `quiravo-dev ipc --library ROOT` into a folder that holds
// temporaries left under the driver's own process id (an id reused after a
// crash, or a writer in another id namespace) with the very counters it would
// take next: the save takes free names, the file is whole and carries the new
// gain, and the leftovers, not ours to judge, stay.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/generated_instrument.h"
#include "support/scratch.h"

extern char** environ;

namespace quiravo::own_id_leftovers_driver_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using quiravo::testing::read_file;
using quiravo::testing::TempDir;
using quiravo::testing::write_file;

// Far more than the writes of a start over a one-instrument library, so the
// save's first names are among them.
constexpr int kLeftovers = 1000;

// The driver as a child with a home of its own, fed and read line by line.
class Driver {
 public:
  Driver(const fs::path& dir, const fs::path& library) {
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string_view text(*entry);
      if (!text.starts_with("HOME=") && !text.starts_with("XDG_")) env.emplace_back(text);
    }
    for (const char* name : {"HOME=home", "XDG_STATE_HOME=state", "XDG_DATA_HOME=data", "XDG_CONFIG_HOME=config"}) {
      const std::string_view text(name);
      const std::size_t eq = text.find('=');
      env.push_back(std::string(text.substr(0, eq + 1)) + (dir / text.substr(eq + 1)).string());
    }
    std::vector<char*> envp;
    for (std::string& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);
    const std::string log = (dir / "log.txt").string();
    std::string program = QUIRAVO_DEV_PROGRAM;
    std::string ipc = "ipc";
    std::string flag = "--library";
    std::string root = library.string();
    char* argv[] = {program.data(), ipc.data(), flag.data(), root.data(), nullptr};

    int to[2];
    int from[2];
    if (::pipe2(to, O_CLOEXEC) != 0 || ::pipe2(from, O_CLOEXEC) != 0) std::abort();
    pid_ = ::fork();
    if (pid_ == 0) {
      const int err = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (err < 0 || ::chdir(dir.c_str()) != 0) ::_exit(126);
      ::dup2(to[0], 0);
      ::dup2(from[1], 1);
      ::dup2(err, 2);
      ::execve(argv[0], argv, envp.data());
      ::_exit(127);
    }
    ::close(to[0]);
    ::close(from[1]);
    in_ = to[1];
    out_ = from[0];
  }
  ~Driver() {
    close_input();
    ::close(out_);
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  Driver(const Driver&) = delete;
  Driver& operator=(const Driver&) = delete;

  pid_t pid() const { return pid_; }

  // The answer to one call (events passed over); none when none came in time.
  std::optional<json> call(const char* name, const json& args) {
    const std::string line = json({{"cmd", name}, {"args", args}}).dump() + "\n";
    if (::write(in_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return std::nullopt;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
    for (;;) {
      for (std::size_t nl; (nl = buffer_.find('\n')) != std::string::npos;) {
        const std::string text = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        if (!text.starts_with("{")) continue;
        json parsed = json::parse(text);
        if (!parsed.contains("event")) return parsed;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
      char chunk[4096];
      const ssize_t n = ::read(out_, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  // Ends the input and waits for the driver to leave; its exit status, or
  // none when it did not leave within a generous bound.
  std::optional<int> finish() {
    close_input();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
    for (;;) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
      // Nothing to wait on but the child itself: look again shortly.
      ::usleep(20000);
    }
  }

 private:
  void close_input() {
    if (in_ >= 0) ::close(in_);
    in_ = -1;
  }
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string buffer_;
};

TEST(OwnIdLeftoversDriver, ASaveTakesFreeNamesPastTheLeftoversOfItsOwnId) {
  TempDir dir;
  const fs::path root = dir / "root";
  const fs::path piano = root / "chords" / "pianos" / "Piano";
  quiravo::testing::write_generated_instrument(piano, quiravo::testing::measurable_instrument());
  write_file(piano / "instrument.json", json({{"category", "pianos"}, {"coreTone", 901}, {"id", "Piano"}}).dump(2));

  Driver driver(dir.path(), root);
  ASSERT_GT(driver.pid(), 0);
  // Once it answers, its start is over: the leftovers go in after the start's
  // own cleanup, as they would after a crash and a reused id.
  const auto listed = driver.call("list_instruments", json::object());
  ASSERT_TRUE(listed && listed->contains("ok")) << (listed ? listed->dump() : "no answer") << read_file(dir / "log.txt");
  std::vector<fs::path> leftovers;
  for (int n = 0; n < kLeftovers; ++n) {
    leftovers.push_back(piano / (".instrument.json.tmp-" + std::to_string(driver.pid()) + "-" + std::to_string(n)));
    write_file(leftovers.back(), "{\"half\": ");
  }

  for (const double db : {-6.0, -3.0, -9.0}) {
    SCOPED_TRACE(db);
    const auto saved =
        driver.call("set_instrument_gain", {{"tone", 901}, {"slot", "main"}, {"db", db}, {"persist", true}});
    ASSERT_TRUE(saved) << read_file(dir / "log.txt");
    EXPECT_EQ(*saved, json({{"ok", nullptr}}));
    const std::string text = read_file(piano / "instrument.json");
    ASSERT_TRUE(json::accept(text)) << text;
    const json document = json::parse(text);
    EXPECT_EQ(document["behavior"].value("gain", 0.0), db) << document;
    EXPECT_EQ(document.value("id", ""), "Piano") << document;
  }
  const std::optional<int> status = driver.finish();
  EXPECT_EQ(status, std::optional<int>(0)) << read_file(dir / "log.txt");
  for (const fs::path& leftover : leftovers) EXPECT_EQ(read_file(leftover), "{\"half\": ") << leftover;
}

}  // namespace
}  // namespace quiravo::own_id_leftovers_driver_test
