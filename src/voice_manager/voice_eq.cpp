#include "voice_manager/voice_eq.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace quiravo::voice_manager {

float DarkenCascade::process(std::size_t channel, float in) {
  const std::uint64_t n = std::min<std::uint64_t>(stages, kMaxDarkenStages);
  if (n == 0) return in;
  float prev = in;
  for (std::uint64_t k = 0; k < n; ++k) {
    float& s = states[k][channel];
    s += (prev - s) * coef;
    prev = s;
  }
  return prev;
}

double EqBank::process(std::size_t channel, double x) {
  double y = x;
  const std::uint64_t n = std::min<std::uint64_t>(band_count, kMaxEqBands);
  for (std::uint64_t i = 0; i < n; ++i) {
    EqBand& band = bands[i];
    if (!(band.gain < 1.0)) continue;
    const double yb = band.b0 * x + band.s1[channel];
    band.s1[channel] = band.s2[channel] - band.a1 * yb;
    band.s2[channel] = band.b2 * x - band.a2 * yb;
    y -= (1.0 - band.gain) * yb;
  }
  return y;
}

float darken_coefficient(float cutoff, float rate) {
  if (!(rate > 0.0f) || !(cutoff > 0.0f)) return 1.0f;
  const double coef = 1.0 - std::exp(-2.0 * std::numbers::pi * cutoff / rate);
  if (!std::isfinite(coef)) return 1.0f;
  return static_cast<float>(std::clamp(coef, 0.0, 1.0));
}

void design_darkening(DarkenCascade& cascade, std::uint32_t loop_count, float base_cutoff, float rate) {
  const std::uint32_t n = std::min<std::uint32_t>(loop_count, kMaxDarkenStages);
  const float limit = std::max(0.45f * rate, 1.0f);
  float cutoff = loop_count == 0 ? 0.0f
                                 : std::sqrt(static_cast<float>(n) / static_cast<float>(loop_count)) * base_cutoff;
  if (!std::isfinite(cutoff)) cutoff = limit;
  cutoff = std::max(std::min(cutoff, limit), 0.0f);
  cascade.reset_states();
  cascade.stages = n;
  cascade.coef = darken_coefficient(cutoff, rate);
  cascade.designed = true;
  cascade.designed_stages = n;
  cascade.designed_cutoff = cutoff;
}

void design_eq_bank(EqBank& bank, const EqBank& states_from, const LoopEqSettings& settings,
                    std::uint32_t loop_count, float rate) {
  const std::uint64_t count = std::min<std::uint64_t>(settings.count, kMaxEqBands);
  for (std::size_t i = 0; i < kMaxEqBands; ++i) {
    EqBand& band = bank.bands[i];
    if (states_from.on) {
      band.s1 = states_from.bands[i].s1;
      band.s2 = states_from.bands[i].s2;
    } else {
      band.s1 = {};
      band.s2 = {};
    }
    band.b0 = band.b2 = band.a1 = band.a2 = 0.0;
    band.gain = 1.0;
    if (i >= count) continue;
    const double f0 = settings.freqs[i];
    const double bw = settings.bandwidth;
    if (rate > 0.0f && bw > 0.0 && f0 > 0.0 && f0 < rate / 2.0) {
      const double q = f0 / bw;
      const double w = 2.0 * std::numbers::pi * f0 / rate;
      const double alpha = std::sin(w) / (2.0 * q);
      const double a0 = 1.0 + alpha;
      const double b0 = alpha / a0, b2 = -alpha / a0, a1 = -2.0 * std::cos(w) / a0, a2 = (1.0 - alpha) / a0;
      if (a0 > 0.0 && std::isfinite(b0) && std::isfinite(b2) && std::isfinite(a1) && std::isfinite(a2)) {
        band.b0 = b0;
        band.b2 = b2;
        band.a1 = a1;
        band.a2 = a2;
      }
    }
    const double per_loop = settings.db_per_loop[i];
    if (per_loop > 0.0) {
      const double gain = std::pow(10.0, -std::min(static_cast<double>(loop_count) * per_loop, 60.0) / 20.0);
      band.gain = (std::isfinite(gain) && gain <= 1.0) ? gain : 1.0;
    }
  }
  bank.band_count = count;
  bank.on = true;
}

ShelfFilter design_brightness_shelf(double db, double rate) {
  const double a = std::pow(10.0, db / 40.0);
  const double w = 2.0 * std::numbers::pi * 2000.0 / rate;
  const double cw = std::cos(w);
  const double alpha = std::sin(w) / 1.414;
  const double root = 2.0 * std::sqrt(a) * alpha;
  const double a0 = (a + 1.0) - (a - 1.0) * cw + root;
  ShelfFilter f;
  f.b0 = a * ((a + 1.0) + (a - 1.0) * cw + root) / a0;
  f.b1 = -2.0 * a * ((a - 1.0) + (a + 1.0) * cw) / a0;
  f.b2 = a * ((a + 1.0) + (a - 1.0) * cw - root) / a0;
  f.a1 = 2.0 * ((a - 1.0) - (a + 1.0) * cw) / a0;
  f.a2 = ((a + 1.0) - (a - 1.0) * cw - root) / a0;
  return f;
}

}  // namespace quiravo::voice_manager
