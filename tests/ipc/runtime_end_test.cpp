// How a test program ends: the tests' own main joins every worker of the
// process's runtime before the program exits, the one that left the blocking
// pool while idle included. Checked on a child program of one test
// (runtime_end_child.cpp) with the exit probe preloaded; under the thread
// sanitizer a worker left unjoined is also reported as leaked, and the report
// fails the child.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/exit_thread_probe.h"
#include "support/scratch.h"

namespace quiravo::runtime_end_test {
namespace {

namespace fs = std::filesystem;
using quiravo::testing::read_file;
using quiravo::testing::read_lines;
using quiravo::testing::TempDir;

TEST(RuntimeEnd, ATestProgramJoinsEveryRuntimeWorkerBeforeItExits) {
  TempDir dir;
  const fs::path left = dir / "threads-left.txt";
  const std::string command = "cd '" + dir.path().string() + "' && " +
                              quiravo::testing::exit_thread_probe_environment(left) +
                              "'" RUNTIME_END_CHILD "' > out.txt 2> err.txt";
  const int status = std::system(command.c_str());
  const std::string output = read_file(dir / "out.txt") + read_file(dir / "err.txt");
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status) << "\n" << output;
  EXPECT_EQ(WEXITSTATUS(status), 0) << output;
  EXPECT_EQ(output.find("ThreadSanitizer"), std::string::npos) << output;

  ASSERT_TRUE(fs::exists(left)) << "the probe did not run\n" << output;
  std::string listed;
  std::size_t workers = 0;
  for (const std::string& name : read_lines(left)) {
    listed += name + "\n";
    if (name == "async-worker" || name == "blocking-worker") ++workers;
  }
  EXPECT_EQ(workers, 0u) << "threads still running at the exit:\n" << listed;
}

}  // namespace
}  // namespace quiravo::runtime_end_test
