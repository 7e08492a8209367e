/*
 * Designs second-order sections and runs them over interleaved stereo. Each Q-based design
 * validates and clamps its inputs in prepare, builds raw coefficients, and divides them by a0 in
 * normalise. It then writes them through assign_if_finite, which touches neither the filter state
 * nor, on any non-finite value, the old coefficients. The alpha-divisor designs skip prepare and
 * return their coefficients unchecked.
 */
#include "quiravo-fx/src/biquad.h"

#include <algorithm>
#include <cmath>

#include "quiravo-fx/src/constants.h"

namespace quiravo::fx::biquad {

namespace {

struct Prepared {
  double s, c, alpha, a;
};

// Steps 1-3 shared by every design: validation, limits, the angle and alpha.
bool prepare(double sr, double freq, double gain_db, double q, Prepared& out) noexcept {
  if (!valid_rate(sr)) return false;
  if (!std::isfinite(freq) || !std::isfinite(q) || !std::isfinite(gain_db)) return false;
  const double f = std::clamp(freq, kMinDesignFreq, max_design_freq(sr));
  const double qq = std::clamp(q, kMinQ, kMaxQ);
  const double g = std::clamp(gain_db, -kMaxDesignGainDb, kMaxDesignGainDb);
  const double w = kTwoPi * f / sr;
  out.s = std::sin(w);
  out.c = std::cos(w);
  out.alpha = out.s / (2.0 * qq);
  // A is the square root of the linear gain: 6 dB gives A = 1.4125, and a peak design reaches A
  // squared, about 2, at its centre. 0 dB gives A = 1, which makes the peak numerator equal its
  // denominator so the signal passes unchanged.
  out.a = std::pow(10.0, g / 40.0);
  return true;
}

// Raw coefficients over a0, in the order b0, b1, b2, a0, a1, a2.
Coefficients normalise(double b0, double b1, double b2, double a0, double a1, double a2) noexcept {
  // a0 is divided out and dropped, so Coefficients has no a0 and step never uses one.
  return {b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0};
}

// The low-pass and high-pass rows of the cookbook for cos w and alpha; the
// Q-based designs and the alpha-divisor ones differ only in how alpha is made.
Coefficients lowpass_shape(double c, double alpha) noexcept {
  // k = 1 - cos w makes the gain at DC exactly 1: at z = 1 the numerator sums to 2k and the
  // denominator to 2 - 2c, which is also 2k.
  const double k = 1.0 - c;
  return normalise(k / 2.0, k, k / 2.0, 1.0 + alpha, -2.0 * c, 1.0 - alpha);
}

Coefficients highpass_shape(double c, double alpha) noexcept {
  // At Nyquist (z = -1) both numerator and denominator come to 2 + 2c, so the high-pass gain there
  // is 1.
  const double k = 1.0 + c;
  return normalise(k / 2.0, -k, k / 2.0, 1.0 + alpha, -2.0 * c, 1.0 - alpha);
}

bool all_finite(const Coefficients& c) noexcept {
  return std::isfinite(c.b0) && std::isfinite(c.b1) && std::isfinite(c.b2) && std::isfinite(c.a1) &&
         std::isfinite(c.a2);
}

}  // namespace

bool valid_rate(double sr) noexcept { return std::isfinite(sr) && sr > 0.0; }

// Never below 1, so even a tiny rate yields a positive upper limit.
double max_design_freq(double sr) noexcept { return std::max(kMaxFreqFraction * sr, 1.0); }

bool assign_if_finite(Biquad& section, const Coefficients& c) noexcept {
  // Checked before any write, so a failed design leaves all five coefficients as they were. z1 and
  // z2 are never touched, so a running filter keeps its state.
  if (!all_finite(c)) return false;
  section.b0 = c.b0;
  section.b1 = c.b1;
  section.b2 = c.b2;
  section.a1 = c.a1;
  section.a2 = c.a2;
  return true;
}

bool biquad_design_lowpass(Biquad& section, double sr, double freq, double q) noexcept {
  Prepared p{};
  if (!prepare(sr, freq, 0.0, q, p)) return false;
  return assign_if_finite(section, lowpass_shape(p.c, p.alpha));
}

bool biquad_design_highpass(Biquad& section, double sr, double freq, double q) noexcept {
  Prepared p{};
  if (!prepare(sr, freq, 0.0, q, p)) return false;
  return assign_if_finite(section, highpass_shape(p.c, p.alpha));
}

bool biquad_design_low_shelf(Biquad& section, double sr, double freq, double gain_db, double q) noexcept {
  Prepared p{};
  if (!prepare(sr, freq, gain_db, q, p)) return false;
  const double a = p.a, c = p.c;
  // ra is the 2 sqrt(A) alpha term that both shelf numerators and denominators add or subtract.
  const double ra = 2.0 * std::sqrt(a) * p.alpha;
  return assign_if_finite(section, normalise(a * ((a + 1) - (a - 1) * c + ra), 2 * a * ((a - 1) - (a + 1) * c),
                                             a * ((a + 1) - (a - 1) * c - ra), (a + 1) + (a - 1) * c + ra,
                                             -2 * ((a - 1) + (a + 1) * c), (a + 1) + (a - 1) * c - ra));
}

bool biquad_design_high_shelf(Biquad& section, double sr, double freq, double gain_db, double q) noexcept {
  Prepared p{};
  if (!prepare(sr, freq, gain_db, q, p)) return false;
  const double a = p.a, c = p.c;
  const double ra = 2.0 * std::sqrt(a) * p.alpha;
  return assign_if_finite(section, normalise(a * ((a + 1) + (a - 1) * c + ra), -2 * a * ((a - 1) + (a + 1) * c),
                                             a * ((a + 1) + (a - 1) * c - ra), (a + 1) - (a - 1) * c + ra,
                                             2 * ((a - 1) - (a + 1) * c), (a + 1) - (a - 1) * c - ra));
}

bool biquad_design_peak(Biquad& section, double sr, double freq, double gain_db, double q) noexcept {
  Prepared p{};
  if (!prepare(sr, freq, gain_db, q, p)) return false;
  return assign_if_finite(section, normalise(1 + p.alpha * p.a, -2 * p.c, 1 - p.alpha * p.a, 1 + p.alpha / p.a,
                                             -2 * p.c, 1 - p.alpha / p.a));
}

Coefficients highpass_by_alpha(double sr, double freq, double alpha_div) noexcept {
  // No validation or clamping here: a zero rate or an alpha_div of 0 gives non-finite values,
  // which only assign_if_finite keeps out of a section.
  const double w = kTwoPi * freq / sr;
  return highpass_shape(std::cos(w), std::sin(w) / alpha_div);
}

Coefficients lowpass_by_alpha(double sr, double freq, double alpha_div) noexcept {
  const double w = kTwoPi * freq / sr;
  return lowpass_shape(std::cos(w), std::sin(w) / alpha_div);
}

void process_stereo(Biquad& left, Biquad& right, std::span<float> samples) noexcept {
  // Clearing the low bit rounds down to whole frames: 5 values give n = 4, so the fifth stays as
  // it was.
  const std::size_t n = samples.size() & ~std::size_t{1};
  for (std::size_t i = 0; i < n; i += 2) {
    samples[i] = static_cast<float>(left.step(samples[i]));
    samples[i + 1] = static_cast<float>(right.step(samples[i + 1]));
  }
}

}  // namespace quiravo::fx::biquad
