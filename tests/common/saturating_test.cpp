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

}  // namespace
}  // namespace quiravo
