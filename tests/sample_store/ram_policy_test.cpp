// The memory policy from QUIRAVO_RAM_POLICY, the machine's memory figures read
// from /proc/meminfo texts, and the start-up line that names both.
#include "sample_store/system_ram.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/pack_writer.h"

namespace quiravo::sample_store::system_ram {
namespace {

using quiravo::testing::RecordingLogger;

// Case matters not, and neither does surrounding whitespace, including the non-breaking space
// U+00A0. Anything else falls back to Auto, as the table shows: an unset value, a longer word, an
// inner space, an empty value, or bytes that are not UTF-8.
TEST(RamPolicy, ParsesTheVariableTrimmedAndCaseInsensitive) {
  struct Case {
    std::optional<std::string_view> value;
    RamPolicy expected;
  };
  const Case cases[] = {
      {std::nullopt, RamPolicy::Auto},     {"force", RamPolicy::Force},    {"  FORCE \t", RamPolicy::Force},
      {"Off", RamPolicy::Off},             {"\u00a0off\n", RamPolicy::Off}, {"forced", RamPolicy::Auto},
      {"", RamPolicy::Auto},               {"o ff", RamPolicy::Auto},      {"auto", RamPolicy::Auto},
      {"\xff" "force", RamPolicy::Auto},   // not UTF-8
  };
  for (const Case& c : cases)
    EXPECT_EQ(parse_ram_policy(c.value), c.expected) << (c.value ? std::string(*c.value) : "unset");
}

// This writes the real process environment. The final unsetenv runs even when an EXPECT fails, so
// later tests see the variable unset.
TEST(RamPolicy, ReadsTheProcessEnvironment) {
  ::setenv(kPolicyVariable, " Force ", 1);
  EXPECT_EQ(ram_policy(), RamPolicy::Force);
  ::setenv(kPolicyVariable, "off", 1);
  EXPECT_EQ(ram_policy(), RamPolicy::Off);
  ::unsetenv(kPolicyVariable);
  EXPECT_EQ(ram_policy(), RamPolicy::Auto);
  EXPECT_EQ(ram_policy_name(RamPolicy::Auto), "auto");
  EXPECT_EQ(ram_policy_name(RamPolicy::Force), "force");
  EXPECT_EQ(ram_policy_name(RamPolicy::Off), "off");
}

TEST(SystemRam, ReadsTotalAndAvailableFromMeminfo) {
  const char* text =
      "MemTotal:       16318540 kB\n"
      "MemFree:         1234567 kB\n"
      "MemAvailable:    9000000 kB\n"
      "Inactive:        4000000 kB\n";
  // Each kB figure is multiplied by 1024. MemTotal 16318540 kB becomes 16710184960 bytes, and
  // available comes straight from MemAvailable.
  EXPECT_EQ(parse_meminfo(text), (SystemRam{16318540ull * 1024, 9000000ull * 1024}));

  // Older kernels have no MemAvailable: free plus inactive pages.
  const char* old = "MemTotal: 2048 kB\nMemFree: 100 kB\nInactive: 50 kB\nInactive(anon): 7 kB\n";
  // Available is MemFree 100 plus Inactive 50, so 150 kB. The Inactive(anon) line is not taken as
  // Inactive.
  EXPECT_EQ(parse_meminfo(old), (SystemRam{2048ull * 1024, 150ull * 1024}));

  // Figures that cannot be read are 0.
  EXPECT_EQ(parse_meminfo(""), (SystemRam{0, 0}));
  // A non-numeric MemTotal reads as 0, and a key that only begins with MemAvailable is not taken.
  // Available stays 0 here even with a MemFree line present.
  EXPECT_EQ(parse_meminfo("MemTotal: lots\nMemAvailableX: 5 kB\nMemFree: 3 kB\n"), (SystemRam{0, 0}));
}

// This reads the live machine, so only bounds are checked: both figures are positive and available
// never exceeds total.
TEST(SystemRam, ThisMachineReportsItsMemory) {
  const SystemRam ram = query_system_ram();
  EXPECT_GT(ram.total, 0u);
  EXPECT_GT(ram.available, 0u);
  EXPECT_LE(ram.available, ram.total);
}

TEST(SystemRam, StartUpLineNamesThePolicyAndTheMemory) {
  RecordingLogger logger;
  // Total is 16 × 2^30 and available is 3 × 2^30 + 2^29. The messages print them as 16.0 GB and
  // 3.5 GB, so GB here is 2^30 bytes shown with one decimal.
  const SystemRam ram{16ull << 30, (3ull << 30) + (1ull << 29)};
  log_ram_policy(RamPolicy::Force, ram);
  log_ram_policy(RamPolicy::Off, ram);
  log_ram_policy(RamPolicy::Auto, ram);
  const auto records = logger.records();
  ASSERT_EQ(records.size(), 3u);
  for (const auto& r : records) {
    EXPECT_EQ(r.target, "quiravo::system_ram");
    EXPECT_EQ(r.level, log::Level::Info);
  }
  EXPECT_EQ(records[0].message,
            "[ram] policy FORCED by QUIRAVO_RAM_POLICY=force: every instrument converts at load; RAM available 3.5 GB "
            "of 16.0 GB");
  EXPECT_EQ(records[1].message,
            "[ram] policy OFF by QUIRAVO_RAM_POLICY=off: no instrument converts at load; RAM available 3.5 GB of 16.0 GB");
  EXPECT_EQ(records[2].message,
            "[ram] policy auto (set QUIRAVO_RAM_POLICY=force|off to override); RAM available 3.5 GB of 16.0 GB");
}

}  // namespace
}  // namespace quiravo::sample_store::system_ram
