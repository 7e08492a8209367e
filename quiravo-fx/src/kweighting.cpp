#include "quiravo-fx/src/kweighting.h"

#include <cmath>

#include "quiravo-fx/src/constants.h"

namespace quiravo::fx::kweighting {

namespace {

// pi x 1681.974450955533 Hz and pi x 38.13547087602444 Hz.
constexpr double kShelfPiF = 5284.078578647628;
constexpr double kShelfVh = 1.5848647011308556;
constexpr double kShelfVb = 1.2587209302325617;
constexpr double kShelfQ = 0.7071752369554196;
constexpr double kHighpassPiF = 119.80611514566837;
constexpr double kHighpassQ = 0.5003270373238773;
constexpr double kFlushBelow = 1e-30;

void design_shelf(KSection& s, double f) noexcept {
  // k is tan(pi f0 / fs), the prewarped corner, and every coefficient is divided by a0 so the
  // section keeps a0 = 1.
  const double k = std::tan(kShelfPiF / f);
  const double a0 = 1.0 + k / kShelfQ + k * k;
  s.b0 = (kShelfVh + kShelfVb * k / kShelfQ + k * k) / a0;
  s.b1 = 2.0 * (k * k - kShelfVh) / a0;
  s.b2 = (kShelfVh - kShelfVb * k / kShelfQ + k * k) / a0;
  s.a1 = 2.0 * (k * k - 1.0) / a0;
  s.a2 = (1.0 - k / kShelfQ + k * k) / a0;
}

void design_highpass(KSection& s, double f) noexcept {
  const double k = std::tan(kHighpassPiF / f);
  const double a0 = 1.0 + k / kHighpassQ + k * k;
  // The numerator stays 1, -2, 1 at every rate; only a1 and a2 follow the rate.
  s.b0 = 1.0;
  s.b1 = -2.0;
  s.b2 = 1.0;
  s.a1 = 2.0 * (k * k - 1.0) / a0;
  s.a2 = (1.0 - k / kHighpassQ + k * k) / a0;
}

double run(KSection& s, double x) noexcept {
  double y = s.b0 * x + s.b1 * s.x1 + s.b2 * s.x2 - s.a1 * s.y1 - s.a2 * s.y2;
  // Flushing tiny outputs to zero keeps the feedback states from decaying into denormals during
  // silence.
  if (std::fabs(y) < kFlushBelow) y = 0.0;
  s.x2 = s.x1;
  s.x1 = x;
  s.y2 = s.y1;
  s.y1 = y;
  return y;
}

}  // namespace

KWeighting::KWeighting() noexcept { kweighting_design(*this, kDefaultSampleRate); }

void kweighting_design(KWeighting& set, float r) noexcept {
  // Rates below 1 Hz, including 0, are raised to 1 so tan never divides by zero; fmax also returns
  // 1 for a NaN rate.
  const double f = std::fmax(static_cast<double>(r), 1.0);
  for (auto& s : set.shelf) design_shelf(s, f);
  for (auto& s : set.highpass) design_highpass(s, f);
  kweighting_clear(set);
}

void kweighting_clear(KWeighting& set) noexcept {
  for (auto& s : set.shelf) s.clear();
  for (auto& s : set.highpass) s.clear();
}

double kweighted_block_energy(KWeighting& set, std::span<const float> samples) noexcept {
  double sum = 0.0;
  const std::size_t frames = samples.size() / 2;
  // An odd trailing sample is ignored; each frame advances both channels' states, so blocks must
  // arrive in stream order.
  for (std::size_t i = 0; i < frames; ++i) {
    const double yl = run(set.highpass[0], run(set.shelf[0], samples[2 * i]));
    const double yr = run(set.highpass[1], run(set.shelf[1], samples[2 * i + 1]));
    sum += yl * yl + yr * yr;
  }
  return sum;
}

}  // namespace quiravo::fx::kweighting
