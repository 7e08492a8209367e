// The patch-to-unit mappings of the synth effects chain: trims exact at 0 dB,
// the delay's time setting, the modulation rates, the OTT crossover pair kept
// 1.2 times apart, the reverb's comb feedbacks and the EQ band list mapped
// onto the parametric EQ (HPF/LPF forms and off states, at most 12 peaks).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "synth/fx_chain_params.h"

namespace quiravo::synth {
namespace {

namespace pe = fx::eq_parametric;

TEST(SynthFxParams, TrimsDelayTimeAndRates) {
  EXPECT_EQ(synth_fx_trim_gain(0.0f), 1.0f);
  EXPECT_NEAR(synth_fx_trim_gain(-6.0f), 0.5011872f, 1e-6f);
  EXPECT_NEAR(synth_fx_delay_time_setting(0.5f, 48000.0f), 0.5719f, 1e-4f);
  // At 96 kHz the delay runs twice oversampled: the same time needs the same setting.
  EXPECT_NEAR(synth_fx_delay_time_setting(0.5f, 96000.0f), 0.5719f, 1e-4f);
  EXPECT_EQ(synth_fx_delay_time_setting(2.0f, 48000.0f), 0.0f);  // longer than the ring: slowest
  EXPECT_EQ(synth_fx_delay_time_setting(0.0f, 48000.0f), 1.0f);  // shortest possible
  EXPECT_FLOAT_EQ(synth_fx_modulation_rate(ModFxMode::Chorus2, 1.0f), 2.0f);
  EXPECT_FLOAT_EQ(synth_fx_modulation_rate(ModFxMode::Flanger, 0.5f), 0.02f + 0.98f * 0.25f);
  EXPECT_FLOAT_EQ(synth_fx_modulation_rate(ModFxMode::Phaser, 2.0f), 1.5f);
  EXPECT_EQ(synth_fx_modulation_rate(ModFxMode::Chorus1, 1.0f), 0.0f);
}

TEST(SynthFxParams, CrossoversStayApart) {
  struct Case {
    double lo, hi, current_high, low, high;
  };
  const Case cases[] = {
      {1900, 1000, 1000, 1000.0 / 1.2, 1000},
      {30, 20000, 1000, 40, 10000},
      {350, 1000, 1000, 350, 1000},
      {100, 400, 1000, 100, 500},
  };
  for (const Case& c : cases) {
    const SynthCrossovers x = synth_fx_crossovers(c.lo, c.hi, c.current_high);
    EXPECT_NEAR(x.low, c.low, 1e-9) << c.lo << " " << c.hi;
    EXPECT_NEAR(x.high, c.high, 1e-9) << c.lo << " " << c.hi;
    EXPECT_GE(x.first_high, 1.2 * x.first_low - 1e-9);
  }
}

TEST(SynthFxParams, ReverbSizeSetsCombFeedbacks) {
  FreeverbChannel channel = freeverb_channel_new(0, 48000.0f);
  synth_fx_set_reverb_size(channel, 0.5f);
  const double t = 0.4 * std::sqrt(11.25);
  for (const FreeverbComb& comb : channel.combs) {
    const double expected = std::min(std::pow(10.0, -3.0 * comb.buffer.size() / (48000.0 * t)), 0.98);
    EXPECT_NEAR(comb.feedback, expected, 1e-6);
  }
  synth_fx_set_reverb_size(channel, 1.0f);
  EXPECT_GT(channel.combs[0].feedback, 0.9f);
}

SynthEqBand band(const char* type, float freq, float gain, bool enabled = true, const char* mode = "filter",
                 const char* channel = "stereo") {
  SynthEqBand b;
  b.type = type;
  b.freq = freq;
  b.gain = gain;
  b.enabled = enabled;
  b.mode = mode;
  b.channel = channel;
  return b;
}

TEST(SynthFxParams, EqBandsMapOntoTheParametricEq) {
  pe::ParametricEq eq(48000.0f);
  std::vector<SynthEqBand> bands;
  bands.push_back(band("hpf", 80.0f, 0.0f, false));  // off: a 20 Hz high-pass
  bands.push_back(band("lpf", 8000.0f, -4.0f, true, "shelf", "side"));
  for (int i = 0; i < 13; ++i) {
    const char* channel = i == 0 ? "mid" : "stereo";
    bands.push_back(band("peak", 100.0f * static_cast<float>(i + 1), 1.0f, i != 3, "filter", channel));
  }
  synth_fx_apply_eq_bands(eq, bands);
  EXPECT_EQ(eq.hpf_freq, 20.0);
  EXPECT_EQ(eq.hpf_gain, 0.0);
  EXPECT_NEAR(eq.hpf_q, 0.707, 1e-12);
  EXPECT_FALSE(eq.hpf_mode);
  EXPECT_EQ(eq.lpf_freq, 8000.0);
  EXPECT_EQ(eq.lpf_gain, -4.0);
  EXPECT_TRUE(eq.lpf_mode);
  EXPECT_EQ(eq.lpf_channel, 2);
  // The list holds 14 entries at most: two filters and the first 12 peaks fit.
  for (std::size_t i = 0; i < pe::kBands; ++i) {
    EXPECT_EQ(eq.band_params[i].freq, 100.0 * (i + 1)) << i;
    EXPECT_EQ(eq.band_params[i].gain, i == 3 ? 0.0 : 1.0) << i;
  }
  EXPECT_EQ(eq.band_channels[0], 1);
  EXPECT_EQ(eq.band_channels[1], 0);

  // A shorter list puts the other positions back to their defaults.
  synth_fx_apply_eq_bands(eq, std::vector<SynthEqBand>{band("peak", 3000.0f, 6.0f)});
  EXPECT_EQ(eq.band_params[0].freq, 3000.0);
  EXPECT_EQ(eq.band_params[1].freq, 1000.0);
  EXPECT_EQ(eq.band_params[2].freq, 5000.0);
  EXPECT_EQ(eq.band_params[2].gain, 0.0);
  EXPECT_EQ(eq.lpf_freq, 20000.0);
  EXPECT_FALSE(eq.lpf_mode);

  // The design follows the settings: a +6 dB peak at 3 kHz lifts a 3 kHz tone.
  std::vector<float> block(2 * 4800);
  for (std::size_t i = 0; i < 4800; ++i) {
    const double t = static_cast<double>(i) / 48000.0;
    block[2 * i] = block[2 * i + 1] = static_cast<float>(0.1 * std::sin(2.0 * std::numbers::pi * 3000.0 * t));
  }
  pe::parametric_eq_process(eq, block);
  float peak = 0.0f;
  for (std::size_t i = 2 * 2400; i < block.size(); ++i) peak = std::max(peak, std::fabs(block[i]));
  EXPECT_NEAR(peak, 0.1f * std::pow(10.0f, 6.0f / 20.0f), 0.01f);
}

}  // namespace
}  // namespace quiravo::synth
