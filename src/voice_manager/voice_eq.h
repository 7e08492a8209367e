// The filters of a sampled voice: the darkening low-pass cascade and the bank
// of resonance-cutting bands that deepen with every loop cycle (the loop EQ),
// and the brightness high shelf set at note start. Designs run at note start
// and at loop wraps; the per-frame processing is allocation-free and runs on
// the audio thread.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

namespace quiravo::voice_manager {

inline constexpr std::size_t kMaxDarkenStages = 8;
inline constexpr std::size_t kMaxEqBands = 6;

// A cascade of one-pole low-passes, stereo.
struct DarkenCascade {
  std::array<std::array<float, 2>, kMaxDarkenStages> states{};
  std::uint64_t stages = 0;
  float coef = 1.0f;
  std::uint64_t mode = 0;  // the voice's loop filter mode when this cascade was current
  // Design record.
  bool designed = false;
  std::uint64_t designed_stages = 0;
  float designed_cutoff = 0.0f;

  float process(std::size_t channel, float in);
  // Both channels at once (the same arithmetic as two process calls).
  void process_pair(float& left, float& right);
  void reset_states() { states = {}; }
};

// A band-pass with a 0 dB peak (b1 = 0) whose output is subtracted in part:
// the band cuts by its gain.
struct EqBand {
  double b0 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
  std::array<double, 2> s1{}, s2{};
  double gain = 1.0;  // 1: band off
};

struct EqBank {
  bool on = false;
  std::uint64_t band_count = 0;
  std::array<EqBand, kMaxEqBands> bands;

  double process(std::size_t channel, double x);
  // Both channels at once (the same arithmetic as two process calls).
  void process_pair(float& left, float& right);
};

// Per frame on the audio thread, so defined here to be inlined.
inline void DarkenCascade::process_pair(float& left, float& right) {
  const std::uint64_t n = std::min<std::uint64_t>(stages, kMaxDarkenStages);
  float l = left, r = right;
  for (std::uint64_t k = 0; k < n; ++k) {
    float& sl = states[k][0];
    float& sr = states[k][1];
    sl += (l - sl) * coef;
    sr += (r - sr) * coef;
    l = sl;
    r = sr;
  }
  left = l;
  right = r;
}

inline void EqBank::process_pair(float& left, float& right) {
  const double xl = left, xr = right;
  double yl = xl, yr = xr;
  const std::uint64_t n = std::min<std::uint64_t>(band_count, kMaxEqBands);
  for (std::uint64_t i = 0; i < n; ++i) {
    EqBand& band = bands[i];
    if (!(band.gain < 1.0)) continue;
    const double bl = band.b0 * xl + band.s1[0];
    const double br = band.b0 * xr + band.s1[1];
    band.s1[0] = band.s2[0] - band.a1 * bl;
    band.s1[1] = band.s2[1] - band.a1 * br;
    band.s2[0] = band.b2 * xl - band.a2 * bl;
    band.s2[1] = band.b2 * xr - band.a2 * br;
    yl -= (1.0 - band.gain) * bl;
    yr -= (1.0 - band.gain) * br;
  }
  left = static_cast<float>(yl);
  right = static_cast<float>(yr);
}

// The darkening of a loop wrap: n = min(loops, 8) stages at sqrt(n / loops) x
// base cutoff, bounded by 0.45 x rate. The cascade restarts with zero states.
void design_darkening(DarkenCascade& cascade, std::uint32_t loop_count, float base_cutoff, float rate);

// The one-pole coefficient of a low-pass at `cutoff` Hz (1 = no filtering).
float darken_coefficient(float cutoff, float rate);

struct LoopEqSettings {
  std::uint64_t count = 0;  // bands to design, at most 6
  std::array<float, kMaxEqBands> freqs{};
  std::array<float, kMaxEqBands> db_per_loop{};
  float bandwidth = 0.0f;
};

// Designs the current bank at a loop wrap. `states_from` is the bank that was
// previous before this wrap; its states carry over when it was on.
void design_eq_bank(EqBank& bank, const EqBank& states_from, const LoopEqSettings& settings,
                    std::uint32_t loop_count, float rate);

// Transposed direct form II biquad, stereo, double precision.
struct ShelfFilter {
  double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
  std::array<double, 2> s1{}, s2{};

  double process(std::size_t channel, double x) {
    const double y = b0 * x + s1[channel];
    s1[channel] = s2[channel] + b1 * x - a1 * y;
    s2[channel] = b2 * x - a2 * y;
    return y;
  }
  void process_pair(float& left, float& right) {
    const double xl = left, xr = right;
    const double yl = b0 * xl + s1[0];
    const double yr = b0 * xr + s1[1];
    s1[0] = s2[0] + b1 * xl - a1 * yl;
    s1[1] = s2[1] + b1 * xr - a1 * yr;
    s2[0] = b2 * xl - a2 * yl;
    s2[1] = b2 * xr - a2 * yr;
    left = static_cast<float>(yl);
    right = static_cast<float>(yr);
  }
};

// RBJ high shelf at 2,000 Hz, slope 1, of `db` dB at `rate`.
ShelfFilter design_brightness_shelf(double db, double rate);

}  // namespace quiravo::voice_manager
