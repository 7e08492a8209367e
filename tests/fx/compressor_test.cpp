// Compressor: the digital model's static curve and settling, the models'
// documented steady states, model switching and word ownership, odd tails.
#include "quiravo-fx/src/compressor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "fx_test_util.h"

namespace {

namespace cp = quiravo::fx::compressor;

// Selecting the digital model first makes the following digital words take effect, since they are
// ignored while another model is active. Makeup is left at its default.
cp::Compressor digital(float threshold, float ratio, float knee, float attack_ms, float release_ms) {
  cp::Compressor c;
  cp::compressor_set_param(c, "type_digital", 0.0f);
  cp::compressor_set_param(c, "digital_threshold", threshold);
  cp::compressor_set_param(c, "digital_ratio", ratio);
  cp::compressor_set_param(c, "digital_knee", knee);
  cp::compressor_set_param(c, "digital_attack", attack_ms);
  cp::compressor_set_param(c, "digital_release", release_ms);
  return c;
}

// Static curve of a threshold -20 dB, ratio 4 compressor: below the knee no
// change, above it a quarter of the excess, inside a 10 dB knee the quadratic
// blend (1/4 - 1)(o + 5)^2 / 20.
TEST(Compressor, DigitalStaticCurvePoints) {
  // Levels and reductions are in dB, with threshold -20 and ratio 4. With no knee, -8 dB is 12
  // over and loses 12 × 3/4 = 9. With a 10 dB knee, -25 is the knee's lower edge, and -17.5 gives
  // -0.75 × 7.5² / 20 = -2.109375. At -15 the blend meets the straight line again at -0.75 × 5 =
  // -3.75.
  struct Point {
    float knee, level_db, reduction_db;
  } points[] = {
      {0, -30, 0},       {0, -20, 0},          {0, -8, -9},    {0, 0, -15},        {10, -30, 0}, {10, -25, 0},
      {10, -20, -0.9375f}, {10, -17.5f, -2.109375f}, {10, -15, -3.75f}, {10, -6, -10.5f},
  };
  for (const Point& p : points) {
    // Zero attack and release put the gain on the curve from the first value. The tolerance scales
    // with the input level.
    cp::Compressor c = digital(-20, 4, p.knee, 0, 0);  // instant attack and release
    const float x = std::pow(10.0f, p.level_db / 20.0f);
    std::vector<float> block(64, x);
    cp::compressor_process(c, block);
    const float expected = x * std::pow(10.0f, p.reduction_db / 20.0f);
    EXPECT_NEAR(block[62], expected, 2e-6f * x) << "knee " << p.knee << " level " << p.level_db;
    EXPECT_NEAR(cp::compressor_meter(c).reduction_db, p.reduction_db, 1e-4f) << p.level_db;
  }
}

TEST(Compressor, DigitalSettlesAtTheCurveWithDefaultTimesAndReleasesOnSilence) {
  // One second of a constant -8 dB signal, with 1 ms attack and 50 ms release, settles at the -9
  // dB point. A second of silence releases the gain back to 0 dB and stays exactly silent.
  cp::Compressor c = digital(-20, 4, 0, 1, 50);
  std::vector<float> block(2 * 48000, std::pow(10.0f, -8.0f / 20.0f));
  cp::compressor_process(c, block);
  EXPECT_NEAR(cp::compressor_meter(c).reduction_db, -9.0f, 1e-3f);
  std::vector<float> silence(2 * 48000, 0.0f);
  cp::compressor_process(c, silence);
  EXPECT_NEAR(cp::compressor_meter(c).reduction_db, 0.0f, 1e-3f);
  EXPECT_EQ(fx_test::peak_abs(silence), 0.0);
}

// Choosing the digital model again, even while it is active, restores all its defaults. The attack
// coefficient exp(-1/48) is 1 ms at 48 samples per ms. An unknown model name is refused and the
// model is unchanged.
TEST(Compressor, ChoosingAModelRestoresItsDefaults) {
  cp::Compressor c = digital(-40, 10, 2, 30, 300);
  cp::compressor_set_param(c, "type_digital", 1.0f);
  const auto& d = std::get<cp::DigitalModel>(c.model);
  EXPECT_EQ(d.threshold_db, -15.0f);
  EXPECT_EQ(d.ratio, 4.0f);
  EXPECT_EQ(d.knee_db, 5.0f);
  EXPECT_EQ(d.attack_ms, 1.0f);
  EXPECT_EQ(d.release_ms, 50.0f);
  EXPECT_EQ(d.makeup_db, 0.0f);
  EXPECT_FLOAT_EQ(d.attack_coef, std::exp(-1.0f / 48.0f));
  EXPECT_FALSE(cp::compressor_set_model(c, "modern"));
  EXPECT_EQ(cp::compressor_model(c), cp::CompressorModel::Digital);
}

// The word is accepted while the multi model is active, yet the digital model later starts at its
// default ratio of 4. Ratio 5000 clamps to 1000, a negative attack clamps to 0 with coefficient 0,
// and a NaN threshold leaves -15. The multi model's 40 dB input clamps to 24 dB, stored as a
// linear factor.
TEST(Compressor, WordsOfAnotherModelAreIgnoredAndClampsApply) {
  cp::Compressor c;
  EXPECT_TRUE(cp::compressor_set_param(c, "digital_ratio", 20.0f));
  cp::compressor_set_param(c, "type_digital", 0.0f);
  EXPECT_EQ(std::get<cp::DigitalModel>(c.model).ratio, 4.0f);
  cp::compressor_set_param(c, "digital_ratio", 5000.0f);
  cp::compressor_set_param(c, "digital_attack", -3.0f);
  cp::compressor_set_param(c, "digital_threshold", std::numeric_limits<float>::quiet_NaN());
  const auto& d = std::get<cp::DigitalModel>(c.model);
  EXPECT_EQ(d.ratio, 1000.0f);
  EXPECT_EQ(d.attack_ms, 0.0f);
  EXPECT_EQ(d.attack_coef, 0.0f);  // zero time: instant
  EXPECT_EQ(d.threshold_db, -15.0f);
  EXPECT_FALSE(cp::compressor_set_param(c, "digital_lookahead", 1.0f));
  cp::compressor_set_param(c, "type_multi", 0.0f);
  cp::compressor_set_param(c, "dual_input_db", 40.0f);
  EXPECT_NEAR(std::get<cp::MultiModel>(c.model).dual_input, std::pow(10.0, 24.0 / 20.0), 1e-12);
}

// The default model takes the dual words. With no ratio the output is the input times +6 - 3 = +3
// dB.
TEST(Compressor, MultiWithoutRatioPassesTheBandsBackTogether) {
  cp::Compressor c;
  cp::compressor_set_param(c, "dual_ratio", 0.0f);
  cp::compressor_set_param(c, "dual_input_db", 6.0f);
  cp::compressor_set_param(c, "dual_output_db", -3.0f);
  std::vector<float> block = fx_test::stereo_noise(2000, 0.3);
  const std::vector<float> input = block;
  cp::compressor_process(c, block);
  const double g = std::pow(10.0, 3.0 / 20.0);
  for (std::size_t i = 0; i < block.size(); ++i) ASSERT_NEAR(block[i], input[i] * g, 1e-6) << i;
}

// Each detector's gain must sit in [0, 1) after 2000 frames. At 88200 Hz those frames are half the
// time, so the third detector has pulled down less.
TEST(Compressor, MultiDetectorsPullLoudBandsDownAndTheRateScalesTheirTimes) {
  auto settle = [](float rate) {
    cp::Compressor c;
    cp::compressor_reset(c, rate);
    cp::compressor_set_param(c, "fire_threshold", 0.2f);
    cp::compressor_set_param(c, "stone_threshold", 0.2f);
    std::vector<float> block = fx_test::stereo_sine(300.0, rate, 2000, 0.8);
    cp::compressor_process(c, block);
    return cp::compressor_meter(c).detector_gains;
  };
  const auto at44 = settle(44100.0f);
  for (float g : at44) {
    EXPECT_LT(g, 1.0f);
    EXPECT_GE(g, 0.0f);
  }
  // At twice the rate the same number of frames is half the time: less reduction.
  const auto at88 = settle(88200.0f);
  EXPECT_GT(at88[2], at44[2]);
}

// 0.9 at +3 dB is about 1.27, so the intensity saturates at exactly 1. The meter then reads
// 20·log10(1 - 1), which is -infinity. The expected output uses u = min(1.27, π/2).
TEST(Compressor, VintageSaturatesToFullIntensityOnHotInput) {
  cp::Compressor c;
  cp::compressor_set_param(c, "type_vintage", 0.0f);
  // 0.9 x +3 dB is above 1: intensity climbs by (1.5 x 0.006 / (48000/44100)) per
  // frame and stays at exactly 1.
  std::vector<float> block(2 * 2000, 0.9f);
  cp::compressor_process(c, block);
  EXPECT_EQ(std::get<cp::VintageModel>(c.model).intensity, 1.0);
  EXPECT_EQ(cp::compressor_meter(c).reduction_db, -std::numeric_limits<float>::infinity());
  // At full intensity only the shaped part remains: the cosine curve scaled by
  // 1.2360679... - 1.
  const double u = std::min(0.9 * std::pow(10.0, 3.0 / 20.0), 1.5707963267948966);
  EXPECT_NEAR(block.back(), (1.0 - std::cos(u)) * (1.2360679774997898 - 1.0), 1e-6);
}

// At speed 0.5 each frame lowers the intensity by 0.51 × 0.0004 / 1.0884, about 1.874e-4. After
// 100 frames it is 0.05 - 0.01874. The meter matches the intensity after one step of fall, not
// after all 100. A further 1000 frames bring it to exactly 0 with silent output.
TEST(Compressor, VintageSilenceReleasesTheIntensityAtItsFallRate) {
  cp::Compressor c;
  cp::compressor_set_param(c, "type_vintage", 0.0f);
  cp::compressor_set_param(c, "vintage_speed", 0.5f);
  auto& v = std::get<cp::VintageModel>(c.model);
  v.intensity = 0.05;
  const double down = (0.5 + 0.01) * 0.0004 / (48000.0 / 44100.0);
  std::vector<float> silence(2 * 100, 0.0f);
  cp::compressor_process(c, silence);
  EXPECT_NEAR(v.intensity, 0.05 - 100 * down, 1e-12);
  EXPECT_NEAR(cp::compressor_meter(c).reduction_db, 20.0 * std::log10(1.0 - (0.05 - down)), 1e-4);
  std::vector<float> more(2 * 1000, 0.0f);
  cp::compressor_process(c, more);
  EXPECT_EQ(v.intensity, 0.0);
  EXPECT_EQ(fx_test::peak_abs(more), 0.0);
}

// Two stereo frames and an odd trailing value. Each model leaves the trailing 0.7 as it was.
TEST(Compressor, OddTrailingValueIsLeftByEveryModel) {
  for (const char* model : {"multi", "vintage", "digital"}) {
    cp::Compressor c;
    cp::compressor_set_model(c, model);
    std::vector<float> block = {0.9f, 0.9f, 0.9f, 0.9f, 0.7f};
    cp::compressor_process(c, block);
    EXPECT_EQ(block.back(), 0.7f) << model;
  }
}

}  // namespace
