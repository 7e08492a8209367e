// Centaur drive: its small-signal response against the analytic sum of the
// driven and clean paths, DC removal, the compensation curve and the gain glide.
#include "quiravo-fx/src/centaur.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "fx_test_util.h"

namespace {

namespace ct = quiravo::fx::centaur;
constexpr double kSr = 48000.0;

// Quiet signals: tanh is linear, so the unit is 3x (drive 20g + 1 at g = 0.1)
// plus 0.45 x (low-pass 106 Hz + low-pass 495 Hz), then the +5.4 dB shelf at
// 408 Hz, the compensation and two 1.5 Hz high-passes.
double small_signal_db(double f, double g) {
  using fx_test::Cplx;
  const double q = 1.4142 / 2.0;  // alpha = sin w / 1.4142 is Q 0.7071
  const Cplx clean = fx_test::lowpass_c(f, 106.0, q, kSr) + fx_test::lowpass_c(f, 495.0, q, kSr);
  const Cplx hp = fx_test::highpass_c(f, 1.5, q, kSr);
  const Cplx path = (20.0 * g + 1.0) * hp + clean * hp * 0.5 * (1.0 - g);
  const Cplx out = path * fx_test::high_shelf_c(f, 408.0, 5.4, 0.7071, kSr) * ct::centaur_compensation(g) * hp;
  return fx_test::db(std::abs(out));
}

TEST(Centaur, QuietSignalsFollowTheAnalyticResponse) {
  for (float g : {0.1f, 0.55f}) {
    for (double f : {60.0, 200.0, 800.0, 3000.0, 10000.0}) {
      ct::Centaur c;
      ct::centaur_set_param(c, "gain", g);
      const std::vector<float> probe = fx_test::stereo_sine(f, kSr, 96000, 1e-5);
      std::vector<float> sig = probe;
      for (std::size_t i = 0; i < sig.size(); i += 512) ct::centaur_process(c, std::span<float>(sig).subspan(i, 512));
      const std::span<const float> tail(sig.data() + 96000, 96000);
      const double got = fx_test::db(fx_test::amplitude_at(tail, 0, f, kSr) / 1e-5);
      EXPECT_NEAR(got, small_signal_db(f, g), 0.02) << "g " << g << " f " << f;
    }
  }
}

TEST(Centaur, CompensationFollowsTheDriveRange) {
  EXPECT_NEAR(ct::centaur_compensation(0.1), 0.31773, 1e-5);
  EXPECT_NEAR(ct::centaur_compensation(0.55), 0.22728, 1e-5);
  EXPECT_NEAR(ct::centaur_compensation(1.0), 0.15927, 1e-5);
  EXPECT_NEAR(fx_test::db(ct::centaur_compensation(1.0)), -15.96, 0.01);
}

TEST(Centaur, FullDriveClipsHardAndTheOutputCarriesNoDc) {
  ct::Centaur c;
  ct::centaur_set_param(c, "gain", 1.0f);
  std::vector<float> sig = fx_test::stereo_sine(100.0, kSr, 5 * 48000, 0.8);
  for (float& x : sig) x += 0.3f;  // a DC offset at the input
  for (std::size_t i = 0; i < sig.size(); i += 500) ct::centaur_process(c, std::span<float>(sig).subspan(i, 500));
  const std::span<const float> tail(sig.data() + 2 * 4 * 48000, 2 * 48000);
  double mean = 0.0;
  for (std::size_t i = 0; i < tail.size(); i += 2) mean += tail[i];
  mean /= static_cast<double>(tail.size() / 2);
  EXPECT_NEAR(mean, 0.0, 1e-3);
  // The driven path never exceeds 0.35 before the shelf; after the shelf and the
  // -15.96 dB compensation the peak stays well under 0.35.
  EXPECT_LT(fx_test::peak_abs(tail), 0.35 * 2.0 * 0.15927 * 1.5);
  EXPECT_GT(fx_test::peak_abs(tail), 0.05);
}

// During a glide the drive, the clean share and the compensation all follow the
// per-frame drive: a block that spans the glide equals its frames one at a time.
TEST(Centaur, AGlideInsideOneBlockEqualsTheSameFramesOneAtATime) {
  ct::Centaur whole, framewise;
  const std::vector<float> warm = fx_test::stereo_noise(64, 0.3, 5);
  for (ct::Centaur* c : {&whole, &framewise}) {
    std::vector<float> b = warm;
    ct::centaur_process(*c, b);
    ct::centaur_set_param(*c, "gain", 1.0f);
  }
  std::vector<float> a = fx_test::stereo_noise(1000, 0.3, 6), b = a;
  ct::centaur_process(whole, a);
  for (std::size_t i = 0; i < b.size(); i += 2) ct::centaur_process(framewise, std::span<float>(b).subspan(i, 2));
  ASSERT_TRUE(whole.centaur_gain_smooth.current == 1.0f);
  EXPECT_EQ(a, b);
}

TEST(Centaur, GainGlidesOverFifteenMillisecondsAndIsClamped) {
  ct::Centaur c;
  std::vector<float> b(2 * 16, 0.0f);
  ct::centaur_process(c, b);
  ct::centaur_set_param(c, "gain", 2.0f);
  EXPECT_EQ(c.centaur_gain, 1.0f);
  std::vector<float> block(2 * 360, 0.0f);
  ct::centaur_process(c, block);
  EXPECT_NEAR(c.centaur_gain_smooth.current, 0.1f + 0.9f * 0.5f, 1e-5f);
  ct::centaur_process(c, block);
  EXPECT_EQ(c.centaur_gain_smooth.current, 1.0f);
  ct::centaur_set_param(c, "gain", 0.0f);
  EXPECT_EQ(c.centaur_gain, 0.1f);
  EXPECT_FALSE(ct::centaur_set_param(c, "drive", 0.5f));
}

}  // namespace
