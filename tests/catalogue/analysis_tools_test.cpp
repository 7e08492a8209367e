// Finding relprobe and loopprobe beside the program, and running one: the
// argument vector reaches the tool unchanged (no shell), its standard input is
// empty, both outputs are drained while it runs, and the outcome is logged.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/analysis_fixture.h"
#include "common/child_process.h"
#include "catalogue/helper_tools.h"

namespace quiravo::catalogue {
namespace {

namespace fs = std::filesystem;
using testing::read_lines;
using testing::RecordingLogger;
using testing::TempDir;
using testing::write_fake_tool;
using testing::write_file;

TEST(AnalysisTools, LookupTakesTheFirstRunnableCandidate) {
  struct Case {
    const char* what;
    std::vector<std::string> runnable;      // made executable scripts
    std::vector<std::string> not_runnable;  // present but not usable
    const char* expected;                   // "" for none
  };
  const Case cases[] = {
      {"beside the program", {"bin/relprobe", "release/relprobe"}, {}, "bin/relprobe"},
      {"development release folder", {"release/relprobe", "debug/relprobe"}, {}, "release/relprobe"},
      {"development debug folder", {"debug/relprobe"}, {"bin/relprobe"}, "debug/relprobe"},
      {"nothing usable", {}, {"bin/relprobe", "release/relprobe"}, ""},
  };
  for (const Case& c : cases) {
    TempDir dir;
    for (const std::string& rel : c.runnable) write_fake_tool(dir / rel, "relprobe", dir / "calls");
    for (const std::string& rel : c.not_runnable) write_file(dir / rel, "#!/bin/sh\n");  // not executable
    const auto found = find_helper_tool_beside(dir / "bin" / "quiravo", "relprobe");
    if (*c.expected == '\0') {
      EXPECT_FALSE(found) << c.what;
    } else {
      ASSERT_TRUE(found) << c.what;
      EXPECT_EQ(*found, dir / c.expected) << c.what;
    }
  }
}

TEST(AnalysisTools, EmptyFilesFoldersAndLinksToNothingAreNotTools) {
  TempDir dir;
  write_file(dir / "bin" / "relprobe", "");
  testing::make_executable(dir / "bin" / "relprobe");
  fs::create_directories(dir / "release" / "relprobe");
  fs::create_directories(dir / "debug");
  fs::create_symlink(dir / "nowhere", dir / "debug" / "relprobe");
  EXPECT_FALSE(find_helper_tool_beside(dir / "bin" / "quiravo", "relprobe"));

  // A link to a runnable file counts.
  write_fake_tool(dir / "real-tool", "relprobe", dir / "calls");
  fs::remove(dir / "debug" / "relprobe");
  fs::create_symlink(dir / "real-tool", dir / "debug" / "relprobe");
  EXPECT_EQ(find_helper_tool_beside(dir / "bin" / "quiravo", "relprobe"), dir / "debug" / "relprobe");
}

TEST(AnalysisTools, ArgumentsReachTheToolAsGiven) {
  TempDir dir;
  const fs::path tool = dir / "relprobe";
  write_fake_tool(tool, "relprobe", dir / "calls");
  // Words a shell would act on: they must arrive as plain text.
  const fs::path folder = dir / "a b; touch pwned $(touch pwned2) 'q'";
  fs::create_directories(folder);
  RecordingLogger log;
  EXPECT_TRUE(run_helper_tool(tool, folder, "relprobe", "release points", {"--force", "-rf", "*"}));
  EXPECT_EQ(read_lines(dir / "calls"),
            std::vector<std::string>{"relprobe [--user-folder] [" + folder.string() + "] [--force] [-rf] [*]"});
  EXPECT_FALSE(fs::exists(dir / "pwned"));
  EXPECT_FALSE(fs::exists(fs::current_path() / "pwned2"));
  EXPECT_EQ(log.count("[user-inst] release points analyzed for " + folder.string()), 1u);
}

TEST(AnalysisTools, FailuresAreLoggedWithExitCodeAndStandardError) {
  TempDir dir;
  const fs::path tool = dir / "loopprobe";
  write_fake_tool(tool, "loopprobe", dir / "calls");
  const fs::path folder = dir / "inst";
  write_file(folder / "fail-loopprobe", "");
  RecordingLogger log;
  EXPECT_FALSE(run_helper_tool(tool, folder, "loopprobe", "loops", {"--force"}));
  EXPECT_EQ(log.count("[user-inst] loopprobe failed for " + folder.string() + " (exit Some(1)): loopprobe refused " +
                      folder.string()),
            1u);

  // A child ended by a signal has no exit code.
  write_file(dir / "killed", "#!/bin/sh\nkill -9 $$\n");
  testing::make_executable(dir / "killed");
  EXPECT_FALSE(run_helper_tool(dir / "killed", folder, "relprobe", "release points"));
  EXPECT_EQ(log.count("[user-inst] relprobe failed for " + folder.string() + " (exit None): "), 1u);

  // A file that cannot be started.
  write_file(dir / "not-a-program", "just text\n");
  testing::make_executable(dir / "not-a-program");
  EXPECT_FALSE(run_helper_tool(dir / "not-a-program", folder, "relprobe", "release points"));
  EXPECT_FALSE(run_helper_tool(dir / "missing", folder, "relprobe", "release points"));
  EXPECT_EQ(log.count("[user-inst] could not spawn relprobe for " + folder.string() + ": Exec format error (os error 8)"),
            1u);
  EXPECT_EQ(
      log.count("[user-inst] could not spawn relprobe for " + folder.string() + ": No such file or directory (os error 2)"),
      1u);
}

TEST(AnalysisTools, BothOutputsAreDrainedWhileTheChildRuns) {
  TempDir dir;
  // Far more than a pipe holds, on both streams, interleaved: a reader that
  // waited on one stream only would leave the child blocked on the other.
  write_file(dir / "chatty",
             "#!/bin/sh\ni=0\nwhile [ $i -lt 3000 ]; do\n"
             "  echo \"out line $i ................................................\"\n"
             "  echo \"err line $i ................................................\" >&2\n"
             "  i=$((i+1))\ndone\nread line && exit 9\nexit 4\n");
  testing::make_executable(dir / "chatty");
  auto ran = run_child_process(dir / "chatty", {});
  ASSERT_TRUE(ran) << ran.error().message;
  EXPECT_EQ(ran->exit_code, 4) << "standard input must be empty";
  EXPECT_GT(ran->out.size(), 150000u);
  EXPECT_GT(ran->err.size(), 150000u);
  EXPECT_NE(ran->err.find("err line 2999 "), std::string::npos);
  EXPECT_EQ(exit_code_text(ran->exit_code), "Some(4)");
}

}  // namespace
}  // namespace quiravo::catalogue
