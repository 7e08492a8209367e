// How loud a sampled note strikes: the RMS of its first 0.3 s, where the
// attack and the early body are. Comparing it across one note's dynamic
// layers tells whether a harder press plays louder; the resource step that
// renders the shipped instruments and their tests share this one measure and
// this one rule.
// Pure function; any thread but the audio thread.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>

namespace quiravo::attack_level {

inline double attack_rms(std::span<const float> x, std::uint32_t rate) {
  const std::size_t length = std::min<std::size_t>(x.size(), static_cast<std::size_t>(rate) * 3 / 10);
  double sum = 0.0;
  for (std::size_t i = 0; i < length; ++i) sum += static_cast<double>(x[i]) * x[i];
  return length > 0 ? std::sqrt(sum / static_cast<double>(length)) : 0.0;
}

// A harder layer must strike at least this much louder than the next softer
// one. The shipped instruments step by 4 dB or more; a synth that ignored
// velocity renders its layers within a fraction of a decibel of each other.
inline constexpr double kLayerStepDb = 1.0;

inline bool harder_layer_louder(double harder_rms, double softer_rms) {
  return harder_rms >= softer_rms * std::pow(10.0, kLayerStepDb / 20.0);
}

}  // namespace quiravo::attack_level
