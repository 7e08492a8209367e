// One second-order filter section in transposed direct form II, in double
// precision, and its cookbook designs. A section is a plain value owned by the
// unit that runs it; designing writes only the coefficients and clearing only the
// state, so a filter can be redesigned while it runs without a click.
// Any thread that owns the section; processing is real-time safe.
#pragma once

#include <span>

namespace quiravo::fx::biquad {

struct Biquad {
  double b0 = 1.0, b1 = 0.0, b2 = 0.0;
  double a1 = 0.0, a2 = 0.0;
  double z1 = 0.0, z2 = 0.0;

  double step(double x) noexcept {
    const double y = b0 * x + z1;
    z1 = z2 + b1 * x - a1 * y;
    z2 = b2 * x - a2 * y;
    return y;
  }
  void clear() noexcept { z1 = z2 = 0.0; }
};

// Normalised coefficients (divided by a0) without state.
struct Coefficients {
  double b0, b1, b2, a1, a2;
};

// Writes the five coefficients when every one is finite; otherwise the section
// keeps its old ones (a design never leaves a section half-written).
bool assign_if_finite(Biquad& section, const Coefficients& c) noexcept;

// The cookbook shapes for one section. Invalid input (rate not positive and finite,
// non-finite frequency, Q or gain) leaves the section as it was. Frequencies are
// limited to 1 Hz .. 0.45 x rate, Q to 0.1 .. 20, gains to +-24 dB.
// Each returns whether the section was written.
bool biquad_design_lowpass(Biquad& section, double sr, double freq, double q) noexcept;
bool biquad_design_highpass(Biquad& section, double sr, double freq, double q) noexcept;
bool biquad_design_low_shelf(Biquad& section, double sr, double freq, double gain_db, double q) noexcept;
bool biquad_design_high_shelf(Biquad& section, double sr, double freq, double gain_db, double q) noexcept;
bool biquad_design_peak(Biquad& section, double sr, double freq, double gain_db, double q) noexcept;

// Second-order high-pass or low-pass with a caller-given alpha divisor
// (alpha = sin w / alpha_div), used by units whose fixed filters are specified by
// that divisor rather than by Q. No frequency limits are applied here.
Coefficients highpass_by_alpha(double sr, double freq, double alpha_div) noexcept;
Coefficients lowpass_by_alpha(double sr, double freq, double alpha_div) noexcept;

// Largest design frequency for a rate: max(0.45 x sr, 1).
double max_design_freq(double sr) noexcept;
bool valid_rate(double sr) noexcept;

// Runs left and right sections over an interleaved stereo buffer in place; an odd
// trailing value is left untouched.
void process_stereo(Biquad& left, Biquad& right, std::span<float> samples) noexcept;

}  // namespace quiravo::fx::biquad
