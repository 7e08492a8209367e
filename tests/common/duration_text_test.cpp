// Durations in log lines: the largest unit that fits, every significant
// decimal, no trailing zeros.
#include "common/duration_text.h"

#include <gtest/gtest.h>

namespace quiravo {
namespace {

TEST(DurationText, LargestUnitWithSignificantDecimals) {
  struct Case {
    std::int64_t ns;
    const char* text;
  };
  const Case cases[] = {
      {0, "0ns"},
      {-5, "0ns"},  // a clock that went backwards reads as nothing
      {999, "999ns"},
      {1'000, "1µs"},
      {1'500, "1.5µs"},
      {850'000, "850µs"},
      {999'999, "999.999µs"},
      {1'000'000, "1ms"},
      {12'034'000, "12.034ms"},
      {12'000'001, "12.000001ms"},
      {1'000'000'000, "1s"},
      {1'500'000'000, "1.5s"},
      {1'000'000'001, "1.000000001s"},
      {3'600'000'000'000, "3600s"},
  };
  for (const Case& c : cases) EXPECT_EQ(duration_text(std::chrono::nanoseconds(c.ns)), c.text) << c.ns;
}

}  // namespace
}  // namespace quiravo
