// Stage 11 of the master section: the mastering stage, one of two types chosen
// by command. "tapehack2" is a tape-style saturator (drive, output level) with
// rate-dependent box averages around a polynomial curve; it reports clipping,
// and the synthesizer's chain uses it as its tape stage. "mastering2" narrows
// the low side signal, weights four bands, holds a soft ceiling at 0.9549 and
// limits the slew ("glue"). Switching the type rebuilds the stage with that
// type's defaults, in place. Owned by its chain; processing is real-time safe.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <variant>

#include "quiravo-fx/src/biquad.h"
#include "quiravo-fx/src/smoothed_param.h"

namespace quiravo::fx::mastering {

// Box-average rings of one side of the saturator, longest first.
struct AverageRings {
  std::array<double, 32> r32{};
  std::array<double, 16> r16{};
  std::array<double, 8> r8{};
  std::array<double, 4> r4{};
  std::array<double, 2> r2{};
};

struct Tapehack2Channel {
  AverageRings pre, post;
  double prev_avg = 0.0;
};

struct Tapehack2State {
  std::array<Tapehack2Channel, 2> channels{};
  std::uint64_t frame_counter = 0;
  // Set in a block where the saturator or the output was driven past its limit;
  // the master section reads and clears it.
  bool clipped = false;
};

struct Mastering2State {
  std::array<biquad::Biquad, 2> high_split{}, low_split{}, sub_split{};
  double rate_ratio = 48000.0 / 44100.0;
  std::array<double, 2> side_lp1{};
  double side_lp2 = 0.0;
  std::array<double, 2> slew{};
  std::array<double, 2> prev_out{};
  float sample_rate = 48000.0f;
  float sidepass = 0.5f;
  float glue = 1.0f;
  float scope = 0.65f;
  float skronk = 1.0f;
  float girth = 0.6f;
  float m2_drive = 1.0f;
  smoothed_param::SmoothedParam m2_drive_smooth;
  bool side_toggle = false;
};

enum class MasteringKind : std::uint8_t { Tapehack2, Mastering2 };

struct MasteringStage {
  std::variant<Tapehack2State, Mastering2State> state;  // the live type's
  float sample_rate = 48000.0f;
  float drive = 0.1f;
  float output = 1.0f;
  smoothed_param::SmoothedParam drive_smooth;
  smoothed_param::SmoothedParam output_smooth;

  explicit MasteringStage(float sample_rate = 48000.0f) noexcept;  // tapehack2
};

MasteringKind mastering_kind(const MasteringStage& m) noexcept;

// "tapehack2" or "mastering2" rebuild the stage for that type at the live rate
// (also when it is already live); other names change nothing and return false.
bool mastering_set_type(MasteringStage& m, std::string_view name) noexcept;

void mastering_set_drive(MasteringStage& m, float v) noexcept;
void mastering_set_output(MasteringStage& m, float v) noexcept;
void mastering_set_sample_rate(MasteringStage& m, float sample_rate) noexcept;
void mastering2_design_filters(Mastering2State& s) noexcept;

void tapehack2_process(MasteringStage& m, std::span<float> samples) noexcept;
void mastering2_process(MasteringStage& m, std::span<float> samples) noexcept;

// Runs the live type. Returns whether tapehack2 clipped in this block (its flag
// is read and cleared); mastering2 never reports clipping.
bool mastering_process(MasteringStage& m, std::span<float> samples) noexcept;

// Module "limiter": "type_tapehack2", "type_mastering2", "drive" and "output"
// (tapehack2), "glue", "girth", "scope", "skronk", "sidepass", "m2_drive"
// (mastering2). A word of the type that is not live is ignored. Returns false
// for other words.
bool mastering_set_param(MasteringStage& m, std::string_view word, float value) noexcept;

}  // namespace quiravo::fx::mastering
