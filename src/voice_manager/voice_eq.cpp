/*
 * Runs and designs the filters of a sampled voice. The darkening cascade chains one-pole
 * low-passes. The loop EQ bank subtracts part of each band-pass's output from the input, and
 * eq_shelf_run passes a block through the bank and then the brightness shelf. With SSE2 it keeps
 * left and right in the two lanes of a double vector; otherwise it calls process_pair frame by
 * frame. The design functions write the coefficients and either reset or carry over the states.
 * The processing calls read those coefficients and store their states back, so the next block or
 * wrap continues where this one ended.
 */
#include "voice_manager/voice_eq.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace quiravo::voice_manager {

// Each stage moves its state toward its input by coef, so coef 1 passes the input through
// unchanged; zero stages return the input untouched, and more than 8 stages are capped at 8.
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

#if defined(__SSE2__)
// The arithmetic is the same as process_pair, but each active band's coefficients and states are
// copied into locals once, the block runs on those locals, and only the copied bands get their
// states written back.
void eq_shelf_run(EqBank* eq, ShelfFilter* shelf, float* left, float* right, std::size_t n) {
  // The bands in use (gain below 1), in bank order, each coefficient in both
  // lanes; the states left and right side by side.
  struct Band {
    __m128d b0, b2, a1, a2, cut;
    __m128d s1, s2;
    EqBand* source;
  };
  Band bands[kMaxEqBands];
  std::size_t used = 0;
  if (eq != nullptr) {
    const std::uint64_t count = std::min<std::uint64_t>(eq->band_count, kMaxEqBands);
    for (std::uint64_t i = 0; i < count; ++i) {
      EqBand& b = eq->bands[i];
      if (!(b.gain < 1.0)) continue;
      bands[used++] = {_mm_set1_pd(b.b0), _mm_set1_pd(b.b2),        _mm_set1_pd(b.a1),
                       _mm_set1_pd(b.a2), _mm_set1_pd(1.0 - b.gain), _mm_loadu_pd(b.s1.data()),
                       _mm_loadu_pd(b.s2.data()), &b};
    }
  }
  const bool shelving = shelf != nullptr;
  // Without a shelf, a default-built filter supplies valid values to load, but its result is never
  // used because shelving is false.
  const ShelfFilter none;
  const ShelfFilter& sh = shelving ? *shelf : none;
  const __m128d sb0 = _mm_set1_pd(sh.b0), sb1 = _mm_set1_pd(sh.b1), sb2 = _mm_set1_pd(sh.b2);
  const __m128d sa1 = _mm_set1_pd(sh.a1), sa2 = _mm_set1_pd(sh.a2);
  __m128d ss1 = _mm_loadu_pd(sh.s1.data()), ss2 = _mm_loadu_pd(sh.s2.data());
  for (std::size_t t = 0; t < n; ++t) {
    __m128d y = _mm_setr_pd(left[t], right[t]);
    if (eq != nullptr) {
      const __m128d x = y;
      for (std::size_t i = 0; i < used; ++i) {
        Band& b = bands[i];
        const __m128d v = _mm_add_pd(_mm_mul_pd(b.b0, x), b.s1);
        b.s1 = _mm_sub_pd(b.s2, _mm_mul_pd(b.a1, v));
        b.s2 = _mm_sub_pd(_mm_mul_pd(b.b2, x), _mm_mul_pd(b.a2, v));
        y = _mm_sub_pd(y, _mm_mul_pd(b.cut, v));
      }
      // The bank hands on single precision, as process_pair does.
      y = _mm_cvtps_pd(_mm_cvtpd_ps(y));
    }
    if (shelving) {
      const __m128d x = y;
      y = _mm_add_pd(_mm_mul_pd(sb0, x), ss1);
      ss1 = _mm_sub_pd(_mm_add_pd(ss2, _mm_mul_pd(sb1, x)), _mm_mul_pd(sa1, y));
      ss2 = _mm_sub_pd(_mm_mul_pd(sb2, x), _mm_mul_pd(sa2, y));
    }
    const __m128 out = _mm_cvtpd_ps(y);
    left[t] = _mm_cvtss_f32(out);
    right[t] = _mm_cvtss_f32(_mm_shuffle_ps(out, out, 1));
  }
  // Writes the states back, so the next block continues the filters without a jump.
  for (std::size_t i = 0; i < used; ++i) {
    _mm_storeu_pd(bands[i].source->s1.data(), bands[i].s1);
    _mm_storeu_pd(bands[i].source->s2.data(), bands[i].s2);
  }
  if (shelving) {
    _mm_storeu_pd(shelf->s1.data(), ss1);
    _mm_storeu_pd(shelf->s2.data(), ss2);
  }
}
#else
// Scalar path: per frame the EQ runs first and then the shelf, in the same order as the SSE2 path.
void eq_shelf_run(EqBank* eq, ShelfFilter* shelf, float* left, float* right, std::size_t n) {
  for (std::size_t t = 0; t < n; ++t) {
    if (eq != nullptr) eq->process_pair(left[t], right[t]);
    if (shelf != nullptr) shelf->process_pair(left[t], right[t]);
  }
}
#endif

// Computes 1 - exp(-2π·cutoff/rate). Non-positive or NaN inputs give 1, which means no filtering.
// Example: 1,000 Hz at 48,000 gives about 0.1227.
float darken_coefficient(float cutoff, float rate) {
  if (!(rate > 0.0f) || !(cutoff > 0.0f)) return 1.0f;
  const double coef = 1.0 - std::exp(-2.0 * std::numbers::pi * cutoff / rate);
  if (!std::isfinite(coef)) return 1.0f;
  return static_cast<float>(std::clamp(coef, 0.0, 1.0));
}

void design_darkening(DarkenCascade& cascade, std::uint32_t loop_count, float base_cutoff, float rate) {
  const std::uint32_t n = std::min<std::uint32_t>(loop_count, kMaxDarkenStages);
  // The limit of at least 1 Hz keeps the bound positive even when the rate is 0.
  const float limit = std::max(0.45f * rate, 1.0f);
  float cutoff = loop_count == 0 ? 0.0f
                                 : std::sqrt(static_cast<float>(n) / static_cast<float>(loop_count)) * base_cutoff;
  if (!std::isfinite(cutoff)) cutoff = limit;
  cutoff = std::max(std::min(cutoff, limit), 0.0f);
  // The states are cleared because the stage count and coefficient change here.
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
  // All six bands are visited, so the bands past count end with zero coefficients and gain 1,
  // which turns them off.
  for (std::size_t i = 0; i < kMaxEqBands; ++i) {
    EqBand& band = bank.bands[i];
    // Carrying the previous bank's states keeps the bands continuous across the wrap instead of
    // restarting them from silence.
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
    // A band is designed only below Nyquist and with a positive bandwidth; otherwise its
    // coefficients stay 0, so its output is 0 and it subtracts nothing. Q = f0 / bandwidth, so
    // 1,000 Hz with a 100 Hz bandwidth gives Q 10.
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
      // The cut deepens by per_loop dB each loop, capped at 60 dB. Example: 1.5 dB over 4 loops
      // gives 6 dB, a gain of about 0.501.
      const double gain = std::pow(10.0, -std::min(static_cast<double>(loop_count) * per_loop, 60.0) / 20.0);
      band.gain = (std::isfinite(gain) && gain <= 1.0) ? gain : 1.0;
    }
  }
  bank.band_count = count;
  bank.on = true;
}

ShelfFilter design_brightness_shelf(double db, double rate) {
  // A = 10^(db/40). With db 0, A is 1, the numerator terms equal the denominator terms, and the
  // shelf passes the signal unchanged; a positive db boosts above 2,000 Hz.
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
