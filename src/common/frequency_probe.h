// Frequency measurement: the strongest frequency of a Hann-windowed stretch of
// a signal, found by scanning single DFT bins (Goertzel) over a range. Used
// where a recording's pitch is checked against its note: the resource step
// that writes the shipped samples' tuning, and the tests of pitch shifting.
// For voices, a normalised autocorrelation over the expected period instead.
// Pure functions; any thread but the audio thread (slow for long stretches).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numbers>
#include <span>

namespace quiravo::frequency_probe {

inline double power_at(std::span<const float> x, double freq, double rate) {
  const double w = 2.0 * std::numbers::pi * freq / rate;
  const double coeff = 2.0 * std::cos(w);
  double s1 = 0.0, s2 = 0.0;
  const std::size_t n = x.size();
  for (std::size_t i = 0; i < n; ++i) {
    const double hann = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n - 1));
    const double s = static_cast<double>(x[i]) * hann + coeff * s1 - s2;
    s2 = s1;
    s1 = s;
  }
  return s1 * s1 + s2 * s2 - coeff * s1 * s2;
}

// The frequency of greatest power between lo and hi Hz, in steps of `step` Hz.
inline double peak_frequency(std::span<const float> x, double rate, double lo, double hi, double step) {
  double best = lo, best_power = -1.0;
  for (double f = lo; f <= hi; f += step) {
    const double p = power_at(x, f, rate);
    if (p > best_power) {
      best_power = p;
      best = f;
    }
  }
  return best;
}

// The first frame of the loudest stretch of `length` frames (searched in steps
// of a quarter of it): the vowel of a sung syllable, the body of a note. 0 when
// the signal is no longer than `length`.
inline std::size_t loudest_stretch(std::span<const float> x, std::size_t length) {
  std::size_t best_at = 0;
  double best_energy = -1.0;
  const std::size_t step = std::max<std::size_t>(1, length / 4);
  for (std::size_t at = 0; at + length <= x.size(); at += step) {
    double e = 0.0;
    for (std::size_t i = at; i < at + length; ++i) e += static_cast<double>(x[i]) * x[i];
    if (e > best_energy) {
      best_energy = e;
      best_at = at;
    }
  }
  return best_at;
}

// How far, in cents, the strongest frequency within ±3.5 % of `nominal_hz`
// lies from it: steps of a quarter percent, then of 1/8000 of the nominal
// around the best. One fixed grid, so that two measurements of one recording
// agree even where detuned oscillators give two near-equal peaks.
inline double pitch_offset_cents(std::span<const float> x, double nominal_hz, double rate) {
  const double coarse = peak_frequency(x, rate, nominal_hz * 0.965, nominal_hz * 1.035, nominal_hz / 400.0);
  const double fine = peak_frequency(x, rate, coarse - nominal_hz / 400.0, coarse + nominal_hz / 400.0, nominal_hz / 8000.0);
  return 1200.0 * std::log2(fine / nominal_hz);
}

// The same for a voice, whose fundamental may be far weaker than the harmonics
// around its formants and whose pitch wanders a little: the period of greatest
// normalised autocorrelation within 0.8 to 1.25 times the nominal period (so no
// octave can be taken for the note), refined between lags by a parabola; the
// mean pitch of the stretch as a whole.
inline double periodic_pitch_offset_cents(std::span<const float> x, double nominal_hz, double rate) {
  const double period = rate / nominal_hz;
  const auto lo = static_cast<std::size_t>(std::max(2.0, std::floor(period / 1.25)));
  const auto hi = static_cast<std::size_t>(std::ceil(period / 0.8));
  if (x.size() < 2 * (hi + 1)) return 0.0;
  const auto correlation = [&](std::size_t lag) {
    double c = 0.0, a = 0.0, b = 0.0;
    for (std::size_t i = 0; i + lag < x.size(); ++i) {
      c += static_cast<double>(x[i]) * x[i + lag];
      a += static_cast<double>(x[i]) * x[i];
      b += static_cast<double>(x[i + lag]) * x[i + lag];
    }
    return c / std::sqrt(a * b + 1e-30);
  };
  std::size_t best = lo;
  double best_value = -2.0;
  for (std::size_t lag = lo; lag <= hi; ++lag) {
    const double v = correlation(lag);
    if (v > best_value) {
      best_value = v;
      best = lag;
    }
  }
  const double before = correlation(best - 1), after = correlation(best + 1);
  const double curve = before - 2.0 * best_value + after;
  const double shift = curve < 0.0 ? std::clamp(0.5 * (before - after) / curve, -0.5, 0.5) : 0.0;
  return 1200.0 * std::log2(period / (static_cast<double>(best) + shift));
}

}  // namespace quiravo::frequency_probe
