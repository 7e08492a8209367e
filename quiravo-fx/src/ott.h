// Stage 9 of the master section and a unit of the synthesizer's chain: a
// three-band upward and downward compressor. Fourth-order phase-compensated
// crossovers split the block into low, mid and high; each band runs a detector
// with attack, release, an optional transient boost, a peak gate below -70 dB
// and one shared depth; the bands are summed with smoothed gains and a soft
// clipper. Crossover changes glide geometrically over 100 ms in steps of 16
// frames (they jump until the first block). Owned by its chain; processing is
// real-time safe.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "quiravo-fx/src/smoothed_param.h"

namespace quiravo::fx::ott {

// One trapezoidal two-pole state-variable filter for left and right.
struct SvfSection {
  std::array<double, 2> ic1{}, ic2{};
  double g1 = 0.0, g2 = 0.0, g3 = 0.0;
};

struct Glide {
  double current = 0.0;
  double target = 0.0;
  double ratio = 1.0;
  std::uint32_t steps_left = 0;
};

struct OttBand {
  float attack_ms = 9.0f;
  float release_ms = 31.0f;
  float release_scale = 1.0f;
  float comp_threshold = -33.8f;
  float comp_ratio = 1000.0f;
  float lift_range = -40.8f;
  float lift_ratio = 4.0f;
  float attack_coeff = 0.0f;
  float release_coeff = 0.0f;
  float fast_power = 0.0f;
  float env_power = 0.0f;
  float transient_coeff = 0.0f;
  float transient_power = 0.0f;
  float peak_amp_coeff = 0.0f;
  float peak_amp = 0.0f;
  float lift_release_coeff = 0.0f;
  float lift_db = 0.0f;
  float peak_release_coeff = 0.0f;
  float peak_db = -100.0f;
  float comp_meter = 0.0f;  // last frame's downward change (dB, 0 or below)
  float lift_meter = 0.0f;  // last frame's upward gain (dB)
  smoothed_param::SmoothedParam band_drive, band_makeup, comp_depth, lift_depth, depth;
  bool transient_detect = false;
};

inline constexpr std::size_t kOttControlFrames = 64;

struct Ott {
  std::array<SvfSection, 7> xover{};
  Glide low_mid{88.0, 88.0, 1.0, 0};
  Glide mid_high{2500.0, 2500.0, 1.0, 0};
  double low_mid_freq = 88.0;
  double mid_high_freq = 2500.0;
  std::uint64_t control_countdown = 16;
  float sample_rate = 48000.0f;
  std::array<OttBand, 3> bands{};
  smoothed_param::SmoothedParam lo_gain, mid_gain, hi_gain;
  bool xover_snap = true;
  std::array<std::array<float, 2 * kOttControlFrames>, 3> band_buf{};

  // The master section's defaults at the rate, crossovers designed.
  explicit Ott(float sample_rate = 48000.0f) noexcept;
};

void ott_set_depth(Ott& o, float v) noexcept;
void ott_set_comp_depth(Ott& o, float v) noexcept;
void ott_set_lift_depth(Ott& o, float v) noexcept;
void ott_set_lo_gain(Ott& o, float db) noexcept;
void ott_set_mid_gain(Ott& o, float db) noexcept;
void ott_set_hi_gain(Ott& o, float db) noexcept;
void ott_set_low_mid_freq(Ott& o, double hz) noexcept;
void ott_set_mid_high_freq(Ott& o, double hz) noexcept;
void ott_ramp_crossovers(Ott& o) noexcept;
void ott_design_crossovers(Ott& o) noexcept;

// Re-time: states and detectors cleared, every coefficient recomputed, ramps
// snapped, glides ended, crossovers designed; settings stay.
void ott_set_sample_rate(Ott& o, float sample_rate) noexcept;

// Clears the crossover states and every band's detectors and meters (peak level
// back to -100 dB); settings, coefficients, glides and ramps stay.
void ott_clear_state(Ott& o) noexcept;

// The output clipper: unchanged up to 1, then towards 1.25.
float ott_soft_clip(float x) noexcept;

void ott_process(Ott& o, std::span<float> samples) noexcept;

// Module "ott": "depth", "comp_depth", "lift_depth", "lo_gain", "mid_gain",
// "hi_gain", "comp_ratio", "lift_ratio", "comp_threshold", "lift_range",
// "low_mid_freq", "mid_high_freq". Returns false for other words.
bool ott_set_param(Ott& o, std::string_view word, float value) noexcept;

}  // namespace quiravo::fx::ott
