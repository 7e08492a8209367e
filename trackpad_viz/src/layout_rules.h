// Small rules every layout shares: the clamp the layouts' arithmetic uses and
// the velocity class of a contact's size.
#pragma once

#include <cstdint>

namespace quiravo::trackpad_viz {

// Lower bound first, then upper, so a NaN stays NaN (and ends up in a
// saturating cast) and an empty range gives its upper bound.
constexpr float clamp_float(float v, float lo, float hi) {
  if (v < lo) v = lo;
  if (v > hi) v = hi;
  return v;
}

// Size thresholds of the touch layouts; a palm is never played.
inline constexpr float kMinPlaySize = 0.15f;
inline constexpr float kPalmSize = 1.3f;
// A contact is decided only once it has been down this long.
inline constexpr double kSettleSeconds = 0.008;

// 1 is the strongest class, 4 the softest; the modifier forces the strongest.
constexpr std::uint8_t size_velocity(float size, bool modifier) {
  if (size >= 0.8f || modifier) return 1;
  if (size >= 0.54f) return 2;
  if (size >= 0.3f) return 3;
  return 4;
}

}  // namespace quiravo::trackpad_viz
