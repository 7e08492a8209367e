// Log files on disk: the timestamp text, entry cleaning, appending with the 200-entry
// cut and the 1 MiB rotation, the session headers and the page's error log.
#include "paths_log/log_locations.h"

#include "app_version.h"
#include "support/scratch.h"

#include <gtest/gtest.h>

namespace quiravo::paths_log::log_locations {
namespace {

using namespace std::chrono;
using quiravo::testing::TempDir;

// Builds a time point from whole seconds plus a nanosecond offset, and either may be negative; for
// example, at(0, -1) is one nanosecond before the epoch.
system_clock::time_point at(std::int64_t seconds, std::int64_t nanos = 0) {
  return system_clock::time_point(duration_cast<system_clock::duration>(nanoseconds(seconds * 1'000'000'000 + nanos)));
}

std::vector<std::string> numbered(std::size_t n, const std::string& prefix = "line ") {
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < n; ++i) lines.push_back(prefix + std::to_string(i));
  return lines;
}

TEST(FormatUtcTimestamp, CivilDatesAndMilliseconds) {
  struct Case {
    std::int64_t seconds, nanos;
    const char* expected;
  };
  // Milliseconds are truncated, not rounded: 999'999 ns prints .000 and 999'999'999 ns prints
  // .999. Every instant before the epoch, even one nanosecond before, prints as the epoch itself.
  // The calendar rows check that a century year has a leap day only when it is divisible by 400.
  const Case cases[] = {
      {0, 0, "1970-01-01T00:00:00.000Z"},
      {0, 999'999, "1970-01-01T00:00:00.000Z"},  // below a millisecond
      {0, 1'000'000, "1970-01-01T00:00:00.001Z"},
      {0, 999'999'999, "1970-01-01T00:00:00.999Z"},
      {-1, 0, "1970-01-01T00:00:00.000Z"},  // before 1970 prints as the epoch
      {0, -1, "1970-01-01T00:00:00.000Z"},
      {-86400 * 365, -123'000'000, "1970-01-01T00:00:00.000Z"},
      {1772355907, 45'000'000, "2026-03-01T09:05:07.045Z"},
      {951782400, 0, "2000-02-29T00:00:00.000Z"},         // leap day of a 400-year century
      {946684799, 500'000'000, "1999-12-31T23:59:59.500Z"},
      {4107542400 - 1, 0, "2100-02-28T23:59:59.000Z"},    // 2100 is no leap year
      {4107542400, 0, "2100-03-01T00:00:00.000Z"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_utc_timestamp(at(c.seconds, c.nanos)), c.expected) << c.seconds;
}

// The limit counts characters. 4000 pass unchanged, while 4001 or 9000 keep the first 4000 and
// gain one ellipsis, which does not count against the limit.
TEST(CleanLogEntry, CutsAtFourThousandCharacters) {
  const std::string ellipsis = "\u2026";
  EXPECT_EQ(clean_log_entry(std::string(4000, 'a')), std::string(4000, 'a'));
  EXPECT_EQ(clean_log_entry(std::string(4001, 'a')), std::string(4000, 'a') + ellipsis);
  EXPECT_EQ(clean_log_entry(std::string(9000, 'a')), std::string(4000, 'a') + ellipsis);

  // Characters, not bytes: 4000 two-byte letters stay whole.
  std::string accents;
  // Each "é" is two bytes in UTF-8, so this string is 8000 bytes but exactly 4000 characters. One
  // more character triggers the cut.
  for (int i = 0; i < 4000; ++i) accents += "é";
  EXPECT_EQ(clean_log_entry(accents), accents);
  EXPECT_EQ(clean_log_entry(accents + "é"), accents + ellipsis);

  // Dropped characters do not count toward the limit.
  EXPECT_EQ(clean_log_entry(std::string(4000, 'a') + "\r\x1b"), std::string(4000, 'a'));
}

TEST(CleanLogEntry, DropsControlCharactersButTabAndLineFeed) {
  // Carriage return and escape are dropped, but the "[31m" after the escape stays, so colour codes
  // leave their printable part. Tab and line feed survive.
  EXPECT_EQ(clean_log_entry("a\rb\x1b[31mc\td\ne"), "ab[31mc\td\ne");
  // The explicit length keeps the embedded NUL in the string, and the NUL is then dropped.
  EXPECT_EQ(clean_log_entry(std::string("x\0y", 3)), "xy");
  // DEL and the C1 controls U+0085 and U+009F go, while the no-break space U+00A0 stays. The cut
  // is by code point range, not by whether a character is whitespace.
  EXPECT_EQ(clean_log_entry("del\x7f C1\u0085\u009f end \u00a0ok"), "del C1 end \u00a0ok");
  // A byte that is not valid UTF-8 becomes U+FFFD instead of being dropped.
  EXPECT_EQ(clean_log_entry("bad \xff byte"), "bad \uFFFD byte");
  EXPECT_EQ(clean_log_entry(""), "");
}

// Each test gets its own scratch folder. The log sits two folders deep, so appending must create
// the missing parents, and the backup is the same name with ".1".
class AppendTest : public ::testing::Test {
 protected:
  TempDir tmp_;
  fs::path log() const { return tmp_ / "logs/deeper/app.log"; }
  fs::path backup() const { return tmp_ / "logs/deeper/app.log.1"; }
};

TEST_F(AppendTest, EmptyListTouchesNothing) {
  // An empty list returns ok without creating any folder.
  ASSERT_TRUE(append_log_entries(log(), {}).ok());
  EXPECT_FALSE(fs::exists(tmp_ / "logs"));

  // Not even a file that is over the rotation size.
  quiravo::testing::write_file(log(), std::string(kRotateBytes + 10, 'x'));
  ASSERT_TRUE(append_log_entries(log(), {}).ok());
  EXPECT_EQ(fs::file_size(log()), kRotateBytes + 10);
  EXPECT_FALSE(fs::exists(backup()));
}

TEST_F(AppendTest, CreatesTheFolderAndAppendsCleanedLines) {
  // "two\r" loses its carriage return, while "three\nfour" keeps its line feed and becomes two
  // lines in the file. Every entry gets a trailing newline, and a second call appends after the
  // first.
  const std::vector<std::string> first{"one", "two\r", "three\nfour"};
  ASSERT_TRUE(append_log_entries(log(), first).ok());
  ASSERT_TRUE(append_log_entries(log(), std::vector<std::string>{"five"}).ok());
  EXPECT_EQ(quiravo::testing::read_file(log()), "one\ntwo\nthree\nfour\nfive\n");
}

TEST_F(AppendTest, WritesOnlyTheFirstTwoHundredEntries) {
  // 250 entries are given, but only entries 0 to 199 reach the file, in order.
  const auto lines = numbered(250);
  ASSERT_TRUE(append_log_entries(log(), lines).ok());
  const auto written = quiravo::testing::read_lines(log());
  ASSERT_EQ(written.size(), 200u);
  EXPECT_EQ(written.front(), "line 0");
  EXPECT_EQ(written.back(), "line 199");
}

TEST_F(AppendTest, RotatesBeforePassingOneMebibyte) {
  // Adding 1,048,000 and 1000 gives 1,049,000, which passes 1,048,576. The old file therefore
  // moves to the backup, replacing the older backup, and the slice starts a new file. The backup's
  // size shows the move happens before the write.
  quiravo::testing::write_file(log(), std::string(1'048'000, 'o'));
  quiravo::testing::write_file(backup(), "an older backup");
  const std::vector<std::string> slice{std::string(999, 'n')};  // 1000 bytes with its line end
  ASSERT_TRUE(append_log_entries(log(), slice).ok());
  EXPECT_EQ(fs::file_size(backup()), 1'048'000u);
  EXPECT_EQ(quiravo::testing::read_file(log()), std::string(999, 'n') + "\n");
}

TEST_F(AppendTest, RotationBoundaries) {
  // Exactly at 1 MiB afterwards: no rotation.
  quiravo::testing::write_file(log(), std::string(kRotateBytes - 4, 'o'));
  ASSERT_TRUE(append_log_entries(log(), std::vector<std::string>{"abc"}).ok());
  EXPECT_EQ(fs::file_size(log()), kRotateBytes);
  EXPECT_FALSE(fs::exists(backup()));

  // An empty file is never rotated, however large the slice.
  fs::remove(log());
  quiravo::testing::write_file(log(), "");
  // Each batch is 200 × 4001 = 800,200 bytes. The first goes into the empty file without rotation.
  // The second would make 1,600,400 bytes, so the file rotates and the log holds just the second
  // batch.
  const std::vector<std::string> huge(200, std::string(4000, 'h'));  // about 800 KB
  ASSERT_TRUE(append_log_entries(log(), huge).ok());
  ASSERT_TRUE(append_log_entries(log(), huge).ok());  // now non-empty and would pass 1 MiB
  EXPECT_TRUE(fs::exists(backup()));
  EXPECT_EQ(fs::file_size(log()), 200u * 4001u);
}

TEST_F(AppendTest, FolderErrorsWriteNothing) {
  // "logs" is a regular file, so creating the log's folders fails. The append reports an error and
  // leaves that file untouched.
  quiravo::testing::write_file(tmp_ / "logs", "a file where the folder should be");
  const auto result = append_log_entries(log(), std::vector<std::string>{"x"});
  EXPECT_FALSE(result.ok());
  EXPECT_EQ(quiravo::testing::read_file(tmp_ / "logs"), "a file where the folder should be");
}

TEST(AppLogFolder, StateFolderThenHome) {
  // An explicit state folder wins, then home plus .local/state. With neither, there is no folder.
  EXPECT_EQ(app_log_folder_for(fs::path("/state"), fs::path("/h")), fs::path("/state/quiravo-free/logs"));
  EXPECT_EQ(app_log_folder_for(std::nullopt, fs::path("/h")), fs::path("/h/.local/state/quiravo-free/logs"));
  EXPECT_EQ(app_log_folder_for(std::nullopt, std::nullopt), std::nullopt);

  quiravo::testing::ScopedEnv state("XDG_STATE_HOME", "/srv/state");
  EXPECT_EQ(app_log_folder(), fs::path("/srv/state/quiravo-free/logs"));
  // A relative XDG_STATE_HOME is ignored, so the HOME fallback applies. The ScopedEnv objects
  // restore in reverse order of construction.
  quiravo::testing::ScopedEnv relative("XDG_STATE_HOME", "not/absolute");
  quiravo::testing::ScopedEnv home("HOME", "/home/ana");
  EXPECT_EQ(app_log_folder(), fs::path("/home/ana/.local/state/quiravo-free/logs"));
}

TEST(SessionHeader, SystemDescriptionAndHeaderText) {
  const char* debian =
      "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\nID=debian\n";
  // ID and VERSION_ID are taken from os-release text, with quotes and backslash escapes removed
  // and commented lines skipped. A missing VERSION_ID leaves an empty middle field, which gives
  // the double space. A missing ID becomes "linux".
  EXPECT_EQ(system_description_from(debian, "x86_64"), "debian 12 x86_64");
  EXPECT_EQ(system_description_from("ID='arch'\n# VERSION_ID=1\n", "aarch64"), "arch  aarch64");
  EXPECT_EQ(system_description_from("", "riscv64"), "linux  riscv64");
  EXPECT_EQ(system_description_from("ID=\"my\\\"os\"\nVERSION_ID=1.2\n", "x"), "my\"os 1.2 x");

  // The header is the timestamp, " === QUIRAVO v", the version, " session start | " and the
  // description.
  EXPECT_EQ(session_header(at(1772355907, 45'000'000), "1.2.3", "debian 12 x86_64"),
            "2026-03-01T09:05:07.045Z === QUIRAVO v1.2.3 session start | debian 12 x86_64");
  // The live header uses the real clock and system, so only its fixed middle is checked.
  const std::string live = app_session_header();
  EXPECT_NE(live.find(" === QUIRAVO v" + std::string(application_version()) + " session start | "), std::string::npos);
}

class FrontendLogTest : public ::testing::Test {
 protected:
  TempDir tmp_;
  // This must follow tmp_, because members are built in order and the variable reads tmp_'s path.
  // It points the state folder into the scratch folder, and it is restored before tmp_ is removed.
  quiravo::testing::ScopedEnv state_{"XDG_STATE_HOME", tmp_.path().c_str()};
  fs::path file() const { return tmp_ / "quiravo-free/logs/frontend.log"; }
};

TEST_F(FrontendLogTest, SessionHeaderCountsAmongTheTwoHundred) {
  // The session header takes one of the 200 slots, so of 250 lines only 0 to 198 are written,
  // after the header.
  const auto lines = numbered(250);
  // The session's timestamp text is written exactly as given, not reformatted.
  write_frontend_error_log(lines, FrontendLogSession{"2026-03-01T09:00:00Z", "Mozilla/5.0 WebKit"});
  const auto written = quiravo::testing::read_lines(file());
  ASSERT_EQ(written.size(), 200u);
  EXPECT_EQ(written[0], "2026-03-01T09:00:00Z === QUIRAVO v" + std::string(application_version()) +
                            " session start | Mozilla/5.0 WebKit");
  EXPECT_EQ(written[1], "line 0");
  EXPECT_EQ(written[199], "line 198");
}

TEST_F(FrontendLogTest, WithoutASessionOnlyTheLines) {
  // Page lines are cleaned like any entry: the carriage return goes and the 4001-character line is
  // cut with an ellipsis. Without a session, no header is written.
  const std::vector<std::string> lines{"TypeError: x is undefined\r", std::string(4001, 'z')};
  write_frontend_error_log(lines, std::nullopt);
  EXPECT_EQ(quiravo::testing::read_file(file()), "TypeError: x is undefined\n" + std::string(4000, 'z') + "\u2026\n");
}

TEST_F(FrontendLogTest, EmptyBatchCreatesNothing) {
  // With no lines and no session, not even the state subfolder is created.
  write_frontend_error_log({}, std::nullopt);
  EXPECT_FALSE(fs::exists(tmp_ / "quiravo-free"));

  write_frontend_error_log({}, FrontendLogSession{"t", "ua"});  // a session alone is one entry
  EXPECT_EQ(quiravo::testing::read_lines(file()).size(), 1u);
}

}  // namespace
}  // namespace quiravo::paths_log::log_locations

namespace quiravo::paths_log::log_locations {
namespace {

// The "app logs" link in the data folder's "logs" folder.
TEST(AppLogsLink, MadeKeptReplacedOrLeftAlone) {
  quiravo::testing::TempDir dir;
  const fs::path data = dir / "data";
  const fs::path logs = dir / "state" / "logs";
  const fs::path link = data / "logs" / "app logs";

  // The first call creates the logs folder and a link in data/logs that points at the logs path as
  // given.
  EXPECT_EQ(link_app_logs(data, logs).outcome, LinkOutcome::Made);
  EXPECT_TRUE(fs::is_directory(logs));
  ASSERT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(fs::read_symlink(link), logs);

  // A link to the right folder stays the same link (its own time is untouched).
  struct stat before {};
  // An unchanged inode shows the link was left in place, not deleted and remade.
  ASSERT_EQ(::lstat(link.c_str(), &before), 0);
  EXPECT_EQ(link_app_logs(data, logs).outcome, LinkOutcome::Unchanged);
  struct stat after {};
  ASSERT_EQ(::lstat(link.c_str(), &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino);

  // A link elsewhere (the logs moved) is replaced.
  const fs::path moved = dir / "elsewhere";
  // A link to another target is replaced, and the outcome is Made again.
  EXPECT_EQ(link_app_logs(data, moved).outcome, LinkOutcome::Made);
  EXPECT_EQ(fs::read_symlink(link), moved);

  // A real folder of that name is the user's: left alone.
  fs::remove(link);
  fs::create_directory(link);
  quiravo::testing::write_file(link / "mine.txt", "keep");
  // A real folder with the link's name gives NotALink, and its contents are kept.
  EXPECT_EQ(link_app_logs(data, logs).outcome, LinkOutcome::NotALink);
  EXPECT_EQ(quiravo::testing::read_file(link / "mine.txt"), "keep");
}

TEST(AppLogsLink, DataFolderThatCannotBeCreatedFails) {
  quiravo::testing::TempDir dir;
  quiravo::testing::write_file(dir / "data", "a file where the data folder should be");
  // Because "data" is a file, data/logs cannot be made. The outcome is Failed and the error text
  // is not empty.
  const auto result = link_app_logs(dir / "data", dir / "logs");
  EXPECT_EQ(result.outcome, LinkOutcome::Failed);
  EXPECT_FALSE(result.error.empty());
}

}  // namespace
}  // namespace quiravo::paths_log::log_locations
