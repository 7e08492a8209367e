// Stage 8 of the master section and the equaliser of the synthesizer's chain: a
// fixed chain of an HPF position (high-pass or low shelf), twelve peaking bands
// and an LPF position (low-pass or high shelf), run on mid and side. Each
// position filters both, mid only or side only. Coefficients change at once when
// a setting changes; finite settings are stored as given and limited only by the
// designs, so a value the design cannot use now is used again after a re-time.
// A setter never stores what no design takes: an infinity is stored as the end
// of the design's range it points past (for a frequency upwards, the largest
// double, designed at the top at every rate), NaN not at all.
// Owned by its chain; processing is real-time safe.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "quiravo-fx/src/biquad.h"

namespace quiravo::fx::eq_parametric {

inline constexpr std::size_t kBands = 12;

// The same design on two sections: mid, then side.
struct SectionPair {
  biquad::Biquad mid;
  biquad::Biquad side;
};

struct BandParams {
  double freq = 1000.0;
  double gain = 0.0;
  double q = 1.0;
};

struct ParametricEq {
  std::array<SectionPair, kBands> bands{};
  std::array<BandParams, kBands> band_params{};
  std::array<std::uint8_t, kBands> band_channels{};
  SectionPair hpf{};
  SectionPair lpf{};
  double hpf_freq = 20.0, lpf_freq = 20000.0;
  double hpf_q = 0.707, lpf_q = 0.707;
  double hpf_gain = 0.0, lpf_gain = 0.0;
  float sample_rate = 48000.0f;
  bool hpf_mode = false;  // false: high-pass; true: low shelf
  bool lpf_mode = false;  // false: low-pass; true: high shelf
  std::uint8_t hpf_channel = 0;
  std::uint8_t lpf_channel = 0;

  // Defaults (bands at 200, 1000, 5000 Hz, the rest at 1000 Hz, all flat),
  // designed for the rate: transparent.
  explicit ParametricEq(float sample_rate = 48000.0f) noexcept;
};

// Designs every section from the stored settings.
void parametric_eq_redesign(ParametricEq& eq) noexcept;

// Re-time: states cleared, every section redesigned for the rate.
void parametric_eq_set_sample_rate(ParametricEq& eq, float sample_rate) noexcept;

void eq_set_hpf_freq(ParametricEq& eq, double v) noexcept;
void eq_set_hpf_gain(ParametricEq& eq, double v) noexcept;
void eq_set_hpf_q(ParametricEq& eq, double v) noexcept;
void eq_set_hpf_mode(ParametricEq& eq, bool shelf) noexcept;
void eq_set_lpf_freq(ParametricEq& eq, double v) noexcept;
void eq_set_lpf_gain(ParametricEq& eq, double v) noexcept;
void eq_set_lpf_q(ParametricEq& eq, double v) noexcept;
void eq_set_lpf_mode(ParametricEq& eq, bool shelf) noexcept;
// index < kBands (callers check).
void eq_set_band(ParametricEq& eq, std::size_t index, double freq, double gain, double q) noexcept;

// The channel code of a command value: 0 below 0.5, 1 from 0.5, 2 from 1.5.
std::uint8_t eq_channel_code(float v) noexcept;

// Filters an interleaved stereo block in place; an odd last value is untouched.
void parametric_eq_process(ParametricEq& eq, std::span<float> samples) noexcept;

// Module "eq_parametric": "hpf_freq", "hpf_gain", "hpf_q", "hpf_mode",
// "hpf_channel", the same for "lpf_", and "band_<i>_freq" / "_gain" / "_q" /
// "_channel" for i up to 11 (a leading "+" accepted). Returns false for words it
// does not own; a band word with a bad index is owned but changes nothing.
bool parametric_eq_set_param(ParametricEq& eq, std::string_view word, float value) noexcept;

}  // namespace quiravo::fx::eq_parametric
