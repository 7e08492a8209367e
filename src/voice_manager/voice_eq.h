// The filters of a sampled voice: the darkening low-pass cascade and the bank
// of resonance-cutting bands that deepen with every loop cycle (the loop EQ),
// and the brightness high shelf set at note start. Designs run at note start
// and at loop wraps; the per-frame processing is allocation-free and runs on
// the audio thread.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quiravo::voice_manager {

inline constexpr std::size_t kMaxDarkenStages = 8;
inline constexpr std::size_t kMaxEqBands = 6;

// A cascade of one-pole low-passes, stereo.
struct DarkenCascade {
  std::array<std::array<float, 2>, kMaxDarkenStages> states{};
  std::uint64_t stages = 0;
  float coef = 1.0f;
  std::uint64_t mode = 0;  // the voice's loop filter mode when this cascade was current
  // Design record.
  bool designed = false;
  std::uint64_t designed_stages = 0;
  float designed_cutoff = 0.0f;

  float process(std::size_t channel, float in);
  // Both channels at once (the same arithmetic as two process calls).
  void process_pair(float& left, float& right);
  // n frames in place: each stage takes the frames one after another as n
  // process_pair calls do, with the same arithmetic, while the stages run
  // staggered instead of waiting on each other frame by frame.
  void process_run(float* left, float* right, std::size_t n);
  void reset_states() { states = {}; }
};

// A band-pass with a 0 dB peak (b1 = 0) whose output is subtracted in part:
// the band cuts by its gain.
struct EqBand {
  double b0 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
  std::array<double, 2> s1{}, s2{};
  double gain = 1.0;  // 1: band off
};

struct EqBank {
  bool on = false;
  std::uint64_t band_count = 0;
  std::array<EqBand, kMaxEqBands> bands;

  double process(std::size_t channel, double x);
  // Both channels at once (the same arithmetic as two process calls).
  void process_pair(float& left, float& right);
};

// Per frame on the audio thread, so defined here to be inlined. Both channels
// of a stage share one vector: the same operations lane by lane, the bits of
// the channel-by-channel form.
inline void DarkenCascade::process_pair(float& left, float& right) {
  const std::uint64_t n = std::min<std::uint64_t>(stages, kMaxDarkenStages);
#if defined(__SSE2__)
  const __m128 c = _mm_set1_ps(coef);
  __m128 x = _mm_setr_ps(left, right, 0.0f, 0.0f);
  for (std::uint64_t k = 0; k < n; ++k) {
    double* at = reinterpret_cast<double*>(states[k].data());
    __m128 st = _mm_castpd_ps(_mm_load_sd(at));
    st = _mm_add_ps(st, _mm_mul_ps(_mm_sub_ps(x, st), c));
    _mm_store_sd(at, _mm_castps_pd(st));
    x = st;
  }
  left = _mm_cvtss_f32(x);
  right = _mm_cvtss_f32(_mm_shuffle_ps(x, x, 1));
#else
  float l = left, r = right;
  for (std::uint64_t k = 0; k < n; ++k) {
    float& sl = states[k][0];
    float& sr = states[k][1];
    sl += (l - sl) * coef;
    sr += (r - sr) * coef;
    l = sl;
    r = sr;
  }
  left = l;
  right = r;
#endif
}

#if defined(__SSE2__)
namespace darken_detail {
// K stages over n frames as a wavefront: at step s stage k takes frame s - k,
// the frame stage k - 1 finished at the step before, so the K stages of a step
// are independent of each other and only each stage's own state links its
// frames, which it still takes in order.
template <std::size_t K>
inline void wavefront(std::array<std::array<float, 2>, kMaxDarkenStages>& states, float coef, float* left,
                      float* right, std::size_t n) {
  const __m128 c = _mm_set1_ps(coef);
  __m128 st[K], y[K];
  for (std::size_t k = 0; k < K; ++k) {
    st[k] = _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(states[k].data())));
    y[k] = st[k];
  }
  for (std::size_t s = 0; s + 1 < n + K; ++s) {
    for (std::size_t j = K; j-- > 0;) {  // last stage first: y[j - 1] still holds the step before
      if (s < j || s - j >= n) continue;
      const std::size_t t = s - j;
      const __m128 x = j == 0 ? _mm_setr_ps(left[t], right[t], 0.0f, 0.0f) : y[j - 1];
      st[j] = _mm_add_ps(st[j], _mm_mul_ps(_mm_sub_ps(x, st[j]), c));
      y[j] = st[j];
      if (j + 1 == K) {
        left[t] = _mm_cvtss_f32(st[j]);
        right[t] = _mm_cvtss_f32(_mm_shuffle_ps(st[j], st[j], 1));
      }
    }
  }
  for (std::size_t k = 0; k < K; ++k) _mm_store_sd(reinterpret_cast<double*>(states[k].data()), _mm_castps_pd(st[k]));
}
}  // namespace darken_detail
#endif

inline void DarkenCascade::process_run(float* left, float* right, std::size_t n) {
  const std::uint64_t count = std::min<std::uint64_t>(stages, kMaxDarkenStages);
#if defined(__SSE2__)
  switch (count) {
    case 1: darken_detail::wavefront<1>(states, coef, left, right, n); break;
    case 2: darken_detail::wavefront<2>(states, coef, left, right, n); break;
    case 3: darken_detail::wavefront<3>(states, coef, left, right, n); break;
    case 4: darken_detail::wavefront<4>(states, coef, left, right, n); break;
    case 5: darken_detail::wavefront<5>(states, coef, left, right, n); break;
    case 6: darken_detail::wavefront<6>(states, coef, left, right, n); break;
    case 7: darken_detail::wavefront<7>(states, coef, left, right, n); break;
    case 8: darken_detail::wavefront<8>(states, coef, left, right, n); break;
    default: break;
  }
  static_assert(kMaxDarkenStages == 8);
#else
  for (std::uint64_t k = 0; k < count; ++k) {
    float sl = states[k][0], sr = states[k][1];
    for (std::size_t t = 0; t < n; ++t) {
      sl += (left[t] - sl) * coef;
      sr += (right[t] - sr) * coef;
      left[t] = sl;
      right[t] = sr;
    }
    states[k] = {sl, sr};
  }
#endif
}

inline void EqBank::process_pair(float& left, float& right) {
#if defined(__SSE2__)
  // Left and right in the two lanes of one vector, each band's operations in
  // the order of the channel-by-channel form below.
  const __m128d x = _mm_setr_pd(left, right);
  __m128d y = x;
  const std::uint64_t count = std::min<std::uint64_t>(band_count, kMaxEqBands);
  for (std::uint64_t i = 0; i < count; ++i) {
    EqBand& band = bands[i];
    if (!(band.gain < 1.0)) continue;
    const __m128d b = _mm_add_pd(_mm_mul_pd(_mm_set1_pd(band.b0), x), _mm_loadu_pd(band.s1.data()));
    _mm_storeu_pd(band.s1.data(), _mm_sub_pd(_mm_loadu_pd(band.s2.data()), _mm_mul_pd(_mm_set1_pd(band.a1), b)));
    _mm_storeu_pd(band.s2.data(), _mm_sub_pd(_mm_mul_pd(_mm_set1_pd(band.b2), x), _mm_mul_pd(_mm_set1_pd(band.a2), b)));
    y = _mm_sub_pd(y, _mm_mul_pd(_mm_set1_pd(1.0 - band.gain), b));
  }
  left = static_cast<float>(_mm_cvtsd_f64(y));
  right = static_cast<float>(_mm_cvtsd_f64(_mm_unpackhi_pd(y, y)));
#else
  const double xl = left, xr = right;
  double yl = xl, yr = xr;
  const std::uint64_t n = std::min<std::uint64_t>(band_count, kMaxEqBands);
  for (std::uint64_t i = 0; i < n; ++i) {
    EqBand& band = bands[i];
    if (!(band.gain < 1.0)) continue;
    const double bl = band.b0 * xl + band.s1[0];
    const double br = band.b0 * xr + band.s1[1];
    band.s1[0] = band.s2[0] - band.a1 * bl;
    band.s1[1] = band.s2[1] - band.a1 * br;
    band.s2[0] = band.b2 * xl - band.a2 * bl;
    band.s2[1] = band.b2 * xr - band.a2 * br;
    yl -= (1.0 - band.gain) * bl;
    yr -= (1.0 - band.gain) * br;
  }
  left = static_cast<float>(yl);
  right = static_cast<float>(yr);
#endif
}

// The darkening of a loop wrap: n = min(loops, 8) stages at sqrt(n / loops) x
// base cutoff, bounded by 0.45 x rate. The cascade restarts with zero states.
void design_darkening(DarkenCascade& cascade, std::uint32_t loop_count, float base_cutoff, float rate);

// The one-pole coefficient of a low-pass at `cutoff` Hz (1 = no filtering).
float darken_coefficient(float cutoff, float rate);

struct LoopEqSettings {
  std::uint64_t count = 0;  // bands to design, at most 6
  std::array<float, kMaxEqBands> freqs{};
  std::array<float, kMaxEqBands> db_per_loop{};
  float bandwidth = 0.0f;
};

// Designs the current bank at a loop wrap. `states_from` is the bank that was
// previous before this wrap; its states carry over when it was on.
void design_eq_bank(EqBank& bank, const EqBank& states_from, const LoopEqSettings& settings,
                    std::uint32_t loop_count, float rate);

// Transposed direct form II biquad, stereo, double precision.
struct ShelfFilter {
  double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
  std::array<double, 2> s1{}, s2{};

  double process(std::size_t channel, double x) {
    const double y = b0 * x + s1[channel];
    s1[channel] = s2[channel] + b1 * x - a1 * y;
    s2[channel] = b2 * x - a2 * y;
    return y;
  }
  void process_pair(float& left, float& right) {
    const double xl = left, xr = right;
    const double yl = b0 * xl + s1[0];
    const double yr = b0 * xr + s1[1];
    s1[0] = s2[0] + b1 * xl - a1 * yl;
    s1[1] = s2[1] + b1 * xr - a1 * yr;
    s2[0] = b2 * xl - a2 * yl;
    s2[1] = b2 * xr - a2 * yr;
    left = static_cast<float>(yl);
    right = static_cast<float>(yr);
  }
};

// RBJ high shelf at 2,000 Hz, slope 1, of `db` dB at `rate`.
ShelfFilter design_brightness_shelf(double db, double rate);

// n frames in place through the loop EQ (when `eq` is given) and then the
// shelf (when `shelf` is given): per frame the arithmetic of
// EqBank::process_pair and ShelfFilter::process_pair. The coefficients sit in
// locals for the whole run instead of being read again every frame.
void eq_shelf_run(EqBank* eq, ShelfFilter* shelf, float* left, float* right, std::size_t n);

}  // namespace quiravo::voice_manager
