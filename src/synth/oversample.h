// One channel of the synth's distortion: the input raised by the drive, shaped
// by one of five styles and darkened by a tone low-pass, returned beside the
// input delayed by the same 20 samples so that the chain can blend dry and
// distorted sound without comb filtering. "hard", "fold" and "soft" are shaped
// at four times the rate between half-band interpolators and decimators;
// "crush" and "down" work at the rate itself. A style change crossfades old and
// new over 5 ms. Ticks allocate nothing and take no lock (audio thread).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "synth/synth_params.h"  // DistortionStyle

namespace quiravo::synth {

// The last N values, newest first, readable as one contiguous run: every value
// is stored twice, N apart.
template <std::size_t N>
struct HistoryRing {
  std::array<float, 2 * N> values{};
  std::size_t newest = 0;

  void push(float x) {
    newest = newest == 0 ? N - 1 : newest - 1;
    values[newest] = values[newest + N] = x;
  }
  // The value pushed `age` pushes ago (0: the newest), age < N.
  float operator[](std::size_t age) const { return values[newest + age]; }
  void clear() {
    values.fill(0.0f);
    newest = 0;
  }
};

// Half-band coefficients of a Kaiser-windowed design of odd span N and shape
// beta for the offsets 1, 3, ..., N (innermost first); each side sums to 0.25.
template <std::size_t Count>
std::array<float, Count> halfband_design(int span, double beta);

inline constexpr std::size_t kDistortionLatency = 20;

struct DistortionUnit {
  HistoryRing<18> interp_a;
  HistoryRing<6> interp_b;
  HistoryRing<8> decim_c;
  HistoryRing<5> decim_c_centre;
  HistoryRing<18> decim_d;
  HistoryRing<10> decim_d_centre;
  std::array<float, 9> coeff_a{}, coeff_d{};
  std::array<float, 3> coeff_b{};
  std::array<float, 4> coeff_c{};
  HistoryRing<kDistortionLatency> dry_delay;
  HistoryRing<kDistortionLatency> base_delay;
  float drive = 0.0f;  // 0..1
  float tone = 0.5f;   // 0..1
  float tone_state = 0.0f;
  float xfade_pos = 1.0f;  // the new style's weight
  float xfade_step = 0.0f;
  float crush_levels = 2048.0f;
  std::uint32_t hold_length = 1;
  std::int32_t hold_counter = 0;
  float held = 0.0f;
  float sample_rate = 48000.0f;
  float tone_coeff = 0.0f;
  DistortionStyle style = DistortionStyle::Soft;
  DistortionStyle prev_style = DistortionStyle::Soft;
  bool ran = false;
};

// Designs the filters and sets the resting values. Any thread (allocates nothing).
DistortionUnit distortion_unit_new(float sample_rate);
// One sample: (the input 20 ticks ago, the distorted sample). Audio thread.
std::pair<float, float> distortion_unit_tick(DistortionUnit& unit, float x);
// Forgets the tone state and the held value; the histories only when the unit ran.
void distortion_unit_clear(DistortionUnit& unit);
// A new style fades in over 5 ms while the old one fades out.
void distortion_unit_set_style(DistortionUnit& unit, DistortionStyle style);

// What the drive sets: the crush's levels (2048 at 0, 2 at 1) and the hold of
// "down" (1 to 32 samples).
float distortion_crush_levels(float drive);
std::uint32_t distortion_hold_length(float drive);
// The tone low-pass coefficient for a tone 0..1 at a rate.
float distortion_tone_coefficient(float tone, float sample_rate);

}  // namespace quiravo::synth
