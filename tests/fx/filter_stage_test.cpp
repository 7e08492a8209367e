// Filter stage: the sweep filters' cutoff rule and open ends, the three-band
// tone's flat default, band cut and lift, glides, and block/sample equivalence.
#include "quiravo-fx/src/filter_stage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "fx_test_util.h"

namespace {

namespace fs = quiravo::fx::filter_stage;
namespace sf = quiravo::fx::sweep_filters;
namespace eq = quiravo::fx::eq3;

constexpr double kSr = 48000.0;

// Builds a fresh high-pass at the given rate and sets its position directly. It calls update to
// design the sections from that position before measuring.
double xhp_gain_db(float freq, double test_hz, double sr = kSr) {
  sf::XHighpass x;
  sf::xhighpass_set_sample_rate(x, static_cast<float>(sr));
  x.freq = freq;
  sf::xhighpass_update(x);
  return fx_test::measured_gain_db([&](std::span<float> b) { sf::xhighpass_process(x, b); }, test_hz, sr, 256, 2.0);
}

// The same for the low-pass, measured with the helper's default arguments.
double ylp_gain_db(float freq, double test_hz, double sr = kSr) {
  sf::YLowpass y;
  sf::ylowpass_set_sample_rate(y, static_cast<float>(sr));
  y.freq = freq;
  sf::ylowpass_update(y);
  return fx_test::measured_gain_db([&](std::span<float> b) { sf::ylowpass_process(y, b); }, test_hz, sr);
}

TEST(SweepFilters, HighpassAtItsLowestRunningSettingCutsNearTwentyHertz) {
  // Lowest position that still runs: 20 x 1000^0.0015 = 20.21 Hz, Butterworth.
  const double fc = 20.0 * std::pow(1000.0, 0.0015);
  for (double f : {10.0, 20.0, 40.0, 200.0}) {
    // The reference is a second-order Butterworth high-pass at the computed corner; 20 Hz sits
    // just under the 20.21 Hz corner, hence about -3.1 dB.
    EXPECT_NEAR(xhp_gain_db(0.0015f, f), fx_test::highpass_db(f, fc, 0.70711, kSr), 0.02) << f;
  }
  EXPECT_NEAR(xhp_gain_db(0.0015f, 20.0), -3.1, 0.1);
}

TEST(SweepFilters, CutoffFollowsThePositionAndTheRateLimit) {
  // The cutoff is 20 × 1000^position: 0 gives 20 Hz and 1 gives 20000 Hz at 48 kHz. At 44.1 kHz it
  // is held at 0.45 × 44100 = 19845 Hz. With a NaN rate no limit applies, so 0.5 gives about 632.5
  // Hz.
  EXPECT_DOUBLE_EQ(sf::sweep_cutoff(0.0f, 48000.0f), 20.0);
  EXPECT_DOUBLE_EQ(sf::sweep_cutoff(1.0f, 48000.0f), 20000.0);
  EXPECT_DOUBLE_EQ(sf::sweep_cutoff(1.0f, 44100.0f), 0.45 * 44100.0);
  EXPECT_DOUBLE_EQ(sf::sweep_cutoff(0.5f, std::numeric_limits<float>::quiet_NaN()), 20.0 * std::pow(1000.0, 0.5));
  // The low-pass one octave above a 1 kHz corner: 12 dB/oct from each pair, the
  // first pair at Q 1 and the second Butterworth.
  const float pos = static_cast<float>(std::log(1000.0 / 20.0) / std::log(1000.0));
  const double fc = 20.0 * std::pow(1000.0, static_cast<double>(pos));
  for (double f : {250.0, 1000.0, 2000.0, 6000.0}) {
    EXPECT_NEAR(ylp_gain_db(pos, f), fx_test::lowpass_db(f, fc, 1.0, kSr) + fx_test::lowpass_db(f, fc, 0.70711, kSr),
                0.02)
        << f;
  }
}

TEST(SweepFilters, OpenEndsPassTheBlockUntouched) {
  const std::vector<float> input = fx_test::stereo_noise(512, 0.9);
  fs::FilterStage stage;
  // Positions at the extreme ends bypass each filter bit for bit. 0.9989 already filters, so the
  // low-pass's open end lies between 0.9989 and 0.999.
  fs::filter_stage_set_param(stage, "xhighpass", "freq", 0.0005f);
  fs::filter_stage_set_param(stage, "ylowpass", "freq", 0.999f);
  std::vector<float> block = input;
  sf::xhighpass_process(stage.xhighpass, block);
  sf::ylowpass_process(stage.ylowpass, block);
  EXPECT_EQ(block, input);
  fs::filter_stage_set_param(stage, "ylowpass", "freq", 0.9989f);
  sf::ylowpass_process(stage.ylowpass, block);
  EXPECT_NE(block, input);
}

TEST(SweepFilters, InvalidRateKeepsTheOldDesign) {
  sf::XHighpass x;
  x.freq = 0.3f;
  sf::xhighpass_update(x);
  const double b0 = x.sections[0].b0;
  // A zero rate makes update keep the previous coefficients rather than design from it.
  x.sample_rate = 0.0f;
  x.freq = 0.6f;
  sf::xhighpass_update(x);
  EXPECT_EQ(x.sections[0].b0, b0);
}

TEST(Eq3, FlatPositionsReturnTheInput) {
  eq::Eq3 e;
  std::vector<float> block = fx_test::stereo_noise(4096, 0.5);
  const std::vector<float> input = block;
  eq::eq3_process(e, block);
  for (std::size_t i = 0; i < block.size(); ++i) ASSERT_NEAR(block[i], input[i], 1e-6f) << i;
}

// Frequency response of the tone control from its structure: two low-pass
// splits (second order, Q 1, bilinear) and two one-pole splits at 4 kHz and
// 200 Hz, each band weighted by 1 + (2v - 1)^3, evaluated on the unit circle.
double eq3_analytic_db(float lo, float mid, float hi, double f, double sr) {
  using C = fx_test::Cplx;
  // Band weight 1 + (2v - 1)^3: v = 0 gives 0 (the band removed), 0.5 gives 1, 1 gives 2, and 0.8
  // gives 1.216.
  auto band = [](float v) { return 1.0 + std::pow(2.0 * v - 1.0, 3); };
  const double glo = band(lo), gmid = band(mid), ghi = band(hi);
  const C z1 = std::exp(C(0.0, -2.0 * fx_test::kPi * f / sr));  // z^-1
  auto lp2 = [&](double fc) {
    const C s = fx_test::warped_s(f, fc, sr);
    // A second-order low-pass with Q 1 on the bilinear-mapped s from fx_test::warped_s, so the s
    // term's coefficient is 1/Q = 1.
    return 1.0 / (s * s + s + 1.0);
  };
  auto pole = [&](double fc) {
    const double c = 2.0 - std::cos(2.0 * fx_test::kPi * fc / sr);
    // p is the pole that puts this one-pole filter's corner at fc; the numerator 1 - p makes its
    // gain 1 at DC.
    const double p = c - std::sqrt(c * c - 1.0);
    return (1.0 - p) / (1.0 - p * z1);
  };
  const C a = lp2(4000.0);
  const C b = a * lp2(200.0);
  // a and b split the signal into high (1 - a), low (b) and mid (a - b), which sum to 1, so
  // weights of 1 leave it flat. The one-pole pair splits the same way, and the two stages
  // multiply.
  const C y = (1.0 - a) * ghi + b * glo + (a - b) * gmid;
  const C c = pole(4000.0);
  const C d = c * pole(200.0);
  return fx_test::db(std::abs(y * ((1.0 - c) * ghi + d * glo + (c - d) * gmid)));
}

TEST(Eq3, BandsFollowTheirAnalyticResponse) {
  struct Setting {
    float lo, mid, hi;
  } settings[] = {{0.0f, 0.5f, 0.5f}, {0.5f, 0.5f, 1.0f}, {0.8f, 0.2f, 0.6f}, {1.0f, 0.0f, 1.0f}};
  for (const Setting& st : settings) {
    for (double f : {30.0, 120.0, 400.0, 1200.0, 3000.0, 6000.0, 15000.0}) {
      eq::Eq3 e;
      e.lo = st.lo;
      e.mid = st.mid;
      e.hi = st.hi;
      eq::eq3_set_sample_rate(e, 48000.0f);
      // Each setting and frequency gets a fresh Eq3 and must match the model within 0.02 dB.
      const double got = fx_test::measured_gain_db([&](std::span<float> b) { eq::eq3_process(e, b); }, f, kSr);
      EXPECT_NEAR(got, eq3_analytic_db(st.lo, st.mid, st.hi, f, kSr), 0.02)
          << st.lo << "/" << st.mid << "/" << st.hi << " at " << f;
    }
  }
}

TEST(Eq3, LowBandOffCutsDeepAndHighBandFullLiftsUpToTwelveDecibels) {
  auto gain = [](float lo, float hi, double f) {
    eq::Eq3 e;
    e.lo = lo;
    e.hi = hi;
    eq::eq3_set_sample_rate(e, 48000.0f);
    return fx_test::measured_gain_db([&](std::span<float> b) { eq::eq3_process(e, b); }, f, kSr);
  };
  // Low at 0 weights the low band by 0 in both stages, cutting deep at 20 Hz while 1200 Hz stays
  // near unity. High at 1 weights it by 2 in each stage, so the lift approaches 4, or 12.04 dB.
  EXPECT_LT(gain(0.0f, 0.5f, 20.0), -30.0);
  EXPECT_NEAR(gain(0.0f, 0.5f, 1200.0), 0.0, 1.0);
  const double lift = gain(0.5f, 1.0f, 15000.0);
  EXPECT_GT(lift, 9.0);
  EXPECT_LT(lift, 12.05);
}

// The 720-frame glide is 15 ms at 48 kHz.
TEST(Eq3, PositionChangesGlideAfterTheFirstBlockAndJumpBeforeIt) {
  eq::Eq3 e;
  eq::eq3_set_param(e, "hi", 1.0f);
  std::vector<float> one(2, 0.0f);
  eq::eq3_process(e, one);
  EXPECT_EQ(e.hi_gain.current, 1.0f);  // before the first frame: jump
  eq::eq3_set_param(e, "hi", 0.0f);
  eq::eq3_process(e, one);
  EXPECT_GT(e.hi_gain.current, 0.99f);  // now one frame into a 720-frame glide
  EXPECT_EQ(e.hi_gain.steps_left, 719u);
  // A position of 7 is accepted and held at 1; an unknown word returns false.
  EXPECT_TRUE(eq::eq3_set_param(e, "mid", 7.0f));
  EXPECT_EQ(e.mid, 1.0f);
  EXPECT_FALSE(eq::eq3_set_param(e, "bass", 0.2f));
}

TEST(FilterStage, BlockProcessingEqualsFrameByFrame) {
  fs::FilterStage a, b;
  for (fs::FilterStage* s : {&a, &b}) {
    fs::filter_stage_set_param(*s, "xhighpass", "freq", 0.2f);
    fs::filter_stage_set_param(*s, "ylowpass", "freq", 0.7f);
    fs::filter_stage_set_param(*s, "eq3", "lo", 0.8f);
  }
  std::vector<float> block = fx_test::stereo_noise(777, 0.6);
  std::vector<float> framewise = block;
  fs::filter_stage_process(a, block);
  // Two values per call is one frame per call. The bits must match the single 777-frame call, so
  // nothing in the stage depends on where blocks split.
  for (std::size_t i = 0; i < framewise.size(); i += 2) {
    fs::filter_stage_process(b, std::span<float>(framewise).subspan(i, 2));
  }
  EXPECT_EQ(block, framewise);
}

TEST(FilterStage, SingleValueBlockPassesUnchanged) {
  fs::FilterStage s;
  fs::filter_stage_set_param(s, "xhighpass", "freq", 0.5f);
  fs::filter_stage_set_param(s, "ylowpass", "freq", 0.3f);
  float v = 0.75f;
  // One value is less than a frame, so nothing is filtered.
  fs::filter_stage_process(s, std::span<float>(&v, 1));
  EXPECT_EQ(v, 0.75f);
}

}  // namespace
