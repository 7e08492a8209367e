// Three-band tone control (low / mid / high around 200 Hz and 4 kHz) used by the
// filter stage and as the reverb's tail tone. Each band's position 0..1 maps to
// a gain 1 + (2v - 1)^3 (silence, unity at 0.5, x2 at 1) applied after two
// complementary splits in series, so a band at 1 rises by up to about 12 dB.
// Positions glide over 15 ms. Owned by its unit; real-time safe.
#pragma once

#include <array>
#include <span>
#include <string_view>

#include "quiravo-fx/src/smoothed_param.h"

namespace quiravo::fx::eq3 {

// Second-order low-pass split, transposed direct form II, state per channel.
struct Split {
  double b0 = 0.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
  std::array<double, 2> z1{}, z2{};
};

struct Eq3 {
  Split low_split;   // 4000 Hz
  Split bass_split;  // 200 Hz
  double treble_pole = 0.0;
  double bass_pole = 0.0;
  std::array<double, 2> treble_state{};
  std::array<double, 2> bass_state{};
  float sample_rate = 48000.0f;
  float lo = 0.5f, mid = 0.5f, hi = 0.5f;
  smoothed_param::SmoothedParam lo_gain, mid_gain, hi_gain;

  Eq3() noexcept;
};

// Re-times the unit: gains snap to the requested positions, states clear, the
// splits are redesigned. Rates at or below 8 kHz put the 4 kHz split at 0.45 x sr.
void eq3_set_sample_rate(Eq3& eq, float sr) noexcept;

// Processes an interleaved stereo block in place (nothing happens to the samples
// below one frame, though the requested positions are still taken as targets).
void eq3_process(Eq3& eq, std::span<float> samples) noexcept;

// "lo", "mid", "hi": clamped to 0..1; non-finite values are ignored.
// Returns false for an unknown word.
bool eq3_set_param(Eq3& eq, std::string_view word, float value) noexcept;

}  // namespace quiravo::fx::eq3
