/*
 * Two helpers on planar float channels, where an empty right vector means mono: one cuts both
 * channels to a length with a short linear fade, and one measures loudness per 50 ms window.
 */
#include "file_access/attach_utils.h"

#include "common/saturating.h"

#include <algorithm>
#include <cmath>

namespace quiravo::file_access {

void truncate_with_fade(std::vector<float>& left, std::vector<float>& right, std::size_t frames,
                        std::uint32_t sample_rate) {
  const std::size_t available = !right.empty() && right.size() < left.size() ? right.size() : left.size();
  const std::size_t end = std::min(available, frames);
  if (end == 0) return;
  // The fade spans sample_rate / 200 frames, 5 ms. At 48000 Hz that is 240 frames; with end = 1000
  // it covers frames 760..999, and the gain runs from 239/239 = 1 down to 0/239 = 0.
  const std::size_t fade = std::max<std::size_t>(sample_rate / 200, 1);
  const std::size_t start = end < fade ? 0 : end - fade;
  const float divisor = static_cast<float>(std::max<std::size_t>(end - start - 1, 1));
  for (std::size_t i = start; i < end; ++i) {
    const float gain = static_cast<float>(end - i - 1) / divisor;
    left[i] *= gain;
    if (!right.empty()) right[i] *= gain;
  }
  left.resize(end);
  // An empty right channel stays empty; a shorter one already set the limit.
  if (right.size() >= end) right.resize(end);
}

std::vector<float> mid_rms_envelope(const std::vector<float>& left, const std::vector<float>& right,
                                    std::uint32_t sample_rate) {
  if (left.empty()) return {};
  // At 48000 Hz a window is 2400 frames, so 5000 frames give three values, the last computed over
  // 200 frames.
  const auto window = saturating_cast<std::size_t>(std::round(static_cast<float>(sample_rate) * 0.05f));
  if (window == 0) return {};
  const bool stereo = !right.empty();
  const std::size_t frames = stereo ? std::min(left.size(), right.size()) : left.size();
  std::vector<float> out;
  out.reserve((frames + window - 1) / window);
  for (std::size_t begin = 0; begin < frames; begin += window) {
    const std::size_t end = std::min(frames, begin + window);
    double sum = 0.0;
    for (std::size_t j = begin; j < end; ++j) {
      const float mid = stereo ? (left[j] + right[j]) * 0.5f : left[j];
      sum += static_cast<double>(mid) * static_cast<double>(mid);
    }
    out.push_back(static_cast<float>(std::sqrt(sum / static_cast<double>(end - begin))));
  }
  return out;
}

}  // namespace quiravo::file_access
