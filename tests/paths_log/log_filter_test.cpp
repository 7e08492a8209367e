// The console level filter: directive syntax, most specific prefix wins, the default.
#include "paths_log/log_filter.h"

#include <gtest/gtest.h>

namespace quiravo::paths_log::log_filter {
namespace {

using log::Level;

// Each row parses its directive string afresh and asks about one level at one target. The longest
// matching target prefix decides; with "debug,quiravo=warn,quiravo::vfs=trace", Info at
// quiravo::midi matches quiravo=warn and is refused even though the bare debug would admit it.
// "other" matches only the bare debug, so Debug passes. A string with no usable directive admits
// errors only. Level::Off as the asked level is never enabled.
TEST(LogFilter, DecidesByTheMostSpecificMatchingDirective) {
  struct Case {
    const char* directives;
    Level level;
    const char* target;
    bool expected;
  };
  const Case cases[] = {
      {"info", Level::Info, "quiravo::vfs", true},
      {"info", Level::Debug, "quiravo::vfs", false},
      {"warn", Level::Info, "quiravo", false},
      {"off", Level::Error, "quiravo", false},
      {"quiravo::vfs=debug", Level::Debug, "quiravo::vfs::pack", true},
      {"quiravo::vfs=debug", Level::Error, "quiravo::midi", false},  // nothing matches
      {"debug,quiravo=warn,quiravo::vfs=trace", Level::Trace, "quiravo::vfs", true},
      {"debug,quiravo=warn,quiravo::vfs=trace", Level::Info, "quiravo::midi", false},
      {"debug,quiravo=warn,quiravo::vfs=trace", Level::Debug, "other", true},
      {"quiravo::vfs=trace,debug,quiravo=warn", Level::Trace, "quiravo::vfs", true},  // order does not matter
      {"quiravo=info,quiravo=error", Level::Warn, "quiravo::x", false},              // the later of equals
      {"quiravo::vfs", Level::Trace, "quiravo::vfs", true},  // a bare target admits everything
      {"INFO, quiravo::vfs = Debug ", Level::Debug, "quiravo::vfs", true},
      {"", Level::Error, "quiravo", true},  // nothing usable: errors only
      {"", Level::Warn, "quiravo", false},
      {"info", Level::Off, "quiravo", false},
  };
  for (const Case& c : cases) {
    // The failure message prints the directives, the level name and the target so that the failing
    // row can be found in the table.
    EXPECT_EQ(LogFilter::parse(c.directives).enabled(c.level, c.target), c.expected)
        << '"' << c.directives << "\" " << log::level_name(c.level) << " " << c.target;
  }
}

TEST(LogFilter, DefaultQuietsTheDecoderModules) {
  // kDefaultDirectives keeps sample_loader at Info and raises the audio_decode metadata and mp3
  // targets to Warn. The audio_decode parent still passes Info, so the quieter rule holds only
  // under those longer prefixes. max_level is the loosest level that any directive admits, here
  // Info.
  const LogFilter filter = LogFilter::parse(kDefaultDirectives);
  EXPECT_TRUE(filter.enabled(Level::Info, "quiravo::sample_loader::attach"));
  EXPECT_FALSE(filter.enabled(Level::Debug, "quiravo::sample_loader::attach"));
  for (const char* target : {"quiravo::audio_decode::metadata", "quiravo::audio_decode::mp3"}) {
    EXPECT_FALSE(filter.enabled(Level::Info, target)) << target;
    EXPECT_TRUE(filter.enabled(Level::Warn, target)) << target;
  }
  EXPECT_TRUE(filter.enabled(Level::Info, "quiravo::audio_decode"));
  EXPECT_EQ(filter.max_level(), Level::Info);
}

TEST(LogFilter, RejectsUnknownLevelsAndReportsMaxLevel) {
  // "quiravo=loud" has an unknown level and "=debug" an empty target, so both land in rejected()
  // in input order and two directives survive. max_level is Trace because of quiravo::vfs=trace.
  const LogFilter filter = LogFilter::parse("quiravo=loud,=debug,warn,quiravo::vfs=trace");
  EXPECT_EQ(filter.rejected(), (std::vector<std::string>{"quiravo=loud", "=debug"}));
  EXPECT_EQ(filter.directives().size(), 2u);
  EXPECT_EQ(filter.max_level(), Level::Trace);
  EXPECT_EQ(LogFilter::parse("off").max_level(), Level::Off);
}

}  // namespace
}  // namespace quiravo::paths_log::log_filter
