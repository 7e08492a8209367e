// Stage 6 of the instrument chain (and a unit of the synth's effects): a tape
// echo. Each channel has a circular tape of 88200 positions passing a write head
// at a speed set by "time", with a wobble that follows the input's loudness, a
// band-pass in the feedback path and one on the way out. Ping-pong feeds the mono
// sum into the left tape and lets the echoes alternate. At 88.2 kHz and above the
// tape steps every 2, 3 or 4 frames and the frames between are interpolated.
// Owned by its chain, under the effects host's lock. The tapes are allocated
// when the unit is built; processing allocates nothing and always finishes in
// bounded time (a non-finite input reaches the tape as silence).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "quiravo-fx/src/smoothed_param.h"

namespace quiravo::fx::delay {

// Band-pass section without a b1 term (b2 = -b0).
struct BandPass {
  double b0 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
  double z1 = 0.0, z2 = 0.0;
};

struct TapeLine {
  std::vector<double> tape;
  double tape_pos = 0.0;
  double sweep = 0.0;
  double last_written = 0.0;
  BandPass regeneration;
  BandPass output;
  // Slots 0..4: values played between tape steps; 5..7: averaging stage inputs.
  std::array<double, 10> refs{};
};

struct Delay {
  TapeLine left, right;
  smoothed_param::SmoothedParam dry_wet_smooth;
  std::uint64_t cycle = 0;
  std::uint64_t cycle_end = 1;
  float sample_rate = 48000.0f;
  float time = 0.67f;
  float feedback = 0.5f;
  float dry_wet = 0.2f;
  float tone = 0.36f;
  float resonance = 0.5f;
  float flutter = 0.7f;
  bool ping_pong = false;

  Delay();  // allocates both tapes; built for 48000 Hz
};

// Steps the tape every cycle_end frames: clamp(floor(rate / 44100), 1, 4).
std::uint64_t delay_cycle_end(float sample_rate) noexcept;

// Re-timing, return from bypass and the chain's recovery: tapes and every state
// cleared, the mix snapped to its setting with the rate's ramp length.
void delay_reset(Delay& d, float sample_rate) noexcept;

// Processes an interleaved stereo block in place; fewer than 2 values: nothing.
void delay_process(Delay& d, std::span<float> samples) noexcept;

// Module "delay": "time", "feedback", "dry_wet" (clamped to 0..1) and
// "ping_pong" (on above 0.5). Non-finite values are ignored. False for any other
// word. Tone, resonance and flutter are set directly by owners that need them;
// each block reads them held to 0..1 (NaN as 0).
bool delay_set_param(Delay& d, std::string_view word, float value) noexcept;

}  // namespace quiravo::fx::delay
