// The layers' activation, eight values at a time, giving the bits of the
// platform's single-precision tanhf. glibc's tanhf (the classic fdlibm routine
// built on expm1f, without fused multiply-adds) runs a fixed sequence of
// single-precision adds, multiplies and divides on each value, with branches on
// the value's size. Here every lane runs every branch's sequence and keeps the
// one its value takes, so each lane performs exactly the operations the scalar
// routine would, in the same order, and rounds the same way (flush-to-zero
// included). A model uses the lanes only where `tanh_lanes_match_platform`
// found them equal to the platform's tanhf; elsewhere it calls tanhf.
//
// Threads: any. Allocates nothing.
#pragma once

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace quiravo::fx::nam_inference::activation {

using Lanes = float __attribute__((vector_size(32)));
using IntLanes = std::int32_t __attribute__((vector_size(32)));

// tanhf of eight values, in place. (Written as one body: no function takes or
// returns a 32-byte vector, whose passing differs between builds with and
// without AVX.)
[[gnu::always_inline]] inline void tanh8(float* values) {
  Lanes x;
  __builtin_memcpy(&x, values, sizeof x);
  const Lanes half = Lanes{} + 0.5f, one = Lanes{} + 1.0f, two = Lanes{} + 2.0f;
  const IntLanes sign = __builtin_bit_cast(IntLanes, x) & static_cast<std::int32_t>(0x80000000u);
  const IntLanes ix = __builtin_bit_cast(IntLanes, x) & 0x7fffffff;
  const Lanes ax = __builtin_bit_cast(Lanes, ix);
  const IntLanes large = ix >= 0x3f800000;  // |x| >= 1
  // Lanes past 22 (and NaNs) take their value at the end; an argument of 1
  // keeps their unused expm1 in range.
  const Lanes a = ix > 0x41afffff ? one : ax;

  // expm1f(u), with u = 2|x| for 1 <= |x| < 22 and u = -2|x| below 1.
  const Lanes u = large ? a + a : a * -2.0f;
  const IntLanes hu = __builtin_bit_cast(IntLanes, u) & 0x7fffffff;
  const IntLanes negative = __builtin_bit_cast(IntLanes, u) < 0;
  // Argument reduction: u = k ln2 + (hi - lo), the reduced value r and its
  // rounding error c.
  const IntLanes k_zero = hu <= 0x3eb17218;             // |u| <= ln2 / 2
  const IntLanes k_one = ~k_zero & (hu <= 0x3f851591);  // |u| < 1.5 ln2
  const float ln2_hi = std::bit_cast<float>(0x3f317180u), ln2_lo = std::bit_cast<float>(0x3717f7d1u);
  const float inv_ln2 = std::bit_cast<float>(0x3fb8aa3bu);
  // The fixed branch (k = -1: hi = u + ln2_hi, lo = -ln2_lo; tanhf never
  // passes a positive u that small) and k = 0 (hi = u, lo = 0) are the
  // general formulas' exact results for those k.
  IntLanes k = __builtin_convertvector(inv_ln2 * u + (negative ? Lanes{} - 0.5f : half), IntLanes);
  k = k_one ? IntLanes{} - 1 : k;
  k = k_zero ? IntLanes{} : k;
  const Lanes kf = __builtin_convertvector(k, Lanes);
  const Lanes hi = u - kf * ln2_hi;
  const Lanes lo = kf * ln2_lo;
  const Lanes r = hi - lo;
  const Lanes c = (hi - r) - lo;

  const Lanes hfx = half * r;
  const Lanes hxs = r * hfx;
  Lanes r1 = std::bit_cast<float>(0xb457edbbu) * hxs;
  r1 = (r1 + std::bit_cast<float>(0x36867e54u)) * hxs;
  r1 = (r1 + std::bit_cast<float>(0xb8a670cdu)) * hxs;
  r1 = (r1 + std::bit_cast<float>(0x3ad00d01u)) * hxs;
  r1 = (r1 + std::bit_cast<float>(0xbd088889u)) * hxs;
  r1 = r1 + one;
  const Lanes t3 = 3.0f - r1 * hfx;
  const Lanes e = hxs * ((r1 - t3) / (6.0f - r * t3));

  const Lanes when_zero = r - (r * e - hxs);
  const Lanes e2 = ((r * (e - c)) - c) - hxs;
  const Lanes when_minus_one = half * (r - e2) - half;
  const IntLanes exponent = k << 23;
  const Lanes scale_down = __builtin_bit_cast(Lanes, (127 - k) << 23);  // 2^-k
  const Lanes when_far = __builtin_bit_cast(Lanes, __builtin_bit_cast(IntLanes, one - (e2 - r)) + exponent) - one;
  const Lanes when_small =
      __builtin_bit_cast(Lanes, __builtin_bit_cast(IntLanes, (one - scale_down) - (e2 - r)) + exponent);
  const Lanes when_large =
      __builtin_bit_cast(Lanes, __builtin_bit_cast(IntLanes, (r - (e2 + scale_down)) + one) + exponent);
  Lanes t = k < 23 ? when_small : when_large;  // 2 <= k < 23, or 23 <= k <= 56
  t = ((k <= -2) | (k > 56)) ? when_far : t;
  t = k == -1 ? when_minus_one : t;
  t = k == 0 ? when_zero : t;
  t = hu < 0x33000000 ? u : t;  // |u| < 2^-25

  // 1 - 2 / (t + 2) from 1 up, -t / (t + 2) below: one division serves both.
  const Lanes q = (large ? two : -t) / (t + two);
  Lanes z = large ? one - q : q;
  z = ix > 0x41afffff ? one : z;  // |x| >= 22 and infinities
  z = __builtin_bit_cast(Lanes, __builtin_bit_cast(IntLanes, z) ^ sign);
  z = ix <= 0x23ffffff ? (one + x) * x : z;  // |x| < 2^-55
  z = x != x ? x + x : z;
  __builtin_memcpy(values, &z, sizeof z);
}

// tanhf of n values in place: whole groups of eight, then the rest padded.
[[gnu::always_inline]] inline void tanh_lanes(float* values, std::size_t n) {
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) tanh8(values + i);
  if (i < n) {
    float rest[8] = {};
    for (std::size_t j = 0; i + j < n; ++j) rest[j] = values[i + j];
    tanh8(rest);
    for (std::size_t j = 0; i + j < n; ++j) values[i + j] = rest[j];
  }
}

// Whether the lanes give the platform's tanhf on a spread of values over every
// branch and on each branch's edges. Computed once; the first call costs a few
// milliseconds, so models ask when they are built, never on the audio thread.
bool tanh_lanes_match_platform();

// For tests and benchmarks: whether models built from now on may use the lanes
// (they still do only where they match the platform). Any thread.
void set_tanh_lanes(bool on);

// What a model built now uses: the lanes, or the platform's tanhf.
bool use_tanh_lanes();

}  // namespace quiravo::fx::nam_inference::activation
