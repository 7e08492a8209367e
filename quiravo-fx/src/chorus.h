// Stage 5 of the instrument chain (and a unit of the synth's effects): a dense,
// slowly moving chorus ensemble of eighteen modulated delay lines (per side three
// input, three middle and three output lines joined by a 3x3 mixing rule), tapped
// at positions nine phase-shifted sines sweep through a ring whose length
// "buffer" sets, with crosswise feedback between the sides. The network runs at
// a rate "derez" lowers; frames between runs are rebuilt by quadratic
// interpolation. Owned by its chain under the effects host's lock. The lines are
// allocated when the unit is built; processing allocates nothing.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "quiravo-fx/src/constants.h"

namespace quiravo::fx::chorus {

struct ChorusLine {
  std::vector<double> buf;
  std::int32_t write_index = 1;
};

struct SoftClip {
  double last = 0.0;
  bool positive = false;
  bool negative = false;
};

using StereoD = std::array<double, 2>;  // left, right

// A value moving across a block from `previous` to `current`.
struct Glide {
  double previous, current;
};

// Everything a reset returns to its construction value, the lines' contents
// aside.
struct ChorusState {
  std::array<double, 6> feedback{};  // into A0, A1, A2, D0, D1, D2
  StereoD fed_back_magnitude{};      // X' and Y' of the previous run
  std::array<StereoD, 3> history{};  // shaped outputs h0 (newest), h1, h2
  StereoD previous_input{};
  StereoD input_sum{};
  StereoD input_sum_last_run{};
  StereoD previous_output_term{};
  double tick_counter = 1.0;
  double lfo_phase = 0.0;
  double lfo_rate_factor = 0.4294967295;
  double depth_smoothed = 0.0;
  Glide derez_rate{0.5, 0.5};
  Glide output_gain{1.0, 1.0};  // both gains start from 1 toward the controls
  Glide wet_gain{1.0, 1.0};
  std::array<SoftClip, 2> clip{};
  std::int32_t line_len = kChorusStartLen;
};

struct Chorus : ChorusState {
  std::array<ChorusLine, kChorusLines> lines;  // A0-2, B0-2, C0-2 (left), D0-2, E0-2, F0-2 (right)
  double dry_wet = 0.2;
  double speed = 0.0;
  double rando = 1.0;
  double depth = 1.0;
  double regen = 0.0;
  double derez = 0.5;
  double buffer = 0.0;
  double output = 1.0;
  float sample_rate = 48000.0f;

  explicit Chorus(float sample_rate = 48000.0f);  // allocates the lines
};

// Back to the construction state for the rate, keeping the eight controls.
void chorus_reset(Chorus& c, float sample_rate) noexcept;

// Processes an interleaved stereo block in place; fewer than 2 values: nothing.
void chorus_process(Chorus& c, std::span<float> samples) noexcept;

// Module "chorus": "speed", "rando", "depth", "derez", "buffer" (0..1), "regen"
// (0..0.5), "output" and "dry_wet" (0..1, moving the gain glides). Non-finite
// values are ignored. False for any other word.
bool chorus_set_param(Chorus& c, std::string_view word, float value) noexcept;

}  // namespace quiravo::fx::chorus
