// Inflamer: the shaping curve's listed values, its amount per drive, the DC
// blocker after it and the final limit.
#include "quiravo-fx/src/inflamer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

namespace inf = quiravo::fx::inflamer;

TEST(Inflamer, CurveValues) {
  EXPECT_EQ(inf::inflamer_curve(0.5, 1.0), 0.68359375);
  EXPECT_EQ(inf::inflamer_curve(-0.5, 1.0), -0.68359375);
  EXPECT_EQ(inf::inflamer_curve(1.0, 1.0), 1.0);
  EXPECT_EQ(inf::inflamer_curve(-3.0, 1.0), -1.0);
  EXPECT_EQ(inf::inflamer_curve(0.5, 0.6), 0.4 * 0.5 + 0.6 * 0.68359375);
  EXPECT_NEAR(inf::inflamer_curve(0.5, 0.6), 0.61015625, 1e-12);
  EXPECT_EQ(inf::inflamer_curve(0.5, 0.0), 0.5);
  EXPECT_EQ(inf::inflamer_curve(2.0, 0.0), 1.0);
  // Quiet signals at full drive rise by the slope 1.5 (+3.52 dB).
  EXPECT_NEAR(20.0 * std::log10(inf::inflamer_curve(1e-5, 1.0) / 1e-5), 3.5218, 1e-3);
  // Monotonic between 0 and 1.
  double last = 0.0;
  for (int i = 1; i <= 1000; ++i) {
    const double v = inf::inflamer_curve(i / 1000.0, 1.0);
    ASSERT_GT(v, last) << i;
    last = v;
  }
}

TEST(Inflamer, AmountFollowsTheDriveAndTheDriveIsClamped) {
  inf::Inflamer i;
  EXPECT_NEAR(inf::inflamer_amount(i.drive), 0.6, 1e-6);
  inf::inflamer_set_param(i, "drive", 0.2f);
  EXPECT_EQ(i.drive, 0.5f);
  EXPECT_EQ(inf::inflamer_amount(i.drive), 0.0);
  inf::inflamer_set_param(i, "drive", 3.0f);
  EXPECT_EQ(i.drive, 1.0f);
  EXPECT_FALSE(inf::inflamer_set_param(i, "amount", 1.0f));
}

TEST(Inflamer, ShapedBlockPassesTheDcBlockerAndTheLimit) {
  inf::Inflamer i;
  inf::inflamer_set_param(i, "drive", 1.0f);
  std::vector<float> block = {0.5f, -0.5f, 1.5f, -1.5f};
  inf::inflamer_process(i, block);
  // A fresh DC blocker's first output is b0 times its input.
  EXPECT_FLOAT_EQ(block[0], static_cast<float>(0.68359375 * i.dc.left.b0));
  EXPECT_FLOAT_EQ(block[1], static_cast<float>(-0.68359375 * i.dc.right.b0));
  EXPECT_LE(block[2], 1.0f);
  EXPECT_GE(block[3], -1.0f);
  // At drive 0.5 a constant only loses its DC.
  inf::Inflamer flat;
  inf::inflamer_set_param(flat, "drive", 0.5f);
  std::vector<float> dc(2 * 48000, 0.5f);
  inf::inflamer_process(flat, dc);
  EXPECT_FLOAT_EQ(dc[0], static_cast<float>(0.5 * flat.dc.left.b0));
  EXPECT_LT(std::fabs(dc[dc.size() - 2]), 1e-3f);
}

}  // namespace
