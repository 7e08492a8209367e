// The one way to turn a float into an integer: out-of-range values saturate at
// the target type's limits and NaN gives 0 (a plain cast of either is undefined).
#pragma once

#include <cmath>
#include <concepts>
#include <limits>

namespace quiravo {

template <std::integral I, std::floating_point F>
constexpr I saturating_cast(F value) noexcept {
  if (value != value) return I{0};
  constexpr F lo = static_cast<F>(std::numeric_limits<I>::min());
  // The largest integer of I may not be representable in F; compare against
  // 2^digits, which is exact, and clamp anything at or above it.
  constexpr F hi_exclusive =
      static_cast<F>(2) * static_cast<F>(std::numeric_limits<I>::max() / 2 + 1);
  if (value <= lo) return std::numeric_limits<I>::min();
  if (value >= hi_exclusive) return std::numeric_limits<I>::max();
  return static_cast<I>(value);
}

// Rounds half away from zero, then saturates.
template <std::integral I, std::floating_point F>
I saturating_round(F value) noexcept {
  return saturating_cast<I>(std::round(value));
}

}  // namespace quiravo
