// Command-line parsing: options, values, and the first bad argument.
#include "command_line.h"

#include <gtest/gtest.h>

namespace relprobe {
namespace {

using Args = std::vector<std::string>;

// Records a test failure when the result is an early exit, and returns default options so the
// caller's checks still run.
RunOptions options_of(const Args& args) {
  const auto parsed = parse_arguments(args);
  EXPECT_TRUE(std::holds_alternative<RunOptions>(parsed));
  return std::holds_alternative<RunOptions>(parsed) ? std::get<RunOptions>(parsed) : RunOptions{};
}

// Mirror of options_of for arguments that are expected to end the run early.
EarlyExit exit_of(const Args& args) {
  const auto parsed = parse_arguments(args);
  EXPECT_TRUE(std::holds_alternative<EarlyExit>(parsed));
  return std::holds_alternative<EarlyExit>(parsed) ? std::get<EarlyExit>(parsed) : EarlyExit{};
}

TEST(ParseArguments, OptionsAndValues) {
  const RunOptions none = options_of({});
  EXPECT_FALSE(none.only || none.user_folder || none.force || none.dry_run || none.trims_only);

  // Flags may repeat without effect, and a repeated --only keeps the last value given, "b".
  const RunOptions all = options_of({"--force", "--dry-run", "--trims-only", "--only", "a", "--only", "b",
                                     "--user-folder", "/x", "--force"});
  EXPECT_EQ(all.only, "b");
  EXPECT_EQ(all.user_folder, "/x");
  EXPECT_TRUE(all.force && all.dry_run && all.trims_only);

  // A value is whatever follows, even an option's name.
  EXPECT_EQ(options_of({"--only", "--force"}).only, "--force");
  // "--force" was consumed as the value of --only, so the force flag stays unset.
  EXPECT_FALSE(options_of({"--only", "--force"}).force);
}

// The first argument that decides an exit wins: help before an unknown argument prints usage with
// status 0, but the reverse reports the unknown one with status 2 on stderr. A value-taking option
// at the end reports its missing value. Option names match case-sensitively. Bytes that are not
// UTF-8 are echoed as the replacement character U+FFFD.
TEST(ParseArguments, EarlyExits) {
  const struct {
    Args args;
    int status;
    bool to_stdout;
    std::string text;
  } cases[] = {
      {{"--help"}, 0, true, kUsageText},
      {{"-h", "--bogus"}, 0, true, kUsageText},
      {{"--bogus", "--help"}, 2, false, "unknown arg: --bogus\n"},
      {{"--only"}, 2, false, "--only requires a value (e.g. synths/alien-radio)\n"},
      {{"--force", "--user-folder"}, 2, false, "--user-folder requires a path\n"},
      {{"--Force"}, 2, false, "unknown arg: --Force\n"},
      {{"\xff"}, 2, false, "unknown arg: \xEF\xBF\xBD\n"},
  };
  for (const auto& c : cases) {
    const EarlyExit exit = exit_of(c.args);
    EXPECT_EQ(exit.status, c.status) << c.text;
    EXPECT_EQ(exit.to_stdout, c.to_stdout) << c.text;
    EXPECT_EQ(exit.text, c.text);
  }
}

// Pins the usage text byte for byte; --trims-only is accepted by the parser but not listed here.
TEST(UsageText, ListsThePublicOptions) {
  EXPECT_EQ(std::string(kUsageText),
            "usage: relprobe [options]\n\n"
            "--only <subpath>      process one folder under public/audio (e.g. synths/alien-radio)\n"
            "--user-folder <path>  process one folder by absolute path (for user instruments)\n"
            "--force               re-detect even if release data present\n"
            "--dry-run             print results without writing\n");
}

}  // namespace
}  // namespace relprobe
