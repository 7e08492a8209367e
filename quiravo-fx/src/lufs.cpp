/*
 * Keeps a three-second short-term loudness for a stereo stream. Each frame is K-weighted per
 * channel by a cookbook shelf and a high-pass, its energy yL^2 + yR^2 goes into a ring, and a
 * running sum tracks the ring's total. Re-timing allocates the ring and designs the filters, and
 * feeding only updates them. A reading divides the sum by the ring length once the ring has been
 * filled.
 */
#include "quiravo-fx/src/lufs.h"

#include <algorithm>
#include <cmath>

#include "common/saturating.h"
#include "quiravo-fx/src/constants.h"

namespace quiravo::fx::lufs {

namespace {

constexpr double kShelfHz = 1681.974450955533;
constexpr double kShelfGainDb = 3.999843853973357;
constexpr double kShelfQ = 0.7071752369554193;
constexpr double kHighpassHz = 38.13547087602444;
constexpr double kHighpassAlphaDiv = 1.000654074715097;  // 2 x Q 0.50033

}  // namespace

LufsMeter::LufsMeter() { lufs_meter_set_sample_rate(*this, kDefaultSampleRate); }

std::size_t lufs_ring_len(float sample_rate) noexcept {
  const double frames = kShortTermSeconds * static_cast<double>(sample_rate);
  // At 48000 Hz this gives 144000 frames; a rate of 0 still gives a one-frame ring.
  return std::max(saturating_round<std::size_t>(frames), std::size_t{1});
}

void lufs_meter_set_sample_rate(LufsMeter& meter, float sr) {
  meter.sample_rate = sr;
  meter.ring.assign(lufs_ring_len(sr), 0.0);
  meter.write_index = 0;
  meter.sum = 0.0;
  meter.filled = 0;
  for (auto& s : meter.shelf) s.clear();
  for (auto& s : meter.highpass) s.clear();
  lufs_meter_design(meter);
}

void lufs_meter_design(LufsMeter& meter) noexcept {
  const double r = meter.sample_rate;
  for (auto& s : meter.shelf) biquad::biquad_design_high_shelf(s, r, kShelfHz, kShelfGainDb, kShelfQ);
  if (r == 0.0 || !std::isfinite(r)) return;
  // The corner never exceeds kHighpassHz; it is lowered to kMaxFreqFraction of the rate, floored
  // at 1 Hz, when that is smaller.
  const double f = std::min(std::max(kMaxFreqFraction * r, 1.0), kHighpassHz);
  const biquad::Coefficients c = biquad::highpass_by_alpha(r, f, kHighpassAlphaDiv);
  for (auto& s : meter.highpass) biquad::assign_if_finite(s, c);
}

void lufs_meter_clear(LufsMeter& meter) noexcept {
  std::fill(meter.ring.begin(), meter.ring.end(), 0.0);
  meter.sum = 0.0;
  for (auto& s : meter.shelf) s.clear();
  for (auto& s : meter.highpass) s.clear();
}

void lufs_meter_feed(LufsMeter& meter, std::span<const float> samples) noexcept {
  const std::size_t n = meter.ring.size();
  if (samples.size() < 2 || n == 0) return;
  const std::size_t frames = samples.size() / 2;
  for (std::size_t i = 0; i < frames; ++i) {
    const double yl = meter.highpass[0].step(meter.shelf[0].step(samples[2 * i]));
    const double yr = meter.highpass[1].step(meter.shelf[1].step(samples[2 * i + 1]));
    const double v = yl * yl + yr * yr;
    const double old = meter.ring[meter.write_index];
    meter.ring[meter.write_index] = v;
    // The new energy replaces the overwritten frame's energy in the sum; clamping at 0 stops
    // rounding drift from going negative, which would read as silence.
    meter.sum = std::max(meter.sum + v - old, 0.0);
    meter.write_index = meter.write_index + 1 == n ? 0 : meter.write_index + 1;
    meter.filled = std::min<std::uint64_t>(meter.filled + 1, n);
  }
}

std::optional<float> lufs_meter_short_term(const LufsMeter& meter) noexcept {
  const std::size_t n = meter.ring.size();
  if (n == 0 || meter.filled < n) return std::nullopt;
  // For example, a sum of 1440 over 144000 frames gives a mean square of 0.01, which is -20 dB
  // before kLufsOffset is subtracted.
  const double m = meter.sum / static_cast<double>(n);
  if (!(m > 0.0)) return kSilenceLufs;
  return static_cast<float>(10.0 * std::log10(m) - kLufsOffset);
}

}  // namespace quiravo::fx::lufs
