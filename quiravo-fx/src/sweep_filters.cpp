/*
 * Designs and runs two biquad sweep filters from a 0..1 position. sweep_cutoff maps the position
 * to Hz, and limited_cutoff clamps it to the design range or returns NaN. Each update rewrites
 * coefficients only from finite designs, and set_sample_rate clears section state before
 * redesigning. The high-pass runs one section per channel; the low-pass runs a resonant pair
 * followed by a Butterworth pair.
 */
#include "quiravo-fx/src/sweep_filters.h"

#include <algorithm>
#include <cmath>

namespace quiravo::fx::sweep_filters {

namespace {

// Butterworth sections are specified by the divisor of sin w, not by Q.
constexpr double kButterworthAlphaDiv = 1.4142;
constexpr float kOpenLow = 0.001f;
constexpr float kOpenHigh = 0.999f;

// Rate valid and cutoff finite: the cutoff limited to the design range, else NaN.
double limited_cutoff(double cutoff, double sr) noexcept {
  // NaN tells the callers to keep the present coefficients.
  if (!biquad::valid_rate(sr) || !std::isfinite(cutoff)) return std::nan("");
  return std::clamp(cutoff, 1.0, biquad::max_design_freq(sr));
}

}  // namespace

double sweep_cutoff(float freq, float sample_rate) noexcept {
  const double sr = sample_rate;
  // Position 0.5 gives about 632 Hz. Position 1 gives 20000 Hz at 48 kHz but 19845 Hz at 44.1 kHz,
  // where 0.45 x sr is the lower value.
  return std::fmin(20.0 * std::pow(1000.0, static_cast<double>(freq)), 0.45 * sr);
}

XHighpass::XHighpass() noexcept { xhighpass_update(*this); }

YLowpass::YLowpass() noexcept {
  ylowpass_update(*this);
  // The unit ends at position 1.0, the open end, where ylowpass_process skips itself.
  freq = 1.0f;
  ylowpass_update(*this);
}

void xhighpass_update(XHighpass& unit) noexcept {
  const double sr = unit.sample_rate;
  const double f = limited_cutoff(sweep_cutoff(unit.freq, unit.sample_rate), sr);
  if (std::isnan(f)) return;
  const biquad::Coefficients c = biquad::highpass_by_alpha(sr, f, kButterworthAlphaDiv);
  for (auto& s : unit.sections) biquad::assign_if_finite(s, c);
}

void ylowpass_update(YLowpass& unit) noexcept {
  const double sr = unit.sample_rate;
  const double cutoff = std::fmax(sweep_cutoff(unit.freq, unit.sample_rate), 20.0);
  // The resonant pair is designed directly from the cutoff floored at 20 Hz; only the Butterworth
  // pair goes through limited_cutoff.
  biquad::biquad_design_lowpass(unit.sections[0], sr, cutoff, unit.q);
  biquad::biquad_design_lowpass(unit.sections[1], sr, cutoff, unit.q);
  const double f = limited_cutoff(cutoff, sr);
  if (std::isnan(f)) return;
  const biquad::Coefficients c = biquad::lowpass_by_alpha(sr, f, kButterworthAlphaDiv);
  biquad::assign_if_finite(unit.sections[2], c);
  biquad::assign_if_finite(unit.sections[3], c);
}

void xhighpass_set_sample_rate(XHighpass& unit, float sr) noexcept {
  unit.sample_rate = sr;
  for (auto& s : unit.sections) s.clear();
  xhighpass_update(unit);
}

void ylowpass_set_sample_rate(YLowpass& unit, float sr) noexcept {
  unit.sample_rate = sr;
  for (auto& s : unit.sections) s.clear();
  ylowpass_update(unit);
}

void xhighpass_process(XHighpass& unit, std::span<float> samples) noexcept {
  if (!(unit.freq > kOpenLow)) return;
  biquad::process_stereo(unit.sections[0], unit.sections[1], samples);
}

void ylowpass_process(YLowpass& unit, std::span<float> samples) noexcept {
  if (!(unit.freq < kOpenHigh) || samples.size() < 2) return;
  biquad::process_stereo(unit.sections[0], unit.sections[1], samples);
  biquad::process_stereo(unit.sections[2], unit.sections[3], samples);
}

}  // namespace quiravo::fx::sweep_filters
