// The application's logger: what reaches the console and what the file, the
// warn floor whatever the filter says, dropping instead of blocking, and the whole
// path from install to an orderly shutdown.
#include "paths_log/core_log_file.h"

#include "paths_log/app_paths.h"
#include "app_version.h"
#include "paths_log/log_locations.h"
#include "support/scratch.h"

#include <gtest/gtest.h>

#include <regex>

namespace quiravo::paths_log::core_log_file {
namespace {

using namespace std::chrono_literals;
using log::Level;
using paths_log::log_writer::Line;
using paths_log::log_writer::LogMessage;
namespace fs = std::filesystem;

// Reads every queued message without blocking until try_recv comes back empty. Only the text of
// Line messages is kept; any other LogMessage alternative is dropped.
std::vector<std::string> drain_lines(paths_log::log_writer::LogChannel& channel) {
  std::vector<std::string> lines;
  while (auto message = channel.try_recv()) {
    if (auto* line = std::get_if<Line>(&*message)) lines.push_back(line->text);
  }
  return lines;
}

// The console sink lambda captures this, so a harness must stay where it was built. The capacity
// bounds how many file lines can wait in the channel.
struct LoggerHarness {
  explicit LoggerHarness(const char* directives, std::size_t capacity = 16) {
    channel = std::make_shared<paths_log::log_writer::LogChannel>(capacity);
    logger = std::make_unique<AppLogger>(paths_log::log_filter::LogFilter::parse(directives), false,
                                         [this](std::string_view line) { console.emplace_back(line); }, channel);
  }
  std::vector<std::string> console;
  std::shared_ptr<paths_log::log_writer::LogChannel> channel;
  std::unique_ptr<AppLogger> logger;
};

// File lines keep a newline inside the message as it is and end with no newline. Console lines are
// bracketed, pad the level to five characters and end with a newline.
TEST(FileLine, TimestampLevelTargetMessage) {
  const auto time = std::chrono::system_clock::time_point(std::chrono::milliseconds(1772355907045));
  EXPECT_EQ(format_file_line(time, Level::Warn, "quiravo::vfs", "pack gone\nsecond line"),
            "2026-03-01T09:05:07.045Z WARN quiravo::vfs: pack gone\nsecond line");
  EXPECT_EQ(format_file_line(time, Level::Error, "quiravo", "x"), "2026-03-01T09:05:07.045Z ERROR quiravo: x");
  EXPECT_EQ(format_console_line(time, Level::Info, "quiravo", "hi", false),
            "[2026-03-01T09:05:07.045Z INFO  quiravo] hi\n");
}

// Under "info", debug is filtered out, info goes to the console only, and only the warning reaches
// the file channel.
TEST(AppLogger, InfoGoesToTheConsoleOnlyWarningsToBoth) {
  LoggerHarness h("info");
  h.logger->log(Level::Info, "quiravo", "QUIRAVO starting...");
  h.logger->log(Level::Warn, "quiravo::vfs", "careful");
  h.logger->log(Level::Debug, "quiravo", "too chatty");

  ASSERT_EQ(h.console.size(), 2u);
  EXPECT_TRUE(h.console[0].ends_with(" INFO  quiravo] QUIRAVO starting...\n")) << h.console[0];
  EXPECT_TRUE(h.console[1].ends_with(" WARN  quiravo::vfs] careful\n")) << h.console[1];
  const auto lines = drain_lines(*h.channel);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z WARN quiravo::vfs: careful)")))
      << lines[0];
}

// Even with the filter "off", warnings and errors stay enabled. They go to the file only, and the
// facade level never drops below Warn.
TEST(AppLogger, WarningsAndErrorsReachTheFileWithLoggingOff) {
  LoggerHarness h("off");
  EXPECT_TRUE(h.logger->enabled(Level::Warn, "quiravo"));
  EXPECT_TRUE(h.logger->enabled(Level::Error, "quiravo"));
  EXPECT_FALSE(h.logger->enabled(Level::Info, "quiravo"));
  EXPECT_EQ(h.logger->facade_max_level(), Level::Warn);

  h.logger->log(Level::Error, "quiravo::rec", "disk full");
  h.logger->log(Level::Warn, "quiravo::rec", "retrying");
  EXPECT_TRUE(h.console.empty());
  const auto lines = drain_lines(*h.channel);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].ends_with(" ERROR quiravo::rec: disk full"));
  EXPECT_TRUE(lines[1].ends_with(" WARN quiravo::rec: retrying"));
}

// The facade level is the most verbose level named by any directive, raised to Warn when every
// directive is stricter.
TEST(AppLogger, FacadeLevelFollowsTheMostVerboseDirective) {
  EXPECT_EQ(LoggerHarness("warn,quiravo::vfs=debug").logger->facade_max_level(), Level::Debug);
  EXPECT_EQ(LoggerHarness("error").logger->facade_max_level(), Level::Warn);
}

// With room for two lines, w0 and w1 are queued, and w2 to w4 are dropped and counted instead of
// blocking the caller.
TEST(AppLogger, AFullChannelDropsTheLineAndCountsIt) {
  LoggerHarness h("off", 2);
  for (int i = 0; i < 5; ++i) h.logger->log(Level::Warn, "quiravo", "w" + std::to_string(i));
  EXPECT_EQ(h.logger->dropped_lines(), 3u);
  const auto lines = drain_lines(*h.channel);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[1].ends_with(": w1"));
}

// The process-wide logger, end to end, with the setup hook's log step. It can be
// installed once per process, so this is the only test that does it.
TEST(InstalledLogger, WritesTheSessionThenFlushesOnShutdown) {
  // The filter variable set to "off" keeps info lines out of the file. XDG_STATE_HOME places the
  // log folder at tmp/state/quiravo-free/logs.
  quiravo::testing::TempDir tmp;
  quiravo::testing::ScopedEnv filter(kFilterVariable, "off");
  quiravo::testing::ScopedEnv state("XDG_STATE_HOME", (tmp / "state").c_str());
  paths_log::app_paths::testing::reset_for_tests();
  paths_log::app_paths::set_writable_root(tmp / "root");
  const fs::path folder = tmp / "state/quiravo-free/logs";
  const fs::path file = folder / "app.log";
  // Before install_logger, open_log_file refuses.
  EXPECT_FALSE(open_log_file(file, "too early"));  // nothing installed yet

  install_logger();
  install_logger();  // a second call changes nothing
  // This info line is filtered out and appears nowhere. The warning and error that follow are held
  // until the session log is opened.
  log::info("quiravo", "QUIRAVO starting...");
  log::warn("quiravo::vfs", "held {}", 1);
  log::error("quiravo::vfs", "held {}", 2);
  // The session header is written first, then the held lines in the order they were logged.
  open_session_log();
  log::warn("quiravo::rec", "after open");

  // Shutdown flushes the file within the timeout and reports success.
  ASSERT_TRUE(shutdown_logger(10s));
  const auto lines = quiravo::testing::read_lines(file);
  // The four lines are the header, the two held lines and the line logged after opening.
  ASSERT_EQ(lines.size(), 4u);
  // The dots in the version string are escaped so that they match only literal dots.
  const std::regex header(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z === QUIRAVO v)" +
                          std::regex_replace(std::string(application_version()), std::regex(R"(\.)"), R"(\.)") +
                          R"( session start \| .+)");
  EXPECT_TRUE(std::regex_match(lines[0], header)) << lines[0];
  EXPECT_TRUE(lines[0].ends_with(" | " + paths_log::log_locations::system_description())) << lines[0];
  EXPECT_TRUE(lines[1].ends_with(" WARN quiravo::vfs: held 1")) << lines[1];
  EXPECT_TRUE(lines[2].ends_with(" ERROR quiravo::vfs: held 2")) << lines[2];
  EXPECT_TRUE(lines[3].ends_with(" WARN quiravo::rec: after open")) << lines[3];
  // The data folder links to the log folder.
  EXPECT_EQ(fs::read_symlink(tmp / "root/.data-free/logs/app logs"), folder);

  // After shutdown a warning is dropped, not written and not blocking.
  const auto dropped = dropped_log_lines();
  // After shutdown, a warning only raises the dropped count by one and leaves the file at four
  // lines.
  log::warn("quiravo", "too late");
  EXPECT_EQ(dropped_log_lines(), dropped + 1);
  EXPECT_EQ(quiravo::testing::read_lines(file).size(), 4u);
  // After shutdown, open_log_file refuses again, and a second shutdown still reports success.
  EXPECT_FALSE(open_log_file(tmp / "other.log", "x"));
  EXPECT_TRUE(shutdown_logger(1s));
  paths_log::app_paths::testing::reset_for_tests();
}

}  // namespace
}  // namespace quiravo::paths_log::core_log_file
