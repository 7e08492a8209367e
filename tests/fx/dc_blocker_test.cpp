// DC blocker: its design at the master section's 15 Hz, DC removal, the tail
// after sound stops, resting on silence with clear state, and NaN handling.
#include "quiravo-fx/src/dc_blocker.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "fx_test_util.h"

namespace {

namespace dc = quiravo::fx::dc_blocker;

// b0 equals b2 and b1 is -2·b0, so the numerator vanishes at z = 1 and the filter has a double
// zero at DC; the hold of 14400 frames is 0.3 s at 48 kHz.
TEST(DcBlocker, MasterDesignAt48kHz) {
  dc::DcBlocker b(15.0);
  dc::dc_blocker_set_sample_rate(b, 48000.0f);
  EXPECT_DOUBLE_EQ(b.left.b0, 0.9986125624640114);
  EXPECT_DOUBLE_EQ(b.left.b2, 0.9986125624640114);
  EXPECT_DOUBLE_EQ(b.left.b1, -1.9972251249280228);
  EXPECT_DOUBLE_EQ(b.left.a1, -1.9972231999441803);
  EXPECT_DOUBLE_EQ(b.left.a2, 0.9972270499118658);
  EXPECT_EQ(b.right.a2, b.left.a2);
  EXPECT_EQ(b.idle_hold, 14400u);
}

// Cutoffs of 0 and 1 Hz design the same filter, and so do 30000 Hz and 0.45 × 48000 = 21600 Hz, so
// the cutoff is held between those ends. A negative rate designs exactly as 48 kHz does.
TEST(DcBlocker, CutoffIsLimitedAndBadRatesFallBackTo48k) {
  dc::DcBlocker zero(0.0), one(1.0), high(30000.0), edge(0.45 * 48000.0);
  for (dc::DcBlocker* b : {&zero, &one, &high, &edge}) dc::dc_blocker_set_sample_rate(*b, 48000.0f);
  EXPECT_EQ(zero.left.a1, one.left.a1);
  EXPECT_EQ(high.left.a1, edge.left.a1);
  dc::DcBlocker bad(15.0), ref(15.0);
  dc::dc_blocker_set_sample_rate(bad, -1.0f);
  dc::dc_blocker_set_sample_rate(ref, 48000.0f);
  EXPECT_EQ(bad.left.a1, ref.left.a1);
  EXPECT_EQ(bad.idle_hold, 14400u);
}

TEST(DcBlocker, ConstantInputDecaysTowardZero) {
  dc::DcBlocker b(15.0);
  std::vector<float> block(2 * 48000, 0.5f);
  dc::dc_blocker_process(b, block);
  // The state starts at zero, so the first output is the input times b0.
  EXPECT_NEAR(block[0], 0.5f * 0.99861f, 1e-4f);
  EXPECT_LT(std::fabs(block[block.size() - 2]), 1e-3f);
  EXPECT_LT(std::fabs(block.back()), 1e-3f);
}

TEST(DcBlocker, TailPlaysForTheHoldThenRestsWithClearState) {
  dc::DcBlocker b(15.0);
  std::vector<float> block(512, 0.0f);
  block[0] = 1.0f;
  block[1] = -1.0f;
  dc::dc_blocker_process(b, block);
  std::size_t zero_frames = 0;
  bool tail_heard_late = false;
  while (zero_frames < 14400) {
    std::fill(block.begin(), block.end(), 0.0f);
    dc::dc_blocker_process(b, block);
    zero_frames += block.size() / 2;
    // 14336 is 56 blocks of 256 frames, the last count checked before the loop passes 14400.
    if (zero_frames == 14336 && block[0] != 0.0f) tail_heard_late = true;
  }
  EXPECT_TRUE(tail_heard_late);  // the decay is still produced late in the hold
  std::fill(block.begin(), block.end(), 0.0f);
  // Past the hold, silent input gives exact zeros and the filter's state is cleared.
  dc::dc_blocker_process(b, block);
  for (float x : block) EXPECT_EQ(x, 0.0f);
  EXPECT_EQ(b.left.z1, 0.0);
  EXPECT_EQ(b.right.z2, 0.0);
  // Waking: a new value restarts the filter from rest.
  block[0] = 0.25f;
  dc::dc_blocker_process(b, block);
  EXPECT_FLOAT_EQ(block[0], static_cast<float>(0.25 * b.left.b0));
  EXPECT_EQ(b.idle_frames, 0u);
}

// -0.0 compares equal to 0.0, so all 32 frames count as idle. In the three-value block only the
// whole first frame is filtered and the trailing value is left alone.
TEST(DcBlocker, NegativeZeroCountsAsSilenceAndOddTailIsLeft) {
  dc::DcBlocker b(15.0);
  std::vector<float> block(64, -0.0f);
  dc::dc_blocker_process(b, block);
  EXPECT_EQ(b.idle_frames, 32u);
  std::vector<float> odd = {0.5f, 0.5f, 0.5f};
  dc::dc_blocker_process(b, odd);
  EXPECT_EQ(odd[2], 0.5f);
  EXPECT_NE(odd[0], 0.5f);
}

// The NaN at index 10 enters the recursive state, so the next clean block is not finite; setting
// the rate again is what brings finite output back.
TEST(DcBlocker, NaNStaysInStateUntilTheRateIsSetAgain) {
  dc::DcBlocker b(15.0);
  std::vector<float> block(64, 0.1f);
  block[10] = std::numeric_limits<float>::quiet_NaN();
  dc::dc_blocker_process(b, block);
  std::vector<float> next(64, 0.1f);
  dc::dc_blocker_process(b, next);
  EXPECT_FALSE(fx_test::all_finite(next));  // the owner's guard deals with it
  dc::dc_blocker_set_sample_rate(b, 48000.0f);
  dc::dc_blocker_process(b, next = std::vector<float>(64, 0.1f));
  EXPECT_TRUE(fx_test::all_finite(next));
}

}  // namespace
