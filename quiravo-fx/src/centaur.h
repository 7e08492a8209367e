// Stage 2 of the instrument chain: an overdrive mixing a tanh-driven path with a
// low-passed clean copy that fades out as the drive rises, brightened by a fixed
// shelf, level-compensated by the same control and DC-blocked on both sides.
// Only "gain" moves (0.1..1, gliding over 15 ms); the filters are fixed.
// Owned by the effects host, under its lock. The two work copies are sized when
// the unit is built; longer blocks run in pieces. Real-time safe.
#pragma once

#include <array>
#include <span>
#include <string_view>
#include <vector>

#include "quiravo-fx/src/biquad.h"
#include "quiravo-fx/src/smoothed_param.h"

namespace quiravo::fx::centaur {

using Pair = std::array<biquad::Biquad, 2>;  // left, right

struct Centaur {
  float centaur_gain = 0.1f;  // the lightest drive until the page sets one
  smoothed_param::SmoothedParam centaur_gain_smooth;
  Pair input_highpass{};   // 1.5 Hz
  Pair clean_low{};        // 106 Hz low-pass
  Pair clean_mid{};        // 495 Hz low-pass
  Pair presence_shelf{};   // 408 Hz, +5.4 dB
  Pair output_highpass{};  // 1.5 Hz
  std::vector<float> clean_low_buffer;
  std::vector<float> clean_mid_buffer;
  float chain_sample_rate = 48000.0f;

  Centaur();  // allocates the work copies; built for 48000 Hz
};

// Designs the ten fixed sections for chain_sample_rate; states untouched.
void fx_chain_design_fixed_filters(Centaur& c) noexcept;

// Host re-timing and the chain's recovery: rate stored, gain snapped with the new
// ramp length, filter states cleared, filters designed.
void centaur_set_sample_rate(Centaur& c, float sr) noexcept;

void centaur_process(Centaur& c, std::span<float> samples) noexcept;

// "gain": clamped to 0.1..1 (non-finite ignored). False for any other word.
bool centaur_set_param(Centaur& c, std::string_view word, float value) noexcept;

// The level compensation for a drive g: (0.4 - 0.1 gn) x 10^((-3.5 gn - 2) / 20),
// gn = (g - 0.1) / 0.9.
double centaur_compensation(double g) noexcept;

}  // namespace quiravo::fx::centaur
