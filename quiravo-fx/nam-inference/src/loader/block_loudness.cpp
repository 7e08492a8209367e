/*
 * Ungated K-weighted loudness: each channel runs through its own two-stage filter, and after the
 * warm-up frames the squared outputs of both channels are summed per frame and averaged. The
 * stereo and mono entry points differ only in how they turn a frame index into a sample pair.
 */
#include "quiravo-fx/nam-inference/src/loader/block_loudness.h"

#include <cmath>
#include <cstddef>

namespace quiravo::fx::nam_inference {

namespace {

struct Biquad {
  double b0, b1, b2, a1, a2;
  double x1 = 0, x2 = 0, y1 = 0, y2 = 0;

  // Direct form I; tiny outputs are flushed before they become state.
  double run(double x) {
    double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
    // Flushing here keeps near-zero values out of the state, so silence decays to exact zeros.
    if (std::fabs(y) < 1e-30) y = 0.0;
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    return y;
  }
};

struct KWeight {
  Biquad shelf{1.5351248595869702, -2.6916961894063807, 1.19839281085285, -1.6906592931824103, 0.7324807742158501};
  Biquad high_pass{1.0, -2.0, 1.0, -1.99004745483395, 0.9900722503661801};
  double run(double x) { return high_pass.run(shelf.run(x)); }
};

constexpr std::size_t kWarmFrames = 2400;

template <class Frame>
float loudness(std::size_t frames, Frame frame) {
  KWeight left, right;
  double sum = 0.0;
  std::size_t counted = 0;
  for (std::size_t f = 0; f < frames; ++f) {
    const auto [l, r] = frame(f);
    const double yl = left.run(l);
    const double yr = right.run(r);
    // Warm-up frames still advance the filter state; 2400 frames are 50 ms at 48 kHz.
    if (f < kWarmFrames) continue;
    sum += yl * yl + yr * yr;
    ++counted;
  }
  if (counted == 0) return -120.0f;
  const double mean = sum / static_cast<double>(counted);
  if (mean <= 1e-12) return -120.0f;
  // The mean is per frame over both channels, so a mono signal fed as two equal channels reads
  // about 3 dB above one channel alone (10·log10 2).
  return static_cast<float>(10.0 * std::log10(mean) - 0.691);
}

}  // namespace

float measure_block_lufs(std::span<const float> s) noexcept {
  if (s.size() < 2) return -120.0f;
  return loudness(s.size() / 2, [&](std::size_t f) { return std::pair<double, double>(s[2 * f], s[2 * f + 1]); });
}

float measure_mono_lufs(std::span<const float> s) noexcept {
  if (s.empty()) return -120.0f;
  return loudness(s.size(), [&](std::size_t f) { return std::pair<double, double>(s[f], s[f]); });
}

}  // namespace quiravo::fx::nam_inference
