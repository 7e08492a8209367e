// The two sweepable filters of the filter stage: "xhighpass" (a 12 dB/octave
// high-pass from 20 Hz up) and "ylowpass" (a 24 dB/octave low-pass from 20 kHz
// down). A position 0..1 maps to 20 x 1000^freq Hz. Owned by the filter stage;
// redesigns take effect at the next block without clearing state.
#pragma once

#include <array>
#include <span>

#include "quiravo-fx/src/biquad.h"

namespace quiravo::fx::sweep_filters {

struct XHighpass {
  // All eight hold the same design; sections 0 (left) and 1 (right) are run.
  std::array<biquad::Biquad, 8> sections{};
  float sample_rate = 48000.0f;
  float freq = 0.0f;

  XHighpass() noexcept;
};

struct YLowpass {
  // Sections 0/1 (left/right) at the resonance q, 2/3 Butterworth.
  std::array<biquad::Biquad, 4> sections{};
  double q = 1.0;
  float sample_rate = 48000.0f;
  float freq = 0.5f;

  YLowpass() noexcept;
};

// Cutoff for a position at a rate, before the design limits (20 x 1000^freq,
// at most 0.45 x sr; a NaN operand is ignored by the minimum).
double sweep_cutoff(float freq, float sample_rate) noexcept;

// Rewrites the coefficients for the unit's present position and rate; invalid
// rates or cutoffs, and designs with non-finite coefficients, keep the old ones.
void xhighpass_update(XHighpass& unit) noexcept;
void ylowpass_update(YLowpass& unit) noexcept;

// Host re-timing: store the rate, clear every section's state, redesign.
void xhighpass_set_sample_rate(XHighpass& unit, float sr) noexcept;
void ylowpass_set_sample_rate(YLowpass& unit, float sr) noexcept;

// Block processes; each skips itself at its open end (x: freq <= 0.001,
// y: freq >= 0.999).
void xhighpass_process(XHighpass& unit, std::span<float> samples) noexcept;
void ylowpass_process(YLowpass& unit, std::span<float> samples) noexcept;

}  // namespace quiravo::fx::sweep_filters
