#include "file_access/resample.h"

#include "common/saturating.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <optional>
#include <numbers>

#include <immintrin.h>

namespace quiravo::file_access {
namespace {

constexpr std::size_t kChunkFrames = 4096;
constexpr std::size_t kMaxFlushes = 64;
constexpr std::size_t kTablePoints = SincResampler::kTaps * SincResampler::kOversampling;  // 32768
// Taps before the output position: input frames n0 - 63 ... n0 + 64 feed frame n0 + frac.
constexpr std::int64_t kTapsBefore = 63;
// Input needed past n0 before a frame can be emitted (the upper sub-table reads one further).
constexpr std::int64_t kLookahead = 66;

double blackman_harris_squared(double n) {
  const double a = 2.0 * std::numbers::pi * n / static_cast<double>(kTablePoints);
  const double w = 0.35875 - 0.48829 * std::cos(a) + 0.14128 * std::cos(2.0 * a) - 0.01168 * std::cos(3.0 * a);
  return w * w;
}

// The window at every table point. It does not depend on the ratio, and its
// cosines cost a large share of building a table, so it is worked out once.
const std::vector<double>& window_points() {
  static const std::vector<double> points = [] {
    std::vector<double> w(kTablePoints);
    for (std::size_t n = 0; n < kTablePoints; ++n) w[n] = blackman_harris_squared(static_cast<double>(n));
    return w;
  }();
  return points;
}

double sinc(double x) {
  if (x == 0.0) return 1.0;
  const double px = std::numbers::pi * x;
  return std::sin(px) / px;
}

// Sums of 128 products in one fixed order: eight interleaved partial sums
// (lane l takes taps l, l + 8, ...), each product rounded before it is added,
// then ((s0 + s1) + (s2 + s3)) + ((s4 + s5) + (s6 + s7)). The vector forms below
// keep that order exactly, so every form gives the same bits.
float reduce8(const float* lanes) {
  return ((lanes[0] + lanes[1]) + (lanes[2] + lanes[3])) + ((lanes[4] + lanes[5]) + (lanes[6] + lanes[7]));
}

struct DotTerm {
  const float* x;  // 128 input frames
  const float* h;  // one sub-table
};

// `count` independent window-by-sub-table products at once, so their add chains
// overlap instead of each waiting on its own.
template <std::size_t count>
void dots_sse2(const DotTerm* terms, float* out) {
  __m128 lo[count], hi[count];
#pragma GCC unroll 4
  for (std::size_t i = 0; i < count; ++i) lo[i] = hi[i] = _mm_setzero_ps();
  for (std::size_t j = 0; j < SincResampler::kTaps; j += 8) {
#pragma GCC unroll 4
    for (std::size_t i = 0; i < count; ++i) {
      lo[i] = _mm_add_ps(lo[i], _mm_mul_ps(_mm_loadu_ps(terms[i].x + j), _mm_loadu_ps(terms[i].h + j)));
      hi[i] = _mm_add_ps(hi[i], _mm_mul_ps(_mm_loadu_ps(terms[i].x + j + 4), _mm_loadu_ps(terms[i].h + j + 4)));
    }
  }
  for (std::size_t i = 0; i < count; ++i) {
    alignas(16) float lanes[8];
    _mm_store_ps(lanes, lo[i]);
    _mm_store_ps(lanes + 4, hi[i]);
    out[i] = reduce8(lanes);
  }
}

template <std::size_t count>
__attribute__((target("avx"))) void dots_avx(const DotTerm* terms, float* out) {
  __m256 acc[count];
#pragma GCC unroll 4
  for (std::size_t i = 0; i < count; ++i) acc[i] = _mm256_setzero_ps();
  for (std::size_t j = 0; j < SincResampler::kTaps; j += 8)
#pragma GCC unroll 4
    for (std::size_t i = 0; i < count; ++i)
      acc[i] = _mm256_add_ps(acc[i], _mm256_mul_ps(_mm256_loadu_ps(terms[i].x + j), _mm256_loadu_ps(terms[i].h + j)));
  for (std::size_t i = 0; i < count; ++i) {
    alignas(32) float lanes[8];
    _mm256_store_ps(lanes, acc[i]);
    out[i] = reduce8(lanes);
  }
}

bool has_avx512() {
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx2") &&
         __builtin_cpu_supports("fma");
}

DotWidth widest_dot_width() {
  __builtin_cpu_init();
  if (has_avx512()) return DotWidth::Avx512;
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) return DotWidth::Avx2Fma;
  return __builtin_cpu_supports("avx") ? DotWidth::Avx : DotWidth::Sse2;
}

bool cpu_has(DotWidth width) {
  __builtin_cpu_init();
  switch (width) {
    case DotWidth::Sse2: return true;
    case DotWidth::Avx: return __builtin_cpu_supports("avx");
    case DotWidth::Avx2Fma: return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    case DotWidth::Avx512: return has_avx512();
  }
  return false;
}

std::atomic<DotWidth>& dot_width_setting() {
  static std::atomic<DotWidth> width{widest_dot_width()};
  return width;
}

// Pairs of terms that share one sub-table (the two channels of a frame), so
// each coefficient is loaded once for both.
template <std::size_t pairs>
__attribute__((target("avx"))) void dot_pairs_avx(const DotTerm* terms, float* out) {
  __m256 acc[2 * pairs];
#pragma GCC unroll 8
  for (std::size_t i = 0; i < 2 * pairs; ++i) acc[i] = _mm256_setzero_ps();
  for (std::size_t j = 0; j < SincResampler::kTaps; j += 8) {
#pragma GCC unroll 4
    for (std::size_t p = 0; p < pairs; ++p) {
      const __m256 h = _mm256_loadu_ps(terms[2 * p].h + j);
      acc[2 * p] = _mm256_add_ps(acc[2 * p], _mm256_mul_ps(_mm256_loadu_ps(terms[2 * p].x + j), h));
      acc[2 * p + 1] = _mm256_add_ps(acc[2 * p + 1], _mm256_mul_ps(_mm256_loadu_ps(terms[2 * p + 1].x + j), h));
    }
  }
#pragma GCC unroll 8
  for (std::size_t i = 0; i < 2 * pairs; ++i) {
    alignas(32) float lanes[8];
    _mm256_store_ps(lanes, acc[i]);
    out[i] = reduce8(lanes);
  }
}

// Every term's product, several at a time; with two channels, terms come in
// pairs that share their sub-table.
void dots(const DotTerm* terms, std::size_t n, std::size_t channels, float* out) {
  std::size_t i = 0;
  const bool avx = dot_width_setting().load(std::memory_order_relaxed) == DotWidth::Avx;
  if (avx && channels == 2) {
    for (; i + 8 <= n; i += 8) dot_pairs_avx<4>(terms + i, out + i);
    for (; i + 2 <= n; i += 2) dot_pairs_avx<1>(terms + i, out + i);
  }
  if (avx) {
    for (; i + 4 <= n; i += 4) dots_avx<4>(terms + i, out + i);
    for (; i < n; ++i) dots_avx<1>(terms + i, out + i);
  } else {
    for (; i + 4 <= n; i += 4) dots_sse2<4>(terms + i, out + i);
    for (; i < n; ++i) dots_sse2<1>(terms + i, out + i);
  }
}

// Where output frame k stands: the history index of its first tap, its
// sub-table and the weight of the next one. None while its input is still to come.
struct FramePlace {
  std::size_t base;
  std::size_t sub;
  double between;
};

inline std::optional<FramePlace> place_frame(std::uint64_t k, double step, std::int64_t received, std::int64_t history_start) {
  const double t = static_cast<double>(k) * step;
  // t is never negative, so the cast is its floor.
  const auto n0 = saturating_cast<std::int64_t>(t);
  if (n0 + kLookahead > received) return std::nullopt;
  double position = (t - static_cast<double>(n0)) * static_cast<double>(SincResampler::kOversampling);
  auto sub = static_cast<std::size_t>(position);
  if (sub >= SincResampler::kOversampling) {  // t - n0 rounded up to 1
    sub = SincResampler::kOversampling - 1;
    position = static_cast<double>(SincResampler::kOversampling);
  }
  return FramePlace{static_cast<std::size_t>(n0 - kTapsBefore - history_start), sub,
                    position - static_cast<double>(sub)};
}

// The fused form. Each accumulator takes one channel's products with one
// sub-table, eight taps a block, multiply and add fused; eight accumulators are
// kept in flight so the adds of one never wait on its previous one.
constexpr std::size_t kBlocks = SincResampler::kTaps / 8;
constexpr std::size_t kInFlight = 8;
// Frames are gathered in blocks of this many before they are appended to the output.
constexpr std::size_t kAppendBlock = 256;

__attribute__((target("avx2,fma"))) inline float sum_lanes(__m256 v) {
  __m128 s = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
  s = _mm_add_ps(s, _mm_movehl_ps(s, s));
  return _mm_cvtss_f32(_mm_add_ss(s, _mm_movehdup_ps(s)));
}

// out[i] = the sum of acc[i]'s lanes; eight at a time share their shuffles.
template <std::size_t n>
__attribute__((target("avx2,fma"))) inline void store_sums(const __m256 (&acc)[n], float* out) {
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256* a = acc + i;
    const __m256 s0123 = _mm256_hadd_ps(_mm256_hadd_ps(a[0], a[1]), _mm256_hadd_ps(a[2], a[3]));
    const __m256 s4567 = _mm256_hadd_ps(_mm256_hadd_ps(a[4], a[5]), _mm256_hadd_ps(a[6], a[7]));
    _mm256_storeu_ps(out + i, _mm256_add_ps(_mm256_permute2f128_ps(s0123, s4567, 0x20),
                                            _mm256_permute2f128_ps(s0123, s4567, 0x31)));
  }
  for (; i < n; ++i) out[i] = sum_lanes(acc[i]);
}

// One frame on one sub-table: out[c] = x[c][base ...] . h. The blocks are dealt
// round robin to `sets` accumulators per channel.
template <std::size_t channels>
__attribute__((target("avx2,fma"))) void fused_single(const float* const* x, std::size_t base, const float* h,
                                                       float* out) {
  constexpr std::size_t sets = kInFlight / channels;
  __m256 acc[sets][channels], sums[channels];
#pragma GCC unroll 8
  for (std::size_t s = 0; s < sets; ++s)
#pragma GCC unroll 2
    for (std::size_t c = 0; c < channels; ++c) acc[s][c] = _mm256_setzero_ps();
  for (std::size_t b = 0; b < kBlocks; b += sets) {
#pragma GCC unroll 8
    for (std::size_t s = 0; s < sets; ++s) {
      const std::size_t j = 8 * (b + s);
      __m256 hv = _mm256_load_ps(h + j);
      __asm__("" : "+x"(hv));
#pragma GCC unroll 2
      for (std::size_t c = 0; c < channels; ++c)
        acc[s][c] = _mm256_fmadd_ps(_mm256_loadu_ps(x[c] + base + j), hv, acc[s][c]);
    }
  }
#pragma GCC unroll 2
  for (std::size_t c = 0; c < channels; ++c) {
    sums[c] = acc[0][c];
#pragma GCC unroll 8
    for (std::size_t s = 1; s < sets; ++s) sums[c] = _mm256_add_ps(sums[c], acc[s][c]);
  }
  store_sums(sums, out);
}

// One frame between two sub-tables: each block of input is loaded once for both.
template <std::size_t channels>
__attribute__((target("avx2,fma"))) void fused_blended(const float* const* x, std::size_t base, const float* lower,
                                                        const float* upper, float weight, float* out) {
  constexpr std::size_t sets = kInFlight / (2 * channels);
  __m256 lo[sets][channels], hi[sets][channels], lo_sums[channels], hi_sums[channels];
#pragma GCC unroll 4
  for (std::size_t s = 0; s < sets; ++s)
#pragma GCC unroll 2
    for (std::size_t c = 0; c < channels; ++c) lo[s][c] = hi[s][c] = _mm256_setzero_ps();
  for (std::size_t b = 0; b < kBlocks; b += sets) {
#pragma GCC unroll 4
    for (std::size_t s = 0; s < sets; ++s) {
      const std::size_t j = 8 * (b + s);
      __m256 hl = _mm256_load_ps(lower + j), hu = _mm256_load_ps(upper + j);
      // Held in registers: folded into each multiply-add they would be loaded once per use.
      __asm__("" : "+x"(hl), "+x"(hu));
#pragma GCC unroll 2
      for (std::size_t c = 0; c < channels; ++c) {
        __m256 xv = _mm256_loadu_ps(x[c] + base + j);
        __asm__("" : "+x"(xv));
        lo[s][c] = _mm256_fmadd_ps(xv, hl, lo[s][c]);
        hi[s][c] = _mm256_fmadd_ps(xv, hu, hi[s][c]);
      }
    }
  }
#pragma GCC unroll 2
  for (std::size_t c = 0; c < channels; ++c) {
    lo_sums[c] = lo[0][c];
    hi_sums[c] = hi[0][c];
#pragma GCC unroll 4
    for (std::size_t s = 1; s < sets; ++s) {
      lo_sums[c] = _mm256_add_ps(lo_sums[c], lo[s][c]);
      hi_sums[c] = _mm256_add_ps(hi_sums[c], hi[s][c]);
    }
  }
  float l[channels], u[channels];
  store_sums(lo_sums, l);
  store_sums(hi_sums, u);
  for (std::size_t c = 0; c < channels; ++c) out[c] = l[c] + weight * (u[c] - l[c]);
}

// `group` frames on one sub-table whose windows start 8 input frames apart
// (frame q at base + 8q): a block of input loaded once serves every frame whose
// window holds it. out[q * channels + c].
template <std::size_t channels, std::size_t group>
__attribute__((target("avx2,fma"))) void fused_group(const float* const* x, std::size_t base, const float* h,
                                                      float* out) {
  __m256 acc[group * channels];
#pragma GCC unroll 8
  for (std::size_t i = 0; i < group * channels; ++i) acc[i] = _mm256_setzero_ps();
#pragma GCC unroll 32
  for (std::size_t m = 0; m < kBlocks + group - 1; ++m) {
    __m256 xv[channels];
#pragma GCC unroll 2
    for (std::size_t c = 0; c < channels; ++c) xv[c] = _mm256_loadu_ps(x[c] + base + 8 * m);
#pragma GCC unroll 8
    for (std::size_t q = 0; q < group; ++q) {
      if (m < q || m - q >= kBlocks) continue;
      const __m256 hv = _mm256_load_ps(h + 8 * (m - q));
#pragma GCC unroll 2
      for (std::size_t c = 0; c < channels; ++c)
        acc[q * channels + c] = _mm256_fmadd_ps(xv[c], hv, acc[q * channels + c]);
    }
  }
  store_sums(acc, out);
}

// Where a block of frames stands, as `place_frame` puts them.
struct Places {
  std::size_t base[kAppendBlock];
  std::size_t sub[kAppendBlock];
  double between[kAppendBlock];
};

// `place_frame` for frames next, next + 1, ..., four at a time with the same
// operations in double precision: below 2^53, floor(t) is the integer the cast
// gives, exactly. Returns how many of them have all their input: a frame's
// input ends no earlier than the one before it's.
__attribute__((target("avx2,fma"))) std::size_t place_frames_avx2(std::uint64_t next, double step,
                                                                    std::int64_t received, std::int64_t history_start,
                                                                    Places& places) {
  const __m256d subs = _mm256_set1_pd(static_cast<double>(SincResampler::kOversampling));
  const __m256d last = _mm256_set1_pd(static_cast<double>(SincResampler::kOversampling - 1));
  const __m256d first_tap = _mm256_set1_pd(static_cast<double>(kTapsBefore + history_start));
  const __m256d last_start = _mm256_set1_pd(static_cast<double>(received - kLookahead));
  std::size_t count = 0;
  alignas(32) double base[4], sub[4];
  for (std::size_t i = 0; i < kAppendBlock; i += 4) {
    const double k = static_cast<double>(next + i);
    const __m256d t = _mm256_mul_pd(_mm256_setr_pd(k, k + 1.0, k + 2.0, k + 3.0), _mm256_set1_pd(step));
    const __m256d n0 = _mm256_floor_pd(t);
    __m256d position = _mm256_mul_pd(_mm256_sub_pd(t, n0), subs);
    __m256d whole = _mm256_floor_pd(position);
    const __m256d rounded_up = _mm256_cmp_pd(whole, last, _CMP_GT_OQ);  // t - n0 rounded up to 1
    whole = _mm256_blendv_pd(whole, last, rounded_up);
    position = _mm256_blendv_pd(position, subs, rounded_up);
    _mm256_store_pd(base, _mm256_sub_pd(n0, first_tap));
    _mm256_store_pd(sub, whole);
    _mm256_storeu_pd(places.between + i, _mm256_sub_pd(position, whole));
    for (std::size_t q = 0; q < 4; ++q) {
      places.base[i + q] = static_cast<std::size_t>(static_cast<std::int64_t>(base[q]));
      places.sub[i + q] = static_cast<std::size_t>(sub[q]);
    }
    count += static_cast<std::size_t>(__builtin_popcount(_mm256_movemask_pd(_mm256_cmp_pd(n0, last_start, _CMP_LE_OQ))));
  }
  return count;
}

// Frame by frame, each in one pass over its sub-tables for every channel,
// gathered in a block before they are appended.
template <std::size_t channels>
__attribute__((target("avx2,fma"))) void fused_frames(const float* const* x, const float* table, double step,
                                                       std::int64_t received, std::int64_t history_start,
                                                       std::uint64_t& next, std::span<std::vector<float>> out) {
  constexpr std::size_t kTaps = SincResampler::kTaps;
  float block[channels][kAppendBlock];
  Places places;
  for (std::size_t n = kAppendBlock; n == kAppendBlock; next += n) {
    n = place_frames_avx2(next, step, received, history_start, places);
    for (std::size_t f = 0; f < n; ++f) {
      const std::size_t base = places.base[f], sub = places.sub[f];
      const double between = places.between[f];
      const float* lower = table + sub * kTaps;
      float values[channels];
      if (between == 0.0) {
        fused_single<channels>(x, base, lower, values);
      } else if (sub + 1 < SincResampler::kOversampling) {
        fused_blended<channels>(x, base, lower, lower + kTaps, static_cast<float>(between), values);
      } else {
        // The sub-table after the last one is the first one, one input frame later.
        float upper[channels];
        fused_single<channels>(x, base, lower, values);
        fused_single<channels>(x, base + 1, table, upper);
        for (std::size_t c = 0; c < channels; ++c)
          values[c] = values[c] + static_cast<float>(between) * (upper[c] - values[c]);
      }
      for (std::size_t c = 0; c < channels; ++c) block[c][f] = values[c];
    }
    for (std::size_t c = 0; c < channels; ++c) out[c].insert(out[c].end(), block[c], block[c] + n);
  }
}

// The AVX-512 form of the fused products, with their bits: a 16-lane vector
// holds two neighbouring blocks of eight taps, so the accumulators that take
// blocks 2i and 2i + 1 share one register, its lower and upper half. Every lane
// still takes the same products in the same order.
#define QUIRAVO_WIDE __attribute__((target("avx512f,avx512dq,avx2,fma")))

// Halves by shuffle: the intrinsics that take them start from an undefined
// vector that GCC's uninitialised-value warning trips on.
QUIRAVO_WIDE inline __m256 lower_half(__m512 v) {
  return __builtin_shufflevector(v, v, 0, 1, 2, 3, 4, 5, 6, 7);
}

QUIRAVO_WIDE inline __m256 upper_half(__m512 v) {
  return __builtin_shufflevector(v, v, 8, 9, 10, 11, 12, 13, 14, 15);
}

QUIRAVO_WIDE inline __m512 broadcast_block(const float* p) {
  const __m256 v = _mm256_load_ps(p);
  return __builtin_shufflevector(v, v, 0, 1, 2, 3, 4, 5, 6, 7, 0, 1, 2, 3, 4, 5, 6, 7);
}

// The lane sums of one window on `subs` sub-tables (1 or 2) for every channel,
// the accumulators of each added in turn as `fused_single` and `fused_blended` add them.
template <std::size_t channels, std::size_t subs>
QUIRAVO_WIDE inline void wide_sums(const float* const* x, std::size_t base, const float* const* h,
                                   __m256 (&sums)[subs][channels]) {
  constexpr std::size_t sets = kInFlight / (channels * subs);
  constexpr std::size_t pairs = sets / 2;
  __m512 acc[pairs][subs][channels];
#pragma GCC unroll 4
  for (std::size_t p = 0; p < pairs; ++p)
#pragma GCC unroll 2
    for (std::size_t u = 0; u < subs; ++u)
#pragma GCC unroll 2
      for (std::size_t c = 0; c < channels; ++c) acc[p][u][c] = _mm512_setzero_ps();
#pragma GCC unroll 8
  for (std::size_t i = 0; i < kBlocks / 2; i += pairs) {
#pragma GCC unroll 4
    for (std::size_t p = 0; p < pairs; ++p) {
      const std::size_t j = 16 * (i + p);
      __m512 hv[subs];
#pragma GCC unroll 2
      for (std::size_t u = 0; u < subs; ++u) {
        hv[u] = _mm512_load_ps(h[u] + j);
        __asm__("" : "+v"(hv[u]));
      }
#pragma GCC unroll 2
      for (std::size_t c = 0; c < channels; ++c) {
        __m512 xv = _mm512_loadu_ps(x[c] + base + j);
        __asm__("" : "+v"(xv));
#pragma GCC unroll 2
        for (std::size_t u = 0; u < subs; ++u) acc[p][u][c] = _mm512_fmadd_ps(xv, hv[u], acc[p][u][c]);
      }
    }
  }
#pragma GCC unroll 2
  for (std::size_t u = 0; u < subs; ++u)
#pragma GCC unroll 2
    for (std::size_t c = 0; c < channels; ++c) {
      __m256 sum = _mm256_add_ps(lower_half(acc[0][u][c]), upper_half(acc[0][u][c]));
#pragma GCC unroll 4
      for (std::size_t p = 1; p < pairs; ++p) {
        sum = _mm256_add_ps(sum, lower_half(acc[p][u][c]));
        sum = _mm256_add_ps(sum, upper_half(acc[p][u][c]));
      }
      sums[u][c] = sum;
    }
}

// `sum_lanes` of four vectors at once, in its order: lanes 0 and 1 of the result
// hold a's and c's, lanes 4 and 5 b's and d's.
QUIRAVO_WIDE inline __m256 sum_lanes4(__m256 a, __m256 b, __m256 c, __m256 d) {
  const __m256 ab = _mm256_add_ps(_mm256_permute2f128_ps(a, b, 0x20), _mm256_permute2f128_ps(a, b, 0x31));
  const __m256 cd = _mm256_add_ps(_mm256_permute2f128_ps(c, d, 0x20), _mm256_permute2f128_ps(c, d, 0x31));
  const __m256 e = _mm256_add_ps(_mm256_shuffle_ps(ab, cd, _MM_SHUFFLE(1, 0, 1, 0)),
                                 _mm256_shuffle_ps(ab, cd, _MM_SHUFFLE(3, 2, 3, 2)));
  return _mm256_add_ps(_mm256_shuffle_ps(e, e, _MM_SHUFFLE(2, 0, 2, 0)), _mm256_shuffle_ps(e, e, _MM_SHUFFLE(3, 1, 3, 1)));
}

// One frame of every channel into out[c]: on sub-table `lower` alone when
// `weight` is 0, else blended towards `upper` read from `upper_base`.
template <std::size_t channels>
QUIRAVO_WIDE inline void wide_frame(const float* const* x, std::size_t base, const float* lower,
                                    std::size_t upper_base, const float* upper, float weight, float* out) {
  alignas(16) float v[4];
  if (weight == 0.0f) {
    __m256 s[1][channels];
    const float* h[1] = {lower};
    wide_sums<channels, 1>(x, base, h, s);
    _mm_store_ps(v, _mm256_castps256_ps128(sum_lanes4(s[0][0], s[0][0], s[0][channels - 1], s[0][channels - 1])));
    for (std::size_t c = 0; c < channels; ++c) out[c] = v[c];
    return;
  }
  __m256 r;
  if (upper_base == base) {
    __m256 s[2][channels];
    const float* h[2] = {lower, upper};
    wide_sums<channels, 2>(x, base, h, s);
    r = sum_lanes4(s[0][0], s[1][0], s[0][channels - 1], s[1][channels - 1]);
  } else {
    __m256 l[1][channels], u[1][channels];
    const float* hl[1] = {lower};
    const float* hu[1] = {upper};
    wide_sums<channels, 1>(x, base, hl, l);
    wide_sums<channels, 1>(x, upper_base, hu, u);
    r = sum_lanes4(l[0][0], u[0][0], l[0][channels - 1], u[0][channels - 1]);
  }
  const __m128 lo = _mm256_castps256_ps128(r), hi = _mm256_extractf128_ps(r, 1);
  _mm_store_ps(v, _mm_add_ps(lo, _mm_mul_ps(_mm_set1_ps(weight), _mm_sub_ps(hi, lo))));
  for (std::size_t c = 0; c < channels; ++c) out[c] = v[c];
}

// `fused_group` two frames a vector: frames q and q + 1 start 8 input frames
// apart, so one load of 16 input frames serves block m of both.
template <std::size_t channels, std::size_t group>
QUIRAVO_WIDE void wide_group(const float* const* x, std::size_t base, const float* h, float* out) {
  constexpr std::size_t pairs = group / 2;
  __m512 acc[pairs][channels];
#pragma GCC unroll 4
  for (std::size_t p = 0; p < pairs; ++p)
#pragma GCC unroll 2
    for (std::size_t c = 0; c < channels; ++c) acc[p][c] = _mm512_setzero_ps();
#pragma GCC unroll 16
  for (std::size_t m = 0; m < kBlocks; ++m) {
    const __m512 hv = broadcast_block(h + 8 * m);
#pragma GCC unroll 4
    for (std::size_t p = 0; p < pairs; ++p)
#pragma GCC unroll 2
      for (std::size_t c = 0; c < channels; ++c)
        acc[p][c] = _mm512_fmadd_ps(_mm512_loadu_ps(x[c] + base + 16 * p + 8 * m), hv, acc[p][c]);
  }
  __m256 frames[group * channels];
#pragma GCC unroll 4
  for (std::size_t p = 0; p < pairs; ++p)
#pragma GCC unroll 2
    for (std::size_t c = 0; c < channels; ++c) {
      frames[2 * p * channels + c] = lower_half(acc[p][c]);
      frames[(2 * p + 1) * channels + c] = upper_half(acc[p][c]);
    }
  store_sums(frames, out);
}

// `place_frame` for frames next, next + 1, ..., eight at a time with the same
// operations in double precision. Returns how many of them have all their
// input: a frame's input ends no earlier than the one before it's.
QUIRAVO_WIDE std::size_t place_frames(std::uint64_t next, double step, std::int64_t received,
                                      std::int64_t history_start, Places& places) {
  const __m512i iota = _mm512_setr_epi64(0, 1, 2, 3, 4, 5, 6, 7);
  const __m512d steps = _mm512_set1_pd(step);
  const __m512d subs = _mm512_set1_pd(static_cast<double>(SincResampler::kOversampling));
  const __m512i last = _mm512_set1_epi64(SincResampler::kOversampling - 1);
  const __m512i first_tap = _mm512_set1_epi64(kTapsBefore + history_start);
  const __m512i last_start = _mm512_set1_epi64(received - kLookahead);
  std::size_t count = 0;
  for (std::size_t i = 0; i < kAppendBlock; i += 8) {
    const __m512i k = _mm512_add_epi64(_mm512_set1_epi64(static_cast<long long>(next + i)), iota);
    const __m512d t = _mm512_mul_pd(_mm512_cvtepu64_pd(k), steps);
    // t is never negative, and far below 2^63, so truncation is its floor.
    const __m512i n0 = _mm512_cvttpd_epi64(t);
    __m512d position = _mm512_mul_pd(_mm512_sub_pd(t, _mm512_cvtepi64_pd(n0)), subs);
    __m512i sub = _mm512_cvttpd_epu64(position);
    const __mmask8 rounded_up = _mm512_cmpgt_epu64_mask(sub, last);  // t - n0 rounded up to 1
    sub = _mm512_mask_mov_epi64(sub, rounded_up, last);
    position = _mm512_mask_mov_pd(position, rounded_up, subs);
    _mm512_storeu_si512(places.base + i, _mm512_sub_epi64(n0, first_tap));
    _mm512_storeu_si512(places.sub + i, sub);
    _mm512_storeu_pd(places.between + i, _mm512_sub_pd(position, _mm512_cvtepu64_pd(sub)));
    count += static_cast<std::size_t>(__builtin_popcount(_mm512_cmple_epi64_mask(n0, last_start)));
  }
  return count;
}

// Frames one at a time in the wide form, gathered in a block before they are appended.
template <std::size_t channels>
QUIRAVO_WIDE void wide_frames(const float* const* x, const float* table, double step, std::int64_t received,
                              std::int64_t history_start, std::uint64_t& next, std::span<std::vector<float>> out) {
  float block[channels][kAppendBlock];
  Places places;
  for (std::size_t n = kAppendBlock; n == kAppendBlock; next += n) {
    n = place_frames(next, step, received, history_start, places);
    for (std::size_t f = 0; f < n; ++f) {
      const std::size_t base = places.base[f], sub = places.sub[f];
      const float* lower = table + sub * SincResampler::kTaps;
      // The sub-table after the last one is the first one, one input frame later.
      const bool wraps = sub + 1 == SincResampler::kOversampling;
      float values[channels];
      wide_frame<channels>(x, base, lower, wraps ? base + 1 : base, wraps ? table : lower + SincResampler::kTaps,
                           static_cast<float>(places.between[f]), values);
      for (std::size_t c = 0; c < channels; ++c) block[c][f] = values[c];
    }
    for (std::size_t c = 0; c < channels; ++c) out[c].insert(out[c].end(), block[c], block[c] + n);
  }
}

struct WholeSteps {
  const float* const* x;
  const float* table;
  std::size_t step;
  std::int64_t history_start;
  std::uint64_t end;  // one past the last frame with all its input
};

// Runs of `group` frames on one sub-table, 8 input frames apart, then the rest
// one by one, gathered in a block before they are appended: appending them one
// by one costs more than working them out.
template <std::size_t channels, std::size_t group, bool wide>
__attribute__((target("avx2,fma"))) void emit_groups(const WholeSteps& s, std::uint64_t& next,
                                                      std::span<std::vector<float>> out) {
  const std::size_t stride = 8 / s.step;
  const std::size_t run = group * stride;  // at most 32 frames
  float block[channels][kAppendBlock];
  auto base_of = [&](std::uint64_t k) {
    return static_cast<std::size_t>(static_cast<std::int64_t>(k * s.step) - kTapsBefore - s.history_start);
  };
  auto append = [&](std::size_t n) {
    for (std::size_t c = 0; c < channels; ++c) out[c].insert(out[c].end(), block[c], block[c] + n);
  };
  float values[group * channels];
  std::size_t n = 0;
  for (; next + run <= s.end; next += run) {
    if (n + run > kAppendBlock) {
      append(n);
      n = 0;
    }
    for (std::size_t r = 0; r < stride; ++r) {
      if constexpr (wide)
        wide_group<channels, group>(s.x, base_of(next + r), s.table, values);
      else
        fused_group<channels, group>(s.x, base_of(next + r), s.table, values);
      for (std::size_t q = 0; q < group; ++q)
        for (std::size_t c = 0; c < channels; ++c) block[c][n + r + q * stride] = values[q * channels + c];
    }
    n += run;
  }
  append(n);
  for (; next < s.end; ++next) {
    fused_single<channels>(s.x, base_of(next), s.table, values);
    for (std::size_t c = 0; c < channels; ++c) out[c].push_back(values[c]);
  }
}

}  // namespace

void set_dot_width(DotWidth width) {
  if (!cpu_has(width)) return;
  dot_width_setting().store(width, std::memory_order_relaxed);
}

DotWidth dot_width() { return dot_width_setting().load(std::memory_order_relaxed); }

SincResampler::SincResampler(double ratio, std::size_t channels, std::size_t chunk)
    : step_(1.0 / ratio), chunk_(chunk), table_(kTablePoints), history_(channels),
      history_start_(-(kTapsBefore + 1)) {
  for (const std::size_t whole : {2u, 4u, 8u})
    if (step_ == static_cast<double>(whole)) whole_step_ = whole;
  const double cutoff = ratio < 1.0 ? kCutoff * ratio : kCutoff;
  // Sub-table s, tap j holds the kernel at distance 63 - j + s/256 from the output
  // position; that is point 32512 - 256 j + s of the 32768-point window, centred
  // on point 16384 (distance 0).
  double sum = 0.0;
  const std::vector<double>& window = window_points();
  std::vector<double> values(kTablePoints);
  for (std::size_t s = 0; s < kOversampling; ++s) {
    for (std::size_t j = 0; j < kTaps; ++j) {
      const std::size_t n = 32512 - 256 * j + s;
      const double x = (static_cast<double>(n) - 16384.0) / static_cast<double>(kOversampling);
      const double v = cutoff * sinc(cutoff * x) * window[n];
      values[s * kTaps + j] = v;
      sum += v;
    }
  }
  // Unit gain at DC: each sub-table sums to one on average.
  const double scale = static_cast<double>(kOversampling) / sum;
  for (std::size_t i = 0; i < kTablePoints; ++i) table_[i] = static_cast<float>(values[i] * scale);
  for (auto& h : history_) {
    h.reserve(chunk + 2 * kTaps);
    h.assign(static_cast<std::size_t>(kTapsBefore + 1), 0.0f);
  }
}

Result<SincResampler> SincResampler::create(double ratio, std::size_t channels, std::size_t chunk_frames) {
  if (!(ratio > 0.0) || !std::isfinite(ratio)) return Error("ratio must be positive and finite");
  if (channels == 0) return Error("no channels");
  if (channels > 2) return Error("at most two channels");
  if (chunk_frames == 0) return Error("chunk size must not be 0");
  return SincResampler(ratio, channels, chunk_frames);
}

Result<void> SincResampler::process(std::span<const float* const> input, std::size_t frames,
                                    std::span<std::vector<float>> out) {
  if (input.size() != history_.size() || out.size() != history_.size())
    return Error("channel count mismatch");
  if (frames > chunk_) return Error("more frames than one chunk");
  for (std::size_t c = 0; c < history_.size(); ++c) {
    auto& h = history_[c];
    if (frames > 0) h.insert(h.end(), input[c], input[c] + frames);
    h.resize(h.size() + (chunk_ - frames), 0.0f);
  }
  received_ += static_cast<std::int64_t>(chunk_);

  const DotWidth width = dot_width();
  if (width == DotWidth::Sse2 || width == DotWidth::Avx)
    emit_in_order(out);
  else if (whole_step_ != 0)
    emit_whole_steps(out, width == DotWidth::Avx512);
  else if (width == DotWidth::Avx512)
    emit_wide(out);
  else
    emit_fused(out);

  // Drop the input that no later frame reaches.
  const auto next_n0 = saturating_cast<std::int64_t>(std::floor(static_cast<double>(next_out_) * step_));
  const std::int64_t keep_from = std::max(next_n0 - kTapsBefore, history_start_);
  const auto drop = static_cast<std::size_t>(
      std::min<std::int64_t>(keep_from - history_start_, static_cast<std::int64_t>(history_[0].size())));
  if (drop > 0) {
    for (auto& h : history_) h.erase(h.begin(), h.begin() + static_cast<std::ptrdiff_t>(drop));
    history_start_ += static_cast<std::int64_t>(drop);
  }
  return ok();
}

void SincResampler::emit_in_order(std::span<std::vector<float>> out) {
  // Frames are worked out a few at a time: their products are independent.
  constexpr std::size_t kBatch = 4;
  const std::size_t channels = history_.size();
  DotTerm terms[kBatch * 2 * 2];
  float values[kBatch * 2 * 2];
  double weights[kBatch];
  bool blended[kBatch];
  for (bool more = true; more;) {
    std::size_t batch = 0, n = 0;
    while (batch < kBatch) {
      const auto place = place_frame(next_out_ + batch, step_, received_, history_start_);
      if (!place) {
        more = false;
        break;
      }
      const auto [base, sub, between] = *place;
      // A position on a sub-table exactly (every frame of a 2:1 or 4:1
      // conversion) needs no second sub-table: its weight would be 0.
      weights[batch] = between;
      blended[batch] = between != 0.0;
      // Every channel's term of one sub-table next to each other: they share its loads.
      for (std::size_t c = 0; c < channels; ++c) terms[n++] = {history_[c].data() + base, &table_[sub * kTaps]};
      if (blended[batch]) {
        for (std::size_t c = 0; c < channels; ++c) {
          const float* x = history_[c].data() + base;
          // The sub-table after the last one is the first one, one input frame later.
          terms[n++] = sub + 1 < kOversampling ? DotTerm{x, &table_[(sub + 1) * kTaps]} : DotTerm{x + 1, &table_[0]};
        }
      }
      ++batch;
    }
    dots(terms, n, channels, values);
    const float* v = values;
    for (std::size_t f = 0; f < batch; ++f) {
      for (std::size_t c = 0; c < channels; ++c) {
        if (!blended[f]) {
          out[c].push_back(v[c]);
          continue;
        }
        const float lower = v[c], upper = v[channels + c];
        out[c].push_back(lower + static_cast<float>(weights[f]) * (upper - lower));
      }
      v += blended[f] ? 2 * channels : channels;
    }
    next_out_ += batch;
  }
}

void SincResampler::emit_fused(std::span<std::vector<float>> out) {
  const float* x[2] = {history_[0].data(), history_.back().data()};
  if (history_.size() == 2)
    fused_frames<2>(x, table_.data(), step_, received_, history_start_, next_out_, out);
  else
    fused_frames<1>(x, table_.data(), step_, received_, history_start_, next_out_, out);
}

void SincResampler::emit_wide(std::span<std::vector<float>> out) {
  const float* x[2] = {history_[0].data(), history_.back().data()};
  if (history_.size() == 2)
    wide_frames<2>(x, table_.data(), step_, received_, history_start_, next_out_, out);
  else
    wide_frames<1>(x, table_.data(), step_, received_, history_start_, next_out_, out);
}

// Every frame on sub-table 0, windows `whole_step_` input frames apart: frames
// 8 / whole_step_ apart have windows exactly one block apart, so groups of them
// share their input loads.
void SincResampler::emit_whole_steps(std::span<std::vector<float>> out, bool wide) {
  const std::int64_t last = received_ - kLookahead;  // the last n0 with all its input
  if (last < 0) return;
  const std::uint64_t end = static_cast<std::uint64_t>(last / static_cast<std::int64_t>(whole_step_)) + 1;
  const float* x[2] = {history_[0].data(), history_.back().data()};
  const WholeSteps steps{x, table_.data(), whole_step_, history_start_, end};
  if (history_.size() == 2)
    wide ? emit_groups<2, 4, true>(steps, next_out_, out) : emit_groups<2, 4, false>(steps, next_out_, out);
  else
    wide ? emit_groups<1, 8, true>(steps, next_out_, out) : emit_groups<1, 8, false>(steps, next_out_, out);
}

Result<std::vector<std::vector<float>>> resample_to_rate(std::span<const std::vector<float>> channels,
                                                         std::uint32_t source_rate,
                                                         std::uint32_t target_rate) {
  std::vector<std::vector<float>> result(channels.size());
  if (channels.empty()) return result;
  std::size_t frames = channels[0].size();
  for (const auto& ch : channels) frames = std::min(frames, ch.size());

  if (source_rate == 0 || source_rate == target_rate || frames == 0) {
    for (std::size_t c = 0; c < channels.size(); ++c)
      result[c].assign(channels[c].begin(), channels[c].begin() + static_cast<std::ptrdiff_t>(frames));
    return result;
  }

  using u128 = unsigned __int128;
  const auto expected = static_cast<std::size_t>(
      (static_cast<u128>(frames) * target_rate + source_rate / 2) / source_rate);
  const double ratio = static_cast<double>(target_rate) / static_cast<double>(source_rate);
  auto made = SincResampler::create(ratio, channels.size(), kChunkFrames);
  if (!made) return Error("create resampler", std::move(made).error());
  SincResampler& resampler = *made;

  // A few silent frames lead the signal in (one at 2:1).
  const double lead = std::round(static_cast<double>(source_rate) / static_cast<double>(target_rate) - 1.0);
  const std::size_t lead_in = lead > 0.0 ? saturating_cast<std::size_t>(lead) : 0;
  const std::size_t stream = lead_in + frames;

  for (auto& r : result) r.reserve(expected + saturating_cast<std::size_t>(ratio * kChunkFrames) + 2);
  std::vector<std::vector<float>> scratch(channels.size(), std::vector<float>(kChunkFrames));
  std::vector<const float*> pointers(channels.size());
  for (std::size_t c = 0; c < channels.size(); ++c) pointers[c] = scratch[c].data();

  // Past the lead-in the channels are fed where they lie; only a chunk that
  // holds lead-in zeros goes through the scratch lists.
  auto feed = [&](std::size_t from, std::size_t count) {
    for (std::size_t c = 0; c < channels.size(); ++c) {
      if (from >= lead_in) {
        pointers[c] = channels[c].data() + (from - lead_in);
        continue;
      }
      for (std::size_t i = 0; i < count; ++i) {
        const std::size_t s = from + i;
        scratch[c][i] = s < lead_in ? 0.0f : channels[c][s - lead_in];
      }
      pointers[c] = scratch[c].data();
    }
    return resampler.process(pointers, count, result);
  };

  std::size_t pos = 0;
  for (; stream - pos >= kChunkFrames; pos += kChunkFrames)
    if (auto r = feed(pos, kChunkFrames); !r) return Error("resample", std::move(r).error());
  if (pos < stream)
    if (auto r = feed(pos, stream - pos); !r) return Error("resample tail", std::move(r).error());
  for (std::size_t i = 0; i < kMaxFlushes && result[0].size() < expected; ++i) {
    const std::size_t before = result[0].size();
    if (auto r = feed(0, 0); !r) return Error("resample flush", std::move(r).error());
    if (result[0].size() == before) break;
  }
  for (auto& r : result) r.resize(expected, 0.0f);
  return result;
}

std::vector<float> resample_linear(std::span<const float> values, float source_rate, float target_rate,
                                   std::size_t max_frames) {
  // A rate of 0 would make the step 0 and the output endless.
  const bool usable = std::isfinite(source_rate) && std::isfinite(target_rate) && source_rate > 0.0f &&
                      target_rate > 0.0f;
  if (!usable) return std::vector<float>(values.begin(), values.end());
  if (values.empty()) return {};
  const float step = source_rate / target_rate;
  const float length = static_cast<float>(values.size());
  const auto n = std::min(saturating_cast<std::size_t>(std::ceil(length / step)), max_frames);
  std::vector<float> out;
  out.reserve(n);
  const std::size_t last = values.size() - 1;
  for (std::size_t i = 0; i < n; ++i) {
    const float p = step * static_cast<float>(i);
    const float whole = std::floor(p);
    const auto j = saturating_cast<std::size_t>(whole);
    const float a = j < values.size() ? values[j] : 0.0f;
    const float b = values[std::min(j + 1, last)];
    const float f = p - whole;
    out.push_back((1.0f - f) * a + f * b);
  }
  return out;
}

}  // namespace quiravo::file_access
