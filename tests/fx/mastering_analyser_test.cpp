// Mastering stage and spectrum analyser: tapehack2's settled level, clipping
// report and output bound; mastering2's ceiling, drive-dependent output factor
// and split frequencies; type switching; the analyser's first analysis, band
// levels of a full-scale sine, smoothing switch, enable and re-time rules.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "fx_test_util.h"
#include "quiravo-fx/src/biquad.h"
#include "quiravo-fx/src/mastering2.h"
#include "quiravo-fx/src/band_analyser.h"

namespace {

namespace ms = quiravo::fx::mastering;
namespace sp = quiravo::fx::spectrum;

TEST(Tapehack2, SettlesAHalfAndReportsClipping) {
  ms::MasteringStage m;
  std::vector<float> steady(2 * 2000, 0.5f);
  EXPECT_FALSE(ms::mastering_process(m, steady));
  EXPECT_NEAR(steady[steady.size() - 2], 0.4431f, 1e-4);
  EXPECT_NEAR(steady.back(), 0.4431f, 1e-4);

  ASSERT_TRUE(ms::mastering_set_param(m, "drive", 1.0f));
  ASSERT_TRUE(ms::mastering_set_param(m, "output", 0.5f));
  std::vector<float> loud = fx_test::stereo_noise(4800, 1.0);
  EXPECT_TRUE(ms::mastering_process(m, loud));
  EXPECT_LE(fx_test::peak_abs(loud), 0.9239 * 1.0 + 1e-6);
  std::vector<float> after = fx_test::stereo_noise(4800, 1.0, 3);
  EXPECT_TRUE(ms::mastering_process(m, after));
  EXPECT_LE(fx_test::peak_abs(std::span<const float>(after).subspan(2 * 1000)), 0.9239 * 0.5 + 1e-6);
  EXPECT_FALSE(std::get<ms::Tapehack2State>(m.state).clipped);  // read and cleared
}

TEST(Mastering2, StaysUnderTheCeilingAndFollowsItsDrive) {
  ms::MasteringStage m;
  ASSERT_TRUE(ms::mastering_set_param(m, "glue", 0.2f));  // tapehack2 is live: lost
  ASSERT_TRUE(ms::mastering_set_param(m, "type_mastering2", 0.0f));
  ASSERT_EQ(ms::mastering_kind(m), ms::MasteringKind::Mastering2);
  EXPECT_EQ(std::get<ms::Mastering2State>(m.state).glue, 1.0f);

  std::vector<float> loud = fx_test::stereo_noise(48000, 10.0);
  EXPECT_FALSE(ms::mastering_process(m, loud));
  EXPECT_LE(fx_test::peak_abs(loud), 0.9549 + 1e-6);
  EXPECT_GT(fx_test::peak_abs(loud), 0.5);

  ASSERT_TRUE(ms::mastering_set_param(m, "m2_drive", 1.5f));  // output factor 0: silence
  std::vector<float> muted = fx_test::stereo_noise(9600, 0.5);
  ms::mastering_process(m, muted);
  EXPECT_EQ(fx_test::peak_abs(std::span<const float>(muted).subspan(2 * 4800)), 0.0);
}

TEST(Mastering2, SplitFrequenciesAndRateAcrossTypeSwitches) {
  ms::MasteringStage m;
  ms::mastering_set_sample_rate(m, 96000.0f);
  ASSERT_TRUE(ms::mastering_set_type(m, "mastering2"));
  ASSERT_TRUE(ms::mastering_set_param(m, "skronk", 0.0f));
  const auto& s = std::get<ms::Mastering2State>(m.state);
  EXPECT_EQ(s.sample_rate, 96000.0f);
  const auto expect = quiravo::fx::biquad::lowpass_by_alpha(96000.0, 350.0, 1.4142);
  EXPECT_DOUBLE_EQ(s.low_split[0].b0, expect.b0);
  EXPECT_DOUBLE_EQ(s.low_split[1].a1, expect.a1);
  const auto high = quiravo::fx::biquad::highpass_by_alpha(96000.0, 4000.0, 1.4142);
  EXPECT_DOUBLE_EQ(s.high_split[0].b1, high.b1);
  ASSERT_TRUE(ms::mastering_set_type(m, "tapehack2"));
  EXPECT_EQ(m.sample_rate, 96000.0f);
  EXPECT_FALSE(ms::mastering_set_type(m, "limiter"));
  EXPECT_FALSE(ms::mastering_set_param(m, "ceiling", 1.0f));
}

// Feeds a full-scale 1 kHz sine on both channels, one frame short of `frames`,
// then the last frame.
void feed_sine(sp::SpectrumAnalyser& a, std::size_t frames, std::vector<float>* before_last = nullptr) {
  const std::vector<float> sine = fx_test::stereo_sine(1000.0, a.sample_rate, frames, 1.0);
  sp::spectrum_feed(a, std::span<const float>(sine).first(2 * (frames - 1)));
  if (before_last != nullptr) *before_last = std::vector<float>(a.bands[sp::kMid].begin(), a.bands[sp::kMid].end());
  sp::spectrum_feed(a, std::span<const float>(sine).subspan(2 * (frames - 1)));
}

std::size_t band_of(const sp::SpectrumAnalyser& a, float hz) {
  std::size_t best = 0;
  for (std::size_t i = 0; i < sp::kBandCount; ++i) {
    if (std::fabs(std::log(a.band_centers[i] / hz)) < std::fabs(std::log(a.band_centers[best] / hz))) best = i;
  }
  return best;
}

TEST(Spectrum, AFullScaleSineReadsZeroDbFirstAtFrame8192) {
  auto a = std::make_unique<sp::SpectrumAnalyser>();
  EXPECT_EQ(a->band_bins[0].first, 3u);
  EXPECT_EQ(a->band_bins[0].second, 4u);
  EXPECT_EQ(a->band_bins[255].second, 3414u);
  sp::spectrum_set_enabled(*a, true);
  std::vector<float> before;
  feed_sine(*a, 8192, &before);
  const std::size_t k = band_of(*a, 1000.0f);
  EXPECT_EQ(before[k], -120.0f);
  // 1 kHz falls a third of a bin off the nearest bin: the Hann window loses
  // 0.63 dB there, and the band's centre (990 Hz) tilts it by -0.06 dB.
  EXPECT_NEAR(a->bands[sp::kMid][k], -0.69f, 0.05f);
  EXPECT_EQ(a->bands[sp::kLeft][k], a->bands[sp::kMid][k]);
  EXPECT_EQ(a->bands[sp::kRight][k], a->bands[sp::kMid][k]);
  EXPECT_EQ(a->bands[sp::kSide][k], -120.0f);
  // The display moves towards the bands by 1 - a per analysis (a = 0.8431 at 500 ms).
  EXPECT_NEAR(a->display[sp::kMid][k], -120.0f + (1.0f - 0.8431f) * (a->bands[sp::kMid][k] + 120.0f), 0.05f);
  sp::spectrum_set_smoothing(*a, true);  // takes effect at once
  EXPECT_EQ(a->display[sp::kMid], a->bands[sp::kMid]);
  EXPECT_EQ(a->smoothing_ms, 1500.0f);
  EXPECT_LT(a->display[sp::kMid][k], 0.0f);  // neighbouring quieter bands pull the peak down
}

TEST(Spectrum, DisabledOddAndRetimedFeedsShowNothing) {
  auto a = std::make_unique<sp::SpectrumAnalyser>();
  feed_sine(*a, 8192);  // disabled
  EXPECT_EQ(a->frames_seen, 0u);
  sp::spectrum_set_enabled(*a, true);
  const std::vector<float> one{0.5f};
  sp::spectrum_feed(*a, one);
  EXPECT_EQ(a->frames_seen, 0u);
  feed_sine(*a, 9000);
  EXPECT_GT(a->display[sp::kMid][band_of(*a, 1000.0f)], -120.0f);
  sp::spectrum_set_sample_rate(*a, 96000.0f);
  for (const auto& d : a->display) {
    for (float v : d) ASSERT_EQ(v, -120.0f);
  }
  feed_sine(*a, 8191);
  EXPECT_EQ(a->display[sp::kMid][band_of(*a, 1000.0f)], -120.0f);
  sp::spectrum_reset(*a);
  for (const auto& d : a->bands) {
    for (float v : d) ASSERT_EQ(v, -120.0f);
  }
  sp::spectrum_set_enabled(*a, false);
  EXPECT_EQ(a->display[sp::kLeft][10], -120.0f);
}

}  // namespace
