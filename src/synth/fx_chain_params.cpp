/*
 * Turns a patch's effect values into the settings of the chain's units: decibel trims into linear
 * gains, a delay time in seconds into the `Delay`'s 0..1 setting, a speed into a modulation rate,
 * a requested OTT crossover pair into two safe pairs, a reverb size into comb feedbacks and a band
 * list into the parametric EQ. Each function stands alone; only the EQ mapping resets its target
 * before writing it and then redesigns it.
 */
#include "synth/fx_chain_params.h"

#include <algorithm>
#include <cmath>

namespace quiravo::synth {

// For example, -6 dB gives about 0.501.
float synth_fx_trim_gain(float db) { return db == 0.0f ? 1.0f : std::pow(10.0f, db / 20.0f); }

float synth_fx_delay_time_setting(float delay_time, float sample_rate) {
  const float sr = std::max(sample_rate, 1.0f);
  // At 48 kHz the factor is 1; at 96 kHz it is 2, so the same delay time covers half as many
  // positions.
  const float oversampling = std::clamp(std::floor(sr / 44100.0f), 1.0f, 4.0f);
  const float positions = std::max(std::max(delay_time, 0.0f) * sr / oversampling, 1.0f);
  const float step = std::max(88200.0f / positions, 1.0f);
  // For 0.5 s at 48 kHz there are 24000 positions, a step of 3.675 and a setting of (0.107)^0.25,
  // about 0.572. Delays of 88200 positions or more give step 1 and setting 0; a delay of 0 gives
  // the largest step, clamped to setting 1.
  return std::clamp(std::pow(std::max((step - 1.0f) / 25.0f, 0.0f), 0.25f), 0.0f, 1.0f);
}

float synth_fx_modulation_rate(ModFxMode mode, float chorus_speed) {
  const float c = std::clamp(chorus_speed, 0.0f, 1.0f);
  // Squaring makes the low end finer: speed 0.5 gives "chorus2" 0.05 + 1.95 x 0.25 = 0.5375 Hz.
  const float s = c * c;
  switch (mode) {
    case ModFxMode::Chorus2:
      return 0.05f + 1.95f * s;
    case ModFxMode::Flanger:
      return 0.02f + 0.98f * s;
    case ModFxMode::Phaser:
      return 0.02f + 1.48f * s;
    default:
      return 0.0f;
  }
}

SynthCrossovers synth_fx_crossovers(double requested_low, double requested_high, double current_high) {
  SynthCrossovers x;
  x.first_low = std::clamp(requested_low, 40.0, 2000.0);
  x.first_high = current_high;
  // The first ramp keeps the current high crossover unless it sits within 1.2 times the new low
  // one.
  if (x.first_high < 1.2 * x.first_low) x.first_high = std::clamp(1.2 * x.first_low, 500.0, 10000.0);
  x.high = std::clamp(requested_high, 500.0, 10000.0);
  x.low = x.first_low;
  // Requesting low 800 and high 900 with current high 1000 keeps 800/1000 first, then lowers the
  // final low to 750.
  if (x.low > x.high / 1.2) x.low = std::clamp(x.high / 1.2, 40.0, 2000.0);
  return x;
}

void synth_fx_set_reverb_size(FreeverbChannel& channel, float size) {
  // Size 0 gives 0.4 s and size 1 gives 4.5 s.
  const double seconds = std::max(0.4 * std::pow(11.25, static_cast<double>(size)), 0.05);
  const double sr = static_cast<double>(channel.sample_rate);
  for (FreeverbComb& comb : channel.combs) {
    const double length = static_cast<double>(comb.buffer.size());
    // A comb of length L loses 60 dB over `seconds` when each pass scales it by 10^(-3 L / (sr x
    // seconds)); the 0.98 cap keeps every loop below unity.
    comb.feedback = static_cast<float>(std::min(std::pow(10.0, -3.0 * length / (sr * seconds)), 0.98));
  }
}

namespace {

// Any other text, including an empty one, maps to 0.
std::uint8_t channel_code(const std::string& channel) {
  if (channel == "side") return 2;
  if (channel == "mid") return 1;
  return 0;
}

}  // namespace

void synth_fx_apply_eq_bands(fx::eq_parametric::ParametricEq& eq, std::span<const SynthEqBand> bands) {
  namespace pe = fx::eq_parametric;
  // Every position starts from its default; the list then fills them in order.
  for (std::size_t i = 0; i < pe::kBands; ++i) {
    eq.band_params[i] = pe::BandParams{i == 0 ? 200.0 : (i == 2 ? 5000.0 : 1000.0), 0.0, 1.0};
    eq.band_channels[i] = 0;
  }
  eq.hpf_freq = 20.0;
  eq.lpf_freq = 20000.0;
  eq.hpf_gain = eq.lpf_gain = 0.0;
  eq.hpf_q = eq.lpf_q = 0.707;
  eq.hpf_mode = eq.lpf_mode = false;
  eq.hpf_channel = eq.lpf_channel = 0;
  std::size_t peaks = 0;
  // Later "hpf" or "lpf" entries overwrite earlier ones. Other entries take peaking positions in
  // list order, and entries past the last position are dropped. A disabled peak keeps its
  // frequency and Q but gets 0 gain.
  for (std::size_t i = 0; i < bands.size() && i < 14; ++i) {
    const SynthEqBand& b = bands[i];
    const bool shelf = b.enabled && b.mode == "shelf";
    if (b.type == "hpf") {
      eq.hpf_freq = b.enabled ? b.freq : 20.0;
      eq.hpf_gain = b.enabled ? b.gain : 0.0;
      eq.hpf_q = b.enabled ? b.q : 0.707;
      eq.hpf_mode = shelf;
      eq.hpf_channel = channel_code(b.channel);
    } else if (b.type == "lpf") {
      eq.lpf_freq = b.enabled ? b.freq : 20000.0;
      eq.lpf_gain = b.enabled ? b.gain : 0.0;
      eq.lpf_q = b.enabled ? b.q : 0.707;
      eq.lpf_mode = shelf;
      eq.lpf_channel = channel_code(b.channel);
    } else if (peaks < pe::kBands) {
      eq.band_params[peaks] = pe::BandParams{b.freq, b.enabled ? b.gain : 0.0, b.q};
      eq.band_channels[peaks] = channel_code(b.channel);
      ++peaks;
    }
  }
  // Runs once after every field is set, so the coefficients match the whole new layout.
  pe::parametric_eq_redesign(eq);
}

}  // namespace quiravo::synth
