// Flush-to-zero on the calling thread: subnormal results become zero, and a
// subnormal input counts as zero.
#include "common/denormals.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cstdint>
#include <cstring>
#include <thread>

namespace quiravo {
namespace {

// Through volatile, so the compiler cannot fold the division at build time.
float halve(float x) {
  volatile float v = x;
  return v / 2.0f;
}

TEST(Denormals, FlushToZeroAppliesOnlyToTheCallingThread) {
  std::thread([] {
    EXPECT_GT(halve(FLT_MIN), 0.0f);  // subnormal without the flag
    enable_flush_to_zero();
    EXPECT_EQ(halve(FLT_MIN), 0.0f);
    float subnormal = 0.0f;
    const std::uint32_t bits = 1;  // the smallest subnormal
    std::memcpy(&subnormal, &bits, sizeof bits);
    volatile float input = subnormal;
    EXPECT_EQ(input * 1.0f, 0.0f);
  }).join();
  std::thread([] { EXPECT_GT(halve(FLT_MIN), 0.0f); }).join();
}

}  // namespace
}  // namespace quiravo
