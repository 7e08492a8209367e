// Frequency measurement for the shifting tests: the strongest frequency of a
// Hann-windowed stretch of a signal, found by a fine scan of single-bin DFTs
// (Goertzel) over a range.
#pragma once

#include <cmath>
#include <cstddef>
#include <numbers>
#include <span>
#include <vector>

namespace quiravo::test {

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

inline std::vector<float> sine_wave(std::size_t frames, double freq, double rate, double amplitude = 0.5,
                                    double decay_seconds = 0.0) {
  std::vector<float> out(frames);
  for (std::size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / rate;
    const double envelope = decay_seconds > 0.0 ? std::exp(-t / decay_seconds) : 1.0;
    out[i] = static_cast<float>(amplitude * envelope * std::sin(2.0 * std::numbers::pi * freq * t));
  }
  return out;
}

}  // namespace quiravo::test
