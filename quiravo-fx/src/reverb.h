// The algorithmic reverb engine of the reverb slot: two cross-coupled networks
// (bank A left, bank B right) of five stages of five delay lines each, mixed by
// a scaled 5x5 Householder reflection between stages, with a golden-ratio
// all-pass and a randomly wandering fractional delay in the last stage,
// saturating cross feedback and a nonlinear input chain that adds a long echo of
// the input. The network ticks at about 24 kHz whatever the rate; output frames
// between ticks are interpolated.
// Owned by the reverb slot under the effects host's lock. Its buffers are
// allocated when it is built; processing allocates nothing. With silent input
// from a reset it stays exactly silent.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "quiravo-fx/src/constants.h"

namespace quiravo::fx::reverb {

// A delay line of d ticks in a ring of d + 1 used slots.
struct TickLine {
  std::vector<double> buf;
  std::size_t pos = 1;
  std::size_t delay = 0;
};

struct Echo {
  std::vector<double> buf;
  std::size_t pos = 1;
};

using StereoD = std::array<double, 2>;

// Everything a reset returns to its construction value, besides the lines and
// echoes (cleared in place) and regen (kept).
struct AlgoReverbState {
  std::array<double, 6> drive{};          // input chain: three states per channel
  std::array<double, 10> feedback{};      // five into bank A, five into bank B
  std::array<double, 10> feedback_raw{};  // saturated values of the previous tick
  std::array<double, 10> sat_state{};
  double lfo_phase_a = 0.0;
  double lfo_phase_b = 0.7853981633974483;  // pi / 4
  double allpass_out_a = 0.0, allpass_prev_a = 0.0;
  double allpass_out_b = 0.0, allpass_prev_b = 0.0;
  std::array<StereoD, 3> out_hist{};  // o0 (newest), o1, o2
  StereoD in_prev{};
  StereoD in_integral{};
  StereoD in_snapshot{};
  double tick_phase = 1.0;
  std::uint32_t seed_a = 1000003;
  std::uint32_t seed_b = 1000033;
};

struct AlgoReverb : AlgoReverbState {
  std::array<TickLine, 2 * kReverbBankLines> lines;  // 0-24 bank A, 25-49 bank B
  Echo echo_l, echo_r;
  double regen = 0.0;
  float sample_rate = 48000.0f;

  explicit AlgoReverb(float sample_rate = 48000.0f);  // allocates the lines
};

// The network's tick increment per frame for a rate (1 at 44.1 and 48 kHz, 0.5
// at 88.2 and 96 kHz, 0.25 at 176.4 and 192 kHz).
double algo_tick_step(float sample_rate) noexcept;

// Lines, echoes and every state cleared for the rate; regen keeps its value.
void algo_reverb_reset(AlgoReverb& r, float sample_rate) noexcept;

// Turns an interleaved stereo block into the wet signal in place.
void algo_reverb_process(AlgoReverb& r, std::span<float> samples) noexcept;

}  // namespace quiravo::fx::reverb
