// A first start killed while its batch writes the library's instrument.json
// files: each file is whole, and the temporaries it left are gone after the
// next start, which counts them in its log.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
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

}  // namespace
}  // namespace quiravo::dev
