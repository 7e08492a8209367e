// Frequency measurement for the shifting tests (the probe of
// common/frequency_probe.h) and the sine waves they shift.
#pragma once

#include <cmath>
#include <cstddef>
#include <numbers>
#include <span>
#include <vector>

#include "common/frequency_probe.h"

namespace quiravo::test {

using frequency_probe::peak_frequency;
using frequency_probe::power_at;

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
