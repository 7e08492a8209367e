// Parametric EQ and OTT: the EQ's transparent defaults, shelf modes, mid/side
// channel codes, band words, stored settings that outlive a design limit, odd
// blocks; the OTT's crossover coupling and glides, flat response at depth 0,
// the soft clipper, the -70 dB gate and the gain limits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "fx_test_util.h"
#include "quiravo-fx/src/biquad.h"
#include "quiravo-fx/src/eq_parametric.h"
#include "quiravo-fx/src/ott.h"

namespace {

namespace eq = quiravo::fx::eq_parametric;
namespace ott = quiravo::fx::ott;
namespace bq = quiravo::fx::biquad;

// Runs the EQ through fx_test::measured_gain_db at 48 kHz. The EQ is captured by reference, so
// filter state built up during the measurement stays in it.
double eq_gain_db(eq::ParametricEq& e, double freq) {
  return fx_test::measured_gain_db([&](std::span<float> b) { eq::parametric_eq_process(e, b); }, freq, 48000.0);
}

TEST(ParametricEq, DefaultsAreTransparent) {
  // A fresh EQ for each probe frequency, so no state carries from one measurement to the next.
  for (double f : {100.0, 1000.0, 5000.0, 10000.0}) {
    eq::ParametricEq e;
    EXPECT_NEAR(eq_gain_db(e, f), 0.0, 0.02) << f;
  }
  eq::ParametricEq e;
  std::vector<float> odd = fx_test::stereo_noise(100, 0.5);
  // 100 frames plus one extra value make an odd length, so the last value belongs to no frame.
  odd.push_back(0.75f);
  eq::parametric_eq_process(e, odd);
  EXPECT_EQ(odd.back(), 0.75f);  // an odd last value is left as it came
}

TEST(ParametricEq, ShelfModesAndSettingsWords) {
  eq::ParametricEq cut;
  eq::ParametricEq shelf;
  ASSERT_TRUE(eq::parametric_eq_set_param(shelf, "hpf_mode", 1.0f));
  // In the default mode the lowest section cuts more than 2.5 dB at 20 Hz; mode 1 makes it a
  // shelf.
  EXPECT_LT(eq_gain_db(cut, 20.0), -2.5);
  EXPECT_NEAR(eq_gain_db(shelf, 20.0), 0.0, 0.05);  // a flat low shelf stops cutting

  eq::ParametricEq boost;
  ASSERT_TRUE(eq::parametric_eq_set_param(boost, "lpf_mode", 1.0f));
  ASSERT_TRUE(eq::parametric_eq_set_param(boost, "lpf_freq", 2000.0f));
  ASSERT_TRUE(eq::parametric_eq_set_param(boost, "lpf_gain", 6.0f));
  // Mode 1 on the top section gives a high shelf: with a 2 kHz corner and 6 dB gain, a 15 kHz
  // probe sits on the shelf's plateau.
  EXPECT_NEAR(eq_gain_db(boost, 15000.0), 6.0, 0.2);

  eq::ParametricEq bands;
  // A leading plus sign in the index is accepted, so this sets band 3.
  ASSERT_TRUE(eq::parametric_eq_set_param(bands, "band_+3_q", 4.0f));
  EXPECT_EQ(bands.band_params[3].q, 4.0);
  // Each of these words has a bad part: an index out of range, a non-digit index, an unknown
  // property or an empty index. Each is accepted (true) yet changes nothing, while an unknown
  // top-level word returns false.
  for (const char* ignored : {"band_12_q", "band_x_q", "band_3_width", "band__q"}) {
    EXPECT_TRUE(eq::parametric_eq_set_param(bands, ignored, 9.0f)) << ignored;
  }
  EXPECT_EQ(bands.band_params[3].q, 4.0);
  EXPECT_FALSE(eq::parametric_eq_set_param(bands, "tilt", 1.0f));
  EXPECT_EQ(eq::eq_channel_code(0.49f), 0);
  EXPECT_EQ(eq::eq_channel_code(0.5f), 1);
  EXPECT_EQ(eq::eq_channel_code(1.5f), 2);
}

TEST(ParametricEq, SideOnlyBandLeavesMonoAlone) {
  eq::ParametricEq e;
  ASSERT_TRUE(eq::parametric_eq_set_param(e, "band_1_gain", 6.0f));
  // Channel code 2 puts band 1 on the side signal only.
  ASSERT_TRUE(eq::parametric_eq_set_param(e, "band_1_channel", 2.0f));
  EXPECT_NEAR(eq_gain_db(e, 1000.0), 0.0, 0.02);  // L = R has no side
  std::vector<float> wide = fx_test::stereo_sine(1000.0, 48000.0, 96000, 0.25);
  // Negating the right channel makes a pure side signal with no mid, so the whole sine goes
  // through the side band.
  for (std::size_t i = 1; i < wide.size(); i += 2) wide[i] = -wide[i - 1];
  for (std::size_t at = 0; at < wide.size(); at += 512) {
    eq::parametric_eq_process(e, std::span(wide).subspan(at, std::min<std::size_t>(512, wide.size() - at)));
  }
  // Skipping the first 96000 values keeps the filter's start-up out of the measurement; +6 dB is
  // the band's full gain at its own frequency.
  EXPECT_NEAR(fx_test::db(fx_test::amplitude_at(std::span<const float>(wide).subspan(96000), 0, 1000.0, 48000.0) / 0.25),
              6.0, 0.05);
}

TEST(ParametricEq, StoredFrequencyOutlivesTheDesignLimit) {
  eq::ParametricEq e;
  // At 48 kHz the 30000 Hz band is designed at 0.45 × 48000 = 21600 Hz, but the stored setting
  // stays 30000. At 96 kHz the limit is 43200 Hz, so the band is designed at the full 30000 Hz.
  eq::eq_set_band(e, 0, 30000.0, 6.0, 1.0);
  bq::Biquad expect;
  bq::biquad_design_peak(expect, 48000.0, 21600.0, 6.0, 1.0);
  EXPECT_DOUBLE_EQ(e.bands[0].mid.b0, expect.b0);
  eq::parametric_eq_set_sample_rate(e, 96000.0f);
  EXPECT_EQ(e.band_params[0].freq, 30000.0);
  bq::biquad_design_peak(expect, 96000.0, 30000.0, 6.0, 1.0);
  EXPECT_DOUBLE_EQ(e.bands[0].side.b0, expect.b0);
  EXPECT_DOUBLE_EQ(e.bands[0].side.a1, expect.a1);
}

// Settings as the effects command passes them (a JSON number beyond float's
// range arrives as an infinity), applied at 48 kHz and then re-timed to
// 44.1 kHz. Each section keeps following its settings: an infinity acts as the
// end of the design's range, NaN as no change, and what the EQ renders is
// finite and within its largest boost.
TEST(ParametricEq, EdgeSettingsKeepEverySectionDesignable) {
  constexpr float inf = std::numeric_limits<float>::infinity();
  const float nan = std::nanf("");
  using Settings = std::vector<std::pair<std::string, float>>;
  // Each case pairs edge settings with finite ones that must measure the same at probe_hz. A ±inf
  // frequency plays as 1e9 or 1 Hz, a ±inf gain as ±24 dB and an inf Q as 20. A zero Q plays as
  // 0.1, 22050 Hz as 0.45 × 44100 = 19845 Hz, and NaN as leaving the word out.
  const struct {
    const char* label;
    Settings given;
    Settings same_as;  // finite settings that must sound the same
    double probe_hz;
  } cases[] = {
      {"band above every rate", {{"band_0_freq", inf}, {"band_0_gain", 12}}, {{"band_0_freq", 1e9f}, {"band_0_gain", 12}}, 19845},
      {"band below every rate", {{"band_0_freq", -inf}, {"band_0_gain", 12}}, {{"band_0_freq", 1}, {"band_0_gain", 12}}, 20},
      {"band frequency NaN", {{"band_0_freq", nan}, {"band_0_gain", 12}}, {{"band_0_gain", 12}}, 200},
      {"band gain +inf", {{"band_0_gain", inf}}, {{"band_0_gain", 24}}, 200},
      {"band gain -inf", {{"band_0_gain", -inf}}, {{"band_0_gain", -24}}, 200},
      {"band gain NaN", {{"band_0_gain", 6}, {"band_0_gain", nan}}, {{"band_0_gain", 6}}, 200},
      {"band Q +inf", {{"band_0_q", inf}, {"band_0_gain", 12}}, {{"band_0_q", 20}, {"band_0_gain", 12}}, 210},
      {"band Q zero", {{"band_0_q", 0}, {"band_0_gain", 12}}, {{"band_0_q", 0.1f}, {"band_0_gain", 12}}, 2000},
      {"band at Nyquist", {{"band_1_freq", 22050}, {"band_1_gain", -12}}, {{"band_1_freq", 19845}, {"band_1_gain", -12}}, 19845},
      {"high shelf gain +inf", {{"lpf_freq", 2000}, {"lpf_gain", inf}}, {{"lpf_freq", 2000}, {"lpf_gain", 24}}, 15000},
      {"low shelf gain -inf", {{"hpf_freq", 500}, {"hpf_gain", -inf}}, {{"hpf_freq", 500}, {"hpf_gain", -24}}, 50},
      {"shelf Q NaN", {{"hpf_freq", 500}, {"hpf_q", nan}, {"hpf_gain", 6}}, {{"hpf_freq", 500}, {"hpf_gain", 6}}, 300},
      {"high-pass Q -inf", {{"hpf_mode", 0}, {"hpf_q", -inf}}, {{"hpf_mode", 0}, {"hpf_q", 0.1f}}, 20},
      {"low-pass above every rate", {{"lpf_mode", 0}, {"lpf_freq", inf}}, {{"lpf_mode", 0}, {"lpf_freq", 1e9f}}, 19845},
      {"low-pass frequency NaN", {{"lpf_mode", 0}, {"lpf_freq", nan}, {"lpf_q", 4}}, {{"lpf_mode", 0}, {"lpf_q", 4}}, 19845},
  };
  // Flat shelves at both ends, so only the section under test shapes the sound.
  const auto made = [](const Settings& settings) {
    // Built at 48 kHz and moved to 44.1 kHz afterwards, so stored settings are designed again
    // against the lower rate's limit.
    eq::ParametricEq e(48000.0f);
    for (const auto& [word, value] : Settings{{"hpf_mode", 1}, {"lpf_mode", 1}}) eq::parametric_eq_set_param(e, word, value);
    for (const auto& [word, value] : settings) EXPECT_TRUE(eq::parametric_eq_set_param(e, word, value)) << word;
    eq::parametric_eq_set_sample_rate(e, 44100.0f);
    return e;
  };
  // Takes the EQ by value, so measuring leaves the caller's copy in its built state for the noise
  // run.
  const auto gain_db = [](eq::ParametricEq e, double hz) {
    return fx_test::measured_gain_db([&](std::span<float> b) { eq::parametric_eq_process(e, b); }, hz, 44100.0);
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    eq::ParametricEq given = made(c.given);
    const eq::ParametricEq same_as = made(c.same_as);
    EXPECT_NEAR(gain_db(given, c.probe_hz), gain_db(same_as, c.probe_hz), 0.01);
    std::vector<float> noise = fx_test::stereo_noise(44100, 0.25);
    fx_test::run_blocks(noise, 512, [&](std::span<float> b) { eq::parametric_eq_process(given, b); });
    float peak = 0.0f;
    for (float v : noise) {
      ASSERT_TRUE(std::isfinite(v));
      peak = std::max(peak, std::fabs(v));
    }
    // The bound is 0.5 × 10^(24/20), about 7.92.
    EXPECT_LT(peak, 0.5f * std::pow(10.0f, 24.0f / 20.0f)) << "within the largest boost of one section";
  }
}

// The crossovers keep a ratio of 1.2: low_mid 1500 pushes mid_high to 1800, and mid_high 600
// pushes low_mid to 500. After the first block, a change glides over 300 steps. 4784 frames leave
// it short and 16 more finish it, which fits one step every 16 frames.
TEST(Ott, CrossoversPushEachOtherAndGlideIn300Steps) {
  ott::Ott o;
  ASSERT_TRUE(ott::ott_set_param(o, "mid_high_freq", 1000.0f));
  ASSERT_TRUE(ott::ott_set_param(o, "low_mid_freq", 1500.0f));
  EXPECT_DOUBLE_EQ(o.mid_high_freq, 1800.0);
  EXPECT_DOUBLE_EQ(o.low_mid.current, 1500.0);  // before the first block settings jump
  ASSERT_TRUE(ott::ott_set_param(o, "mid_high_freq", 600.0f));
  EXPECT_DOUBLE_EQ(o.low_mid_freq, 500.0);

  std::vector<float> block(2 * 256, 0.0f);
  ott::ott_process(o, block);
  ott::ott_set_low_mid_freq(o, 250.0);
  EXPECT_EQ(o.low_mid.steps_left, 300u);
  std::vector<float> run(2 * 4784, 0.0f);
  ott::ott_process(o, run);
  EXPECT_NE(o.low_mid.current, 250.0);
  std::vector<float> last(2 * 16, 0.0f);
  ott::ott_process(o, last);
  EXPECT_EQ(o.low_mid.current, 250.0);
  EXPECT_EQ(o.low_mid.steps_left, 0u);
}

TEST(Ott, DepthZeroIsFlatAndTheClipperCaps) {
  // At depth 0 the gain must be flat within 0.05 dB at each probe from 50 Hz to 12 kHz.
  for (double f : {50.0, 300.0, 1000.0, 5000.0, 12000.0}) {
    ott::Ott o;
    ASSERT_TRUE(ott::ott_set_param(o, "depth", 0.0f));
    const double g =
        fx_test::measured_gain_db([&](std::span<float> b) { ott::ott_process(o, b); }, f, 48000.0, 256, 0.5);
    EXPECT_NEAR(g, 0.0, 0.05) << f;
  }
  // The clipper passes -0.5 unchanged and is odd-symmetric, giving about ±1.25 at ±3. NaN comes
  // out as NaN.
  EXPECT_NEAR(ott::ott_soft_clip(3.0f), 1.2499f, 1e-4);
  EXPECT_EQ(ott::ott_soft_clip(-0.5f), -0.5f);
  EXPECT_NEAR(ott::ott_soft_clip(-3.0f), -1.2499f, 1e-4);
  EXPECT_TRUE(std::isnan(ott::ott_soft_clip(std::nanf(""))));
}

TEST(Ott, QuietSignalsGetNoLiftAndGainsStayWithinTheirLimits) {
  ott::Ott quiet;
  // An amplitude of 1e-5 is -100 dB, below the -70 dB gate, so no band adds any upward lift.
  std::vector<float> tiny = fx_test::stereo_sine(1000.0, 48000.0, 9600, 1e-5);
  ott::ott_process(quiet, tiny);
  for (const ott::OttBand& b : quiet.bands) EXPECT_EQ(b.lift_meter, 0.0f);

  ott::Ott hard;
  // Huge ratios are accepted and a threshold of -200 is held at -80. Each band's reduction is held
  // at -40 dB, which band 1 reaches on full-scale noise.
  for (const char* w : {"comp_ratio", "lift_ratio"}) ASSERT_TRUE(ott::ott_set_param(hard, w, 1e9f));
  ASSERT_TRUE(ott::ott_set_param(hard, "comp_threshold", -200.0f));
  EXPECT_EQ(hard.bands[0].comp_threshold, -80.0f);
  std::vector<float> loud = fx_test::stereo_noise(9600, 1.0);
  ott::ott_process(hard, loud);
  for (const ott::OttBand& b : hard.bands) EXPECT_GE(b.comp_meter, -40.0f);
  EXPECT_EQ(hard.bands[1].comp_meter, -40.0f);

  ott::Ott lift;
  ASSERT_TRUE(ott::ott_set_param(lift, "lift_ratio", 1e9f));
  ASSERT_TRUE(ott::ott_set_param(lift, "lift_range", 0.0f));
  ASSERT_TRUE(ott::ott_set_param(lift, "comp_threshold", 0.0f));
  // A 0.003 sine is about -50.5 dB; with an extreme lift ratio, band 1's lift stops at 36 dB.
  std::vector<float> soft = fx_test::stereo_sine(1000.0, 48000.0, 48000, 0.003);  // long enough to release the floor
  ott::ott_process(lift, soft);
  EXPECT_EQ(lift.bands[1].lift_meter, 36.0f);
  EXPECT_TRUE(fx_test::all_finite(soft));
}

}  // namespace
