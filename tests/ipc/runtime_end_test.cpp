// How a test program ends: the tests' own main joins every worker of the
// process's runtime before the program exits, the one that left the blocking
// pool while idle included. Checked on a child program of one test
// (runtime_end_child.cpp) with the exit probe preloaded; under the thread
// sanitizer a worker left unjoined is also reported as leaked, and the report
// fails the child.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/exit_thread_probe.h"
#include "support/own_home.h"
#include "support/scratch.h"

namespace quiravo::runtime_end_test {
namespace {

namespace fs = std::filesystem;
using quiravo::testing::read_file;
using quiravo::testing::TempDir;

TEST(RuntimeEnd, ATestProgramJoinsEveryRuntimeWorkerBeforeItExits) {
  TempDir dir;
  const fs::path left = dir / "threads-left.txt";
  const std::string command = quiravo::testing::in_own_home(dir.path()) +
                              quiravo::testing::exit_thread_probe_environment(left) +
                              "'" RUNTIME_END_CHILD "' > out.txt 2> err.txt";
  const int status = std::system(command.c_str());
  const std::string output = read_file(dir / "out.txt") + read_file(dir / "err.txt");
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status) << "\n" << output;
  EXPECT_EQ(WEXITSTATUS(status), 0) << output;
  EXPECT_EQ(output.find("ThreadSanitizer"), std::string::npos) << output;

  const quiravo::testing::ThreadsLeft threads = quiravo::testing::threads_left(left);
  ASSERT_TRUE(threads.probed) << "the probe did not run\n" << output;
  EXPECT_EQ(threads.runtime_workers(), 0u) << "threads still running at the exit:\n" << threads.listing();
}

}  // namespace
}  // namespace quiravo::runtime_end_test
