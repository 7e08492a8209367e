// Float-to-integer conversion that never overflows: NaN gives 0, values beyond the
// target's range give its limits, everything else is truncated towards zero.
#pragma once

#include <cmath>
#include <limits>
#include <type_traits>

namespace relprobe {

template <class Int, class Float>
Int saturating_cast(Float value) {
  static_assert(std::is_integral_v<Int> && std::is_floating_point_v<Float>);
  if (std::isnan(value)) return 0;
  constexpr auto lo = static_cast<long double>(std::numeric_limits<Int>::min());
  constexpr auto hi = static_cast<long double>(std::numeric_limits<Int>::max());
  const auto v = static_cast<long double>(value);
  if (v <= lo) return std::numeric_limits<Int>::min();
  if (v >= hi) return std::numeric_limits<Int>::max();
  return static_cast<Int>(v);
}

// Integer narrowing that clamps instead of wrapping.
template <class To, class From>
To clamp_to(From value) {
  static_assert(std::is_integral_v<To> && std::is_integral_v<From> && std::is_unsigned_v<From>);
  return value > static_cast<From>(std::numeric_limits<To>::max()) ? std::numeric_limits<To>::max()
                                                                      : static_cast<To>(value);
}

}  // namespace relprobe
