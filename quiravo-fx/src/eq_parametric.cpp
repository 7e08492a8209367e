/*
 * Runs a fixed mid/side equaliser: parametric_eq_process turns each stereo frame into half-sum and
 * half-difference, then filters through the HPF position, the twelve bands in index order and the
 * LPF position. Each stage runs on the channels its code selects, and the result is turned back
 * into left and right. Each setter stores a sanitised value and redesigns only the sections it
 * affects, while a re-time clears all filter state before redesigning everything from the stored
 * settings. parametric_eq_set_param maps command words onto those setters.
 */
#include "quiravo-fx/src/eq_parametric.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "quiravo-fx/src/constants.h"

namespace quiravo::fx::eq_parametric {

namespace {

constexpr std::array<double, 3> kFirstBandFreqs = {200.0, 1000.0, 5000.0};

// What a setter stores: the designs refuse a value that is not finite, which
// would leave the section on its old coefficients for good (later settings of
// that section and re-times included). An infinity stands for the end of the
// design's range it points past; NaN leaves the setting as it was.
double usable_setting(double v, double previous, double low, double high) noexcept {
  // Gain +infinity becomes kMaxDesignGainDb and q -infinity kMinQ; a finite value passes unchanged
  // even when out of range.
  if (std::isnan(v)) return previous;
  if (std::isinf(v)) return v < 0.0 ? low : high;
  return v;
}

// Frequencies have no fixed top: the largest one is designed at the top of
// the range at every rate.
double usable_freq(double v, double previous) noexcept {
  return usable_setting(v, previous, kMinDesignFreq, std::numeric_limits<double>::max());
}
double usable_gain(double v, double previous) noexcept {
  return usable_setting(v, previous, -kMaxDesignGainDb, kMaxDesignGainDb);
}
double usable_q(double v, double previous) noexcept { return usable_setting(v, previous, kMinQ, kMaxQ); }

void design_hpf(ParametricEq& eq) noexcept {
  for (biquad::Biquad* b : {&eq.hpf.mid, &eq.hpf.side}) {
    // Both sections of the pair get one design; in high-pass mode hpf_gain is kept but not used.
    if (eq.hpf_mode) {
      biquad::biquad_design_low_shelf(*b, eq.sample_rate, eq.hpf_freq, eq.hpf_gain, eq.hpf_q);
    } else {
      biquad::biquad_design_highpass(*b, eq.sample_rate, eq.hpf_freq, eq.hpf_q);
    }
  }
}

void design_lpf(ParametricEq& eq) noexcept {
  for (biquad::Biquad* b : {&eq.lpf.mid, &eq.lpf.side}) {
    if (eq.lpf_mode) {
      biquad::biquad_design_high_shelf(*b, eq.sample_rate, eq.lpf_freq, eq.lpf_gain, eq.lpf_q);
    } else {
      biquad::biquad_design_lowpass(*b, eq.sample_rate, eq.lpf_freq, eq.lpf_q);
    }
  }
}

void design_band(ParametricEq& eq, std::size_t i) noexcept {
  const BandParams& p = eq.band_params[i];
  biquad::biquad_design_peak(eq.bands[i].mid, eq.sample_rate, p.freq, p.gain, p.q);
  biquad::biquad_design_peak(eq.bands[i].side, eq.sample_rate, p.freq, p.gain, p.q);
}

// Code 0 runs mid and side, 1 mid only, anything else side only.
void run_pair(SectionPair& pair, std::uint8_t code, std::span<float> block) noexcept {
  const std::size_t frames = block.size() / 2;
  const bool mid = code == 0 || code == 1;
  const bool side = code != 1;
  for (std::size_t i = 0; i < frames; ++i) {
    if (mid) block[2 * i] = static_cast<float>(pair.mid.step(block[2 * i]));
    if (side) block[2 * i + 1] = static_cast<float>(pair.side.step(block[2 * i + 1]));
  }
}

void clear_pair(SectionPair& pair) noexcept {
  pair.mid.clear();
  pair.side.clear();
}

// "band_<i>_<part>": the band index when it parses and is at most 11.
bool set_band_word(ParametricEq& eq, std::string_view rest, float value) noexcept {
  // Example: rest "+3_gain" splits at its first '_' into digits "+3" and part "gain"; the '+' is
  // dropped and band 3's gain is set. A word with no '_' is accepted and changes nothing.
  const std::size_t sep = rest.find('_');
  if (sep == std::string_view::npos) return true;
  std::string_view digits = rest.substr(0, sep);
  const std::string_view part = rest.substr(sep + 1);
  if (digits.starts_with('+')) digits.remove_prefix(1);
  std::size_t i = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), i);
  // "12", "3x" or an empty index returns true with no change, so the word still counts as handled.
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || i >= kBands) return true;
  // The band's current settings are passed back for the two parts not being set.
  const BandParams p = eq.band_params[i];
  const double v = value;
  if (part == "freq") eq_set_band(eq, i, v, p.gain, p.q);
  else if (part == "gain") eq_set_band(eq, i, p.freq, v, p.q);
  else if (part == "q") eq_set_band(eq, i, p.freq, p.gain, v);
  else if (part == "channel") eq.band_channels[i] = eq_channel_code(value);
  // An unknown part such as "band_2_width" is also accepted with no effect.
  return true;
}

}  // namespace

ParametricEq::ParametricEq(float rate) noexcept : sample_rate(rate) {
  // Bands past the third keep BandParams' defaults; every gain is 0 dB, so the peaks are flat.
  for (std::size_t i = 0; i < kFirstBandFreqs.size(); ++i) band_params[i].freq = kFirstBandFreqs[i];
  parametric_eq_redesign(*this);
}

void parametric_eq_redesign(ParametricEq& eq) noexcept {
  design_hpf(eq);
  design_lpf(eq);
  for (std::size_t i = 0; i < kBands; ++i) design_band(eq, i);
}

void parametric_eq_set_sample_rate(ParametricEq& eq, float sample_rate) noexcept {
  eq.sample_rate = sample_rate;
  // States are cleared before the redesign, so no sample from the old rate passes through the new
  // coefficients.
  clear_pair(eq.hpf);
  clear_pair(eq.lpf);
  for (SectionPair& b : eq.bands) clear_pair(b);
  parametric_eq_redesign(eq);
}

void eq_set_hpf_freq(ParametricEq& eq, double v) noexcept {
  eq.hpf_freq = usable_freq(v, eq.hpf_freq);
  design_hpf(eq);
}
void eq_set_hpf_gain(ParametricEq& eq, double v) noexcept {
  eq.hpf_gain = usable_gain(v, eq.hpf_gain);
  design_hpf(eq);
}
void eq_set_hpf_q(ParametricEq& eq, double v) noexcept {
  eq.hpf_q = usable_q(v, eq.hpf_q);
  design_hpf(eq);
}
void eq_set_hpf_mode(ParametricEq& eq, bool shelf) noexcept {
  eq.hpf_mode = shelf;
  design_hpf(eq);
}
void eq_set_lpf_freq(ParametricEq& eq, double v) noexcept {
  eq.lpf_freq = usable_freq(v, eq.lpf_freq);
  design_lpf(eq);
}
void eq_set_lpf_gain(ParametricEq& eq, double v) noexcept {
  eq.lpf_gain = usable_gain(v, eq.lpf_gain);
  design_lpf(eq);
}
void eq_set_lpf_q(ParametricEq& eq, double v) noexcept {
  eq.lpf_q = usable_q(v, eq.lpf_q);
  design_lpf(eq);
}
void eq_set_lpf_mode(ParametricEq& eq, bool shelf) noexcept {
  eq.lpf_mode = shelf;
  design_lpf(eq);
}

void eq_set_band(ParametricEq& eq, std::size_t index, double freq, double gain, double q) noexcept {
  if (index >= kBands) return;
  const BandParams& was = eq.band_params[index];
  // Each part falls back to its own previous value on NaN, so a NaN frequency still lets gain and
  // q change.
  eq.band_params[index] = {usable_freq(freq, was.freq), usable_gain(gain, was.gain), usable_q(q, was.q)};
  design_band(eq, index);
}

// NaN fails both tests and gives 0, both channels.
std::uint8_t eq_channel_code(float v) noexcept {
  if (v >= 1.5f) return 2;
  if (v >= 0.5f) return 1;
  return 0;
}

void parametric_eq_process(ParametricEq& eq, std::span<float> samples) noexcept {
  // Trims an odd length, 5 values to 4, leaving the last one untouched.
  const std::span<float> block = samples.first(samples.size() & ~std::size_t{1});
  for (std::size_t k = 0; k < block.size(); k += 2) {
    const float l = block[k], r = block[k + 1];
    // Halving makes the way back a plain sum and difference: l = 1, r = 0.5 give m = 0.75, s =
    // 0.25, and m + s, m - s return 1 and 0.5.
    block[k] = (l + r) * 0.5f;
    block[k + 1] = (l - r) * 0.5f;
  }
  // HPF first, then bands 0 to 11, LPF last.
  run_pair(eq.hpf, eq.hpf_channel, block);
  for (std::size_t i = 0; i < kBands; ++i) run_pair(eq.bands[i], eq.band_channels[i], block);
  run_pair(eq.lpf, eq.lpf_channel, block);
  for (std::size_t k = 0; k < block.size(); k += 2) {
    const float m = block[k], s = block[k + 1];
    block[k] = m + s;
    block[k + 1] = m - s;
  }
}

bool parametric_eq_set_param(ParametricEq& eq, std::string_view word, float value) noexcept {
  const double v = value;
  if (word == "hpf_freq") eq_set_hpf_freq(eq, v);
  else if (word == "hpf_gain") eq_set_hpf_gain(eq, v);
  else if (word == "hpf_q") eq_set_hpf_q(eq, v);
  else if (word == "hpf_mode") eq_set_hpf_mode(eq, value >= 0.5f);
  else if (word == "hpf_channel") eq.hpf_channel = eq_channel_code(value);
  else if (word == "lpf_freq") eq_set_lpf_freq(eq, v);
  else if (word == "lpf_gain") eq_set_lpf_gain(eq, v);
  else if (word == "lpf_q") eq_set_lpf_q(eq, v);
  else if (word == "lpf_mode") eq_set_lpf_mode(eq, value >= 0.5f);
  else if (word == "lpf_channel") eq.lpf_channel = eq_channel_code(value);
  else if (word.starts_with("band_")) return set_band_word(eq, word.substr(5), value);
  else return false;
  return true;
}

}  // namespace quiravo::fx::eq_parametric
