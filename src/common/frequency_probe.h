// Frequency measurement: the strongest frequency of a Hann-windowed stretch of
// a signal, found by scanning single DFT bins (Goertzel) over a range. Used
// where a recording's pitch is checked against its note: the resource step
// that writes the shipped samples' tuning, and the tests of pitch shifting.
// Pure functions; any thread but the audio thread (slow for long stretches).
#pragma once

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

// How far, in cents, the strongest frequency within ±3.5 % of `nominal_hz`
// lies from it: steps of a quarter percent, then of 1/8000 of the nominal
// around the best. One fixed grid, so that two measurements of one recording
// agree even where detuned oscillators give two near-equal peaks.
inline double pitch_offset_cents(std::span<const float> x, double nominal_hz, double rate) {
  const double coarse = peak_frequency(x, rate, nominal_hz * 0.965, nominal_hz * 1.035, nominal_hz / 400.0);
  const double fine = peak_frequency(x, rate, coarse - nominal_hz / 400.0, coarse + nominal_hz / 400.0, nominal_hz / 8000.0);
  return 1200.0 * std::log2(fine / nominal_hz);
}

}  // namespace quiravo::frequency_probe
