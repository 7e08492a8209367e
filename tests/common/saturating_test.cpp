// Float-to-integer conversion: NaN, infinities and out-of-range values saturate.
#include "common/saturating.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace quiravo {
namespace {

TEST(SaturatingCast, EdgeValues) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(saturating_cast<int16_t>(nan), 0);
  EXPECT_EQ(saturating_cast<int16_t>(inf), 32767);
  EXPECT_EQ(saturating_cast<int16_t>(-inf), -32768);
  EXPECT_EQ(saturating_cast<int16_t>(40000.0), 32767);
  EXPECT_EQ(saturating_cast<int16_t>(-2.7), -2);
  EXPECT_EQ(saturating_cast<uint8_t>(-1.0), 0);
  EXPECT_EQ(saturating_cast<uint8_t>(255.9), 255);
  EXPECT_EQ(saturating_cast<int64_t>(9.3e18), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(saturating_cast<int64_t>(-9.3e18), std::numeric_limits<int64_t>::min());
  EXPECT_EQ(saturating_cast<uint64_t>(1.9e19), std::numeric_limits<uint64_t>::max());
  EXPECT_EQ(saturating_cast<int32_t>(2147483647.0f), std::numeric_limits<int32_t>::max());
}

TEST(SaturatingRound, HalfAwayFromZero) {
  EXPECT_EQ(saturating_round<int>(2.5), 3);
  EXPECT_EQ(saturating_round<int>(-2.5), -3);
  EXPECT_EQ(saturating_round<int>(0.49999), 0);
}

#ifdef QUIRAVO_SANITIZE_BUILD
// What the helpers stand in for must not pass unseen: the sanitizer build has
// to stop at a plain cast of NaN or of a value out of the target's range
// (GCC checks these only when asked for float-cast-overflow by name).
template <typename I>
void plain_cast(double value) {
  const volatile double v = value;
  const volatile I result = static_cast<I>(v);
  (void)result;
}

TEST(SaturatingCastDeathTest, ThePlainCastTheHelpersReplaceStopsTheSanitizerBuild) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  constexpr const char* kReport = "runtime error: .* is outside the range of representable values";
  EXPECT_DEATH(plain_cast<std::int32_t>(1e20), kReport);
  EXPECT_DEATH(plain_cast<std::int32_t>(std::numeric_limits<double>::quiet_NaN()), kReport);
  EXPECT_DEATH(plain_cast<std::int64_t>(-std::numeric_limits<double>::infinity()), kReport);
  EXPECT_DEATH(plain_cast<std::uint8_t>(-1.0), kReport);
  // The same values through the helper are sound.
  EXPECT_EQ(saturating_cast<std::int32_t>(1e20), std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(saturating_cast<std::uint8_t>(-1.0), 0);
}
#endif

}  // namespace
}  // namespace quiravo
