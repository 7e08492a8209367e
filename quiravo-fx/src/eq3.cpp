/*
 * Splits each channel into low, mid and high with two second-order low-passes in series at 4 kHz
 * and 200 Hz, weights the bands by gains from band_gain and sums them. It then splits that sum
 * again with two one-pole low-passes at the same frequencies and weights it once more, so a band's
 * gain is applied twice. The gains follow lo, mid and hi through ramps that eq3_process advances
 * once per frame, and eq3_set_sample_rate redesigns the filters and clears their state for a new
 * rate.
 */
#include "quiravo-fx/src/eq3.h"

#include <algorithm>
#include <cmath>

#include "quiravo-fx/src/constants.h"

namespace quiravo::fx::eq3 {

namespace {

constexpr double kTrebleHz = 4000.0;
constexpr double kBassHz = 200.0;

// The split frequencies must stay below Nyquist for tan() to be finite; at
// ordinary rates this is the fixed frequency itself.
double split_freq(double f, double sr) noexcept { return std::min(f, kMaxFreqFraction * sr); }

void design_split(Split& s, double f, double sr) noexcept {
  // A Q of 1 (the k term has no divisor); DC gain is 1 since b0 + b1 + b2 and 1 + a1 + a2 both
  // equal 4k² x norm.
  const double k = std::tan(kPi * split_freq(f, sr) / sr);
  const double norm = 1.0 / (1.0 + k + k * k);
  s.b0 = k * k * norm;
  s.b1 = 2.0 * s.b0;
  s.b2 = s.b0;
  s.a1 = 2.0 * (k * k - 1.0) * norm;
  s.a2 = (1.0 - k + k * k) * norm;
  s.z1 = {};
  s.z2 = {};
}

// Pole p of a low-pass whose output is (1 - p) x + p y; p is 1 at 0 Hz and falls as f rises.
double one_pole(double f, double sr) noexcept {
  const double c = 2.0 - std::cos(kTwoPi * split_freq(f, sr) / sr);
  return c - std::sqrt(c * c - 1.0);
}

double split_step(Split& s, int ch, double x) noexcept {
  const double y = s.b0 * x + s.z1[ch];
  s.z1[ch] = s.z2[ch] + s.b1 * x - s.a1 * y;
  s.z2[ch] = s.b2 * x - s.a2 * y;
  return y;
}

// v 0 gives 0, 0.5 gives 1, 0.75 gives 1.125, 1 gives 2; the cube keeps the middle of the range
// near unity.
double band_gain(float v) noexcept {
  const double d = 2.0 * static_cast<double>(v) - 1.0;
  return 1.0 + d * d * d;
}

struct Gains {
  double lo, mid, hi;
};

// With every gain at 1 each sum gives back its input algebraically, (x - a) + b + (a - b) = x and
// likewise for y, so positions at 0.5 leave the signal as it is.
double process_sample(Eq3& eq, int ch, double x, const Gains& g) noexcept {
  const double a = split_step(eq.low_split, ch, x);
  const double b = split_step(eq.bass_split, ch, a);
  const double y = (x - a) * g.hi + b * g.lo + (a - b) * g.mid;
  const double c = (1.0 - eq.treble_pole) * y + eq.treble_pole * eq.treble_state[ch];
  eq.treble_state[ch] = c;
  const double d = eq.bass_pole * eq.bass_state[ch] + (1.0 - eq.bass_pole) * c;
  eq.bass_state[ch] = d;
  return (y - c) * g.hi + d * g.lo + (c - d) * g.mid;
}

}  // namespace

Eq3::Eq3() noexcept
    : lo_gain(0.5f, smoothed_param::standard_ramp_len(kDefaultSampleRate)),
      mid_gain(0.5f, smoothed_param::standard_ramp_len(kDefaultSampleRate)),
      hi_gain(0.5f, smoothed_param::standard_ramp_len(kDefaultSampleRate)) {
  eq3_set_sample_rate(*this, kDefaultSampleRate);
}

void eq3_set_sample_rate(Eq3& eq, float sr) noexcept {
  eq.sample_rate = sr;
  const std::uint32_t len = smoothed_param::standard_ramp_len(sr);
  eq.lo_gain.set_target(eq.lo);
  eq.lo_gain.snap_to_target(len);
  eq.mid_gain.set_target(eq.mid);
  eq.mid_gain.snap_to_target(len);
  eq.hi_gain.set_target(eq.hi);
  eq.hi_gain.snap_to_target(len);
  eq.treble_state = {};
  eq.bass_state = {};
  const double rate = sr;
  design_split(eq.low_split, kTrebleHz, rate);
  design_split(eq.bass_split, kBassHz, rate);
  eq.treble_pole = one_pole(kTrebleHz, rate);
  eq.bass_pole = one_pole(kBassHz, rate);
}

void eq3_process(Eq3& eq, std::span<float> samples) noexcept {
  eq.lo_gain.set_target(eq.lo);
  eq.mid_gain.set_target(eq.mid);
  eq.hi_gain.set_target(eq.hi);
  const std::size_t frames = samples.size() / 2;
  for (std::size_t i = 0; i < frames; ++i) {
    eq.lo_gain.next();
    eq.mid_gain.next();
    eq.hi_gain.next();
    const Gains g{band_gain(eq.lo_gain.current), band_gain(eq.mid_gain.current), band_gain(eq.hi_gain.current)};
    float* frame = &samples[2 * i];
    frame[0] = static_cast<float>(process_sample(eq, 0, frame[0], g));
    frame[1] = static_cast<float>(process_sample(eq, 1, frame[1], g));
  }
}

bool eq3_set_param(Eq3& eq, std::string_view word, float value) noexcept {
  float Eq3::*field = nullptr;
  if (word == "lo") field = &Eq3::lo;
  else if (word == "mid") field = &Eq3::mid;
  else if (word == "hi") field = &Eq3::hi;
  else return false;
  // NaN changes nothing but the word counts as handled; infinities clamp to 0 or 1.
  if (!std::isnan(value)) eq.*field = std::clamp(value, 0.0f, 1.0f);
  return true;
}

}  // namespace quiravo::fx::eq3
