// A first start killed while its batch writes the library's instrument.json
// files: each file is whole, and the temporaries it left are gone after the
// next start, which counts them in its log. A start beside a writer that it
// cannot see (one in a process-id namespace of its own, as in a container)
// leaves that writer's temporaries, whose batch then goes through whole.
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/own_home.h"
#include "support/scratch.h"

namespace quiravo::dev {
namespace {

namespace fs = std::filesystem;
using quiravo::testing::read_file;
using quiravo::testing::TempDir;
using quiravo::testing::write_file;

constexpr int kInstruments = 400;

fs::path folder_of(const fs::path& root, int i) { return root / "chords" / "keys" / ("Inst" + std::to_string(10000 + i)); }

// Instruments whose files the first start rewrites (it adds their names and
// paths), all in its one batch.
void write_library(const fs::path& root) {
  for (int i = 0; i < kInstruments; ++i) {
    write_file(folder_of(root, i) / "instrument.json", R"({"behavior": {}})");
    write_file(folder_of(root, i) / "060_C4.wav", "RIFF");
  }
}

// The temporary files below `root`, by path.
std::vector<fs::path> temporaries(const fs::path& root) {
  std::vector<fs::path> out;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.path().filename().native().find(".tmp-") != std::string::npos) out.push_back(entry.path());
  }
  return out;
}

bool holds_temporary(const fs::path& folder) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    if (entry.path().filename().native().starts_with(".instrument.json.tmp-")) return true;
  }
  return false;
}

// `quiravo-dev library ROOT` as a child with a home of its own in `dir`, its
// log in `log`.
pid_t start(const fs::path& dir, const fs::path& root, const fs::path& log) {
  std::vector<std::string> args{QUIRAVO_DEV_PROGRAM, "library", root.string()};
  std::vector<std::string> env = testing::environment_with(testing::own_home(dir));
  std::vector<char*> argv = testing::exec_pointers(args);
  std::vector<char*> envp = testing::exec_pointers(env);
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (!std::freopen("/dev/null", "w", stdout) || !std::freopen(log.c_str(), "w", stderr)) ::_exit(126);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  return pid;
}

// `quiravo-dev library ROOT` in a process-id namespace of its own, under an id
// that runs nowhere here, as a program in a container runs; ended (killed
// unless it ended already) when this goes.
class NamespacedStart {
 public:
  // None when no namespace can be made here.
  static std::optional<NamespacedStart> begin(const fs::path& root, const fs::path& log) {
    int ids[2];
    if (::pipe(ids) != 0) return std::nullopt;
    const pid_t keeper = ::fork();
    if (keeper == 0) {
      ::close(ids[0]);
      pid_t report[2] = {0, 0};
      if (::unshare(CLONE_NEWPID) != 0) {
        (void)!::write(ids[1], report, sizeof report);
        ::_exit(125);
      }
      // The namespace's first process keeps it open.
      const pid_t first = ::fork();
      if (first == 0) {
        for (;;) ::pause();
      }
      // Its ids are handed out in turn from 2: those that run here are
      // passed by, so the program's id runs nowhere here.
      pid_t next = 2;
      while (::kill(next, 0) == 0 || errno != ESRCH) {
        const pid_t passing = ::fork();
        if (passing == 0) ::_exit(0);
        ::waitpid(passing, nullptr, 0);
        ++next;
      }
      // LeakSanitizer finds the threads to stop by their ids in /proc, which
      // still shows the ids outside: in a sanitizer build it would fail the
      // program at its exit.
      const char* options = std::getenv("ASAN_OPTIONS");
      const std::string leaks_off = (options && *options ? std::string(options) + ":" : std::string()) + "detect_leaks=0";
      ::setenv("ASAN_OPTIONS", leaks_off.c_str(), 1);
      report[0] = start(log.parent_path() / "namespaced", root, log);
      report[1] = next;
      (void)!::write(ids[1], report, sizeof report);
      int status = 0;
      ::waitpid(report[0], &status, 0);
      ::kill(first, SIGKILL);
      ::waitpid(first, nullptr, 0);
      ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    }
    ::close(ids[1]);
    pid_t report[2] = {0, 0};
    const bool read = ::read(ids[0], report, sizeof report) == static_cast<ssize_t>(sizeof report);
    ::close(ids[0]);
    if (!read || report[0] <= 0) {
      ::waitpid(keeper, nullptr, 0);
      return std::nullopt;
    }
    return NamespacedStart(keeper, report[0], report[1]);
  }
  NamespacedStart(NamespacedStart&& other) noexcept
      : keeper_(std::exchange(other.keeper_, 0)), program_(other.program_), inner_(other.inner_) {}
  NamespacedStart& operator=(NamespacedStart&&) = delete;
  ~NamespacedStart() {
    if (keeper_ == 0) return;
    ::kill(program_, SIGKILL);
    ::waitpid(keeper_, nullptr, 0);
  }

  pid_t program() const { return program_; }
  pid_t inner_id() const { return inner_; }
  bool stopped() const {
    const std::string stat = read_file("/proc/" + std::to_string(program_) + "/stat");
    const std::size_t end = stat.rfind(')');
    return end != std::string::npos && stat.substr(end + 1, 3) == " T ";
  }
  // The program's exit status once it has ended, or none.
  std::optional<int> ended(bool wait) {
    int status = 0;
    if (keeper_ == 0 || ::waitpid(keeper_, &status, wait ? 0 : WNOHANG) != keeper_) return std::nullopt;
    keeper_ = 0;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  NamespacedStart(pid_t keeper, pid_t program, pid_t inner) : keeper_(keeper), program_(program), inner_(inner) {}
  pid_t keeper_;
  pid_t program_;
  pid_t inner_;
};

TEST(KilledStart, TheNextStartRemovesTheTemporariesOfAStartKilledInItsBatch) {
  TempDir dir;
  const fs::path root = dir / "audio";
  // A kill that lands before the batch or after it leaves nothing to show:
  // a few tries find the batch under way.
  std::size_t left = 0;
  for (int attempt = 0; attempt < 5 && left == 0; ++attempt) {
    fs::remove_all(root);
    write_library(root);
    const pid_t pid = start(dir.path(), root, dir / "killed.log");
    ASSERT_GT(pid, 0);
    // The batch writes every temporary before it renames any; the last
    // folder's appears last.
    const fs::path last = folder_of(root, kInstruments - 1);
    int status = 0;
    bool ended = false;
    while (!holds_temporary(last)) {
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        ended = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!ended) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
    }
    left = temporaries(root).size();
  }
  ASSERT_GT(left, 0u) << "no kill landed inside the batch";
  for (int i = 0; i < kInstruments; ++i) {
    const std::string text = read_file(folder_of(root, i) / "instrument.json");
    EXPECT_TRUE(nlohmann::json::accept(text)) << i << ": " << text;
  }

  const pid_t next = start(dir.path(), root, dir / "next.log");
  int status = 0;
  ASSERT_EQ(::waitpid(next, &status, 0), next);
  const std::string log = read_file(dir / "next.log");
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << log.substr(0, 4000);
  EXPECT_EQ(temporaries(root), std::vector<fs::path>{});
  const std::string counted =
      "removed " + std::to_string(left) + " temporary files left by processes that no longer run";
  EXPECT_NE(log.find(counted), std::string::npos) << "expected: " << counted;
}

// A containerised copy of the program rewrites the library in its batch while
// a start runs here: the writer's id runs nowhere here, yet its temporaries
// are recent, so the start leaves them, and the writer's batch puts every one
// in place.
TEST(OtherPidNamespace, AStartLeavesTheTemporariesOfAWriterThere) {
  TempDir dir;
  const fs::path root = dir / "audio";
  std::optional<NamespacedStart> writer;
  std::vector<fs::path> theirs;
  // Stopped while its batch is under way: a stop that lands after the batch
  // leaves nothing to show, so a few tries find it under way.
  for (int attempt = 0; attempt < 5 && theirs.empty(); ++attempt) {
    writer.reset();
    fs::remove_all(root);
    write_library(root);
    std::optional<NamespacedStart> begun = NamespacedStart::begin(root, dir / "namespaced.log");
    if (!begun) GTEST_SKIP() << "no process-id namespace can be made here";
    writer.emplace(std::move(*begun));
    bool ended = false;
    while (!holds_temporary(folder_of(root, 0)) && !ended) {
      ended = writer->ended(false).has_value();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (ended) continue;
    ::kill(writer->program(), SIGSTOP);
    while (!writer->stopped()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    theirs = temporaries(root);
  }
  ASSERT_FALSE(theirs.empty()) << "no stop landed inside the batch";
  ASSERT_TRUE(::kill(writer->inner_id(), 0) != 0 && errno == ESRCH) << "its id runs here: " << writer->inner_id();
  for (const fs::path& temporary : theirs) {
    ASSERT_NE(temporary.filename().native().find(".tmp-" + std::to_string(writer->inner_id()) + "-"), std::string::npos)
        << temporary;
  }

  const pid_t here = start(dir.path(), root, dir / "here.log");
  int status = 0;
  ASSERT_EQ(::waitpid(here, &status, 0), here);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << read_file(dir / "here.log").substr(0, 4000);
  std::size_t kept = 0;
  for (const fs::path& temporary : theirs) kept += fs::exists(temporary);
  EXPECT_EQ(kept, theirs.size()) << "of the writer's temporaries, still there after the start here";

  ::kill(writer->program(), SIGCONT);
  const std::optional<int> ended_with = writer->ended(true);
  const std::string log = read_file(dir / "namespaced.log");
  EXPECT_EQ(ended_with, std::optional<int>(0)) << log.substr(log.size() > 3000 ? log.size() - 3000 : 0);
  EXPECT_EQ(log.find("No such file or directory"), std::string::npos) << log.substr(0, 4000);
  EXPECT_EQ(temporaries(root), std::vector<fs::path>{});
  for (int i = 0; i < kInstruments; ++i) {
    const std::string text = read_file(folder_of(root, i) / "instrument.json");
    EXPECT_TRUE(nlohmann::json::accept(text)) << i << ": " << text;
  }
}

}  // namespace
}  // namespace quiravo::dev
