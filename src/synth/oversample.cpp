/*
 * Runs the distortion unit's per-sample path and designs its filters. A tick raises the input by
 * the drive and doubles the rate twice into four sub-samples. It shapes them for an oversampled
 * style, then halves the rate twice. Crush and down shape the single sample instead, delayed to
 * line up. During a style fade both styles run, weighted by c and d, before the tone low-pass.
 */
#include "synth/oversample.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <tuple>

namespace quiravo::synth {

namespace {

// Sums the series of ((x/2)^k / k!)^2 until a term falls below 1e-14 of the total; the negated
// test also stops on NaN.
double bessel_i0(double x) {
  double sum = 1.0, term = 1.0;
  for (int k = 1;; ++k) {
    const double r = x / (2.0 * k);
    term *= r * r;
    sum += term;
    if (!(term > 1e-14 * sum)) break;
  }
  return sum;
}

bool oversampled(DistortionStyle s) {
  return s == DistortionStyle::Hard || s == DistortionStyle::Fold || s == DistortionStyle::Soft;
}

float shape_oversampled(DistortionStyle style, float s) {
  switch (style) {
    case DistortionStyle::Hard:
      return std::clamp(s, -1.0f, 1.0f);
    case DistortionStyle::Fold: {
      // Wraps s + 1 into 0..4 and folds it as a triangle: s = 1.5 gives w 2.5 and 0.5, and s =
      // -3.5 gives w -2.5 + 4 = 1.5 and 0.5.
      float w = (s + 1.0f) - 4.0f * std::trunc((s + 1.0f) / 4.0f);
      if (w < 0.0f) w += 4.0f;
      return 1.0f - std::fabs(w - 2.0f);
    }
    default:
      return std::tanh(s);
  }
}

float shape_base(DistortionUnit& u, DistortionStyle style, float l) {
  if (style == DistortionStyle::Crush) return std::round(std::tanh(l) * u.crush_levels) / u.crush_levels;
  if (u.hold_counter == 0) {
    u.held = std::tanh(l);
    u.hold_counter = static_cast<std::int32_t>(u.hold_length);
  }
  u.hold_counter -= 1;
  return u.held;
}

// 2x up: the pair (interpolated, centre) after pushing x.
template <std::size_t N, std::size_t C>
std::pair<float, float> interpolate(HistoryRing<N>& h, const std::array<float, C>& c, float x) {
  h.push(x);
  float acc = 0.0f;
  for (std::size_t k = 0; k < C; ++k) acc += c[k] * (h[C - 1 - k] + h[C + k]);
  // Each side of the coefficients sums to 0.25, so doubling gives a unity-gain interpolated
  // sample; the second value is the input at the filter centre.
  return {2.0f * acc, h[C - 1]};
}

template <std::size_t N, std::size_t M, std::size_t C>
float decimate(HistoryRing<N>& h, HistoryRing<M>& centre, const std::array<float, C>& c, float first, float second) {
  centre.push(second);
  h.push(first);
  // The even sub-sample runs through the odd taps and the odd one through the half-weight centre,
  // so the DC gain is 0.5 + 2 × 0.25 = 1.
  float acc = 0.5f * centre[M - 1];
  for (std::size_t k = 0; k < C; ++k) acc += c[k] * (h[C - 1 - k] + h[C + k]);
  return acc;
}

}  // namespace

template <std::size_t Count>
std::array<float, Count> halfband_design(int span, double beta) {
  std::array<double, Count> raw{};
  double sum = 0.0;
  const double i0_beta = bessel_i0(beta);
  for (std::size_t k = 0; k < Count; ++k) {
    const double n = static_cast<double>(2 * k + 1);
    const double arg = n * std::numbers::pi / 2.0;
    const double ratio = n / static_cast<double>(span);
    const double window = bessel_i0(beta * std::sqrt(std::max(1.0 - ratio * ratio, 0.0))) / i0_beta;
    // The ideal half-band tap sin(nπ/2)/(nπ), with signs alternating over n = 1, 3, 5, times the
    // Kaiser window; dividing by the sum rescales one side to 0.25.
    raw[k] = std::sin(arg) * 0.5 / arg * window;
    sum += raw[k];
  }
  std::array<float, Count> out{};
  for (std::size_t k = 0; k < Count; ++k) out[k] = static_cast<float>(0.25 * raw[k] / sum);
  return out;
}

template std::array<float, 9> halfband_design<9>(int, double);
template std::array<float, 4> halfband_design<4>(int, double);
template std::array<float, 3> halfband_design<3>(int, double);

DistortionUnit distortion_unit_new(float sample_rate) {
  DistortionUnit u;
  u.sample_rate = std::max(sample_rate, 1.0f);
  u.coeff_a = u.coeff_d = halfband_design<9>(17, 7.5);
  u.coeff_b = halfband_design<3>(5, 7.0);
  u.coeff_c = halfband_design<4>(7, 7.0);
  u.xfade_step = 1.0f / (u.sample_rate * 0.005f);
  u.tone_coeff = std::clamp(1.0f - std::pow(0.475f, 48000.0f / u.sample_rate), 0.0f, 1.0f);
  return u;
}

std::pair<float, float> distortion_unit_tick(DistortionUnit& u, float x) {
  u.ran = true;
  // Read before the push, so the dry output is the input from 20 ticks ago.
  const float dry = u.dry_delay[kDistortionLatency - 1];
  u.dry_delay.push(x);
  float d = 1.0f, c = 0.0f;
  if (u.xfade_pos < 1.0f) {
    u.xfade_pos = std::min(u.xfade_pos + u.xfade_step, 1.0f);
    d = u.xfade_pos;
    c = 1.0f - d;
  }
  const float l = x * (1.0f + 19.0f * u.drive);

  const bool now_over = oversampled(u.style);
  const bool prev_over = c > 0.0f && oversampled(u.prev_style);
  std::array<float, 4> s{};
  // The filters run on every tick whatever the style, so their histories hold recent input when a
  // fade brings an oversampled style in.
  const auto [a1, a2] = interpolate(u.interp_a, u.coeff_a, l);
  std::tie(s[0], s[1]) = interpolate(u.interp_b, u.coeff_b, a1);
  std::tie(s[2], s[3]) = interpolate(u.interp_b, u.coeff_b, a2);
  std::array<float, 4> y{};
  for (std::size_t i = 0; i < 4; ++i) {
    y[i] = now_over ? d * shape_oversampled(u.style, s[i]) : 0.0f;
    if (prev_over) y[i] += c * shape_oversampled(u.prev_style, s[i]);
  }
  const float z1 = decimate(u.decim_c, u.decim_c_centre, u.coeff_c, y[0], y[1]);
  const float z2 = decimate(u.decim_c, u.decim_c_centre, u.coeff_c, y[2], y[3]);
  float out = decimate(u.decim_d, u.decim_d_centre, u.coeff_d, z1, z2);

  float b = !now_over ? d * shape_base(u, u.style, l) : 0.0f;
  if (c > 0.0f && !oversampled(u.prev_style)) b += c * shape_base(u, u.prev_style, l);
  // Read before the push, base_delay yields the base shape of 20 ticks ago, matching the
  // oversampled path's latency.
  out += u.base_delay[kDistortionLatency - 1];
  u.base_delay.push(b);

  u.tone_state += u.tone_coeff * (out - u.tone_state);
  if (std::fabs(u.tone_state) < 1e-25f) u.tone_state = 0.0f;
  const float k = 0.5f * u.tone;
  // Tone 0 gives only the low-passed signal and tone 1 half of each; the wet level falls with
  // drive, divided by 1.5 at drive 1.
  const float wet = (k * out + (1.0f - k) * u.tone_state) / (1.0f + 0.5f * u.drive);
  return {dry, wet};
}

void distortion_unit_clear(DistortionUnit& u) {
  u.tone_state = 0.0f;
  u.hold_counter = 0;
  u.held = 0.0f;
  // ran is set by each tick, so a unit untouched since its last clear skips refilling histories
  // that are already zero.
  if (!u.ran) return;
  u.interp_a.clear();
  u.interp_b.clear();
  u.decim_c.clear();
  u.decim_c_centre.clear();
  u.decim_d.clear();
  u.decim_d_centre.clear();
  u.dry_delay.clear();
  u.base_delay.clear();
  u.ran = false;
}

void distortion_unit_set_style(DistortionUnit& u, DistortionStyle style) {
  if (style == u.style) return;
  u.prev_style = u.style;
  u.style = style;
  u.xfade_pos = 0.0f;
}

float distortion_crush_levels(float drive) { return std::exp2(11.0f - 10.0f * drive); }

std::uint32_t distortion_hold_length(float drive) {
  const float n = std::round(31.0f * drive + 1.0f);
  return n >= 1.0f ? static_cast<std::uint32_t>(n) : 1u;
}

float distortion_tone_coefficient(float tone, float sample_rate) {
  const double a = 0.85 * static_cast<double>(tone) + 0.1;
  // a runs 0.1..0.95; other rates convert it to the same decay per unit time, e.g. a = 0.525 at 96
  // kHz gives 1 − 0.475^0.5 ≈ 0.311.
  if (sample_rate == 48000.0f) return static_cast<float>(a);
  return std::clamp(static_cast<float>(1.0 - std::pow(1.0 - a, 48000.0 / static_cast<double>(sample_rate))), 0.0f,
                    1.0f);
}

}  // namespace quiravo::synth
