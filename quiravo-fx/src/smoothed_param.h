// A parameter that moves to a new value along a short linear ramp instead of
// jumping. Plain value owned by its unit; the unit stores the value in its own
// scale (a depth, a linear gain) and converts and clamps before set_target.
// Real-time safe; touched only by the thread that owns the unit.
#pragma once

#include <cstdint>

namespace quiravo::fx::smoothed_param {

// The standard ramp length for a rate: max(nearest(0.015 x sr), 1) frames, the
// product in single precision, halves away from zero (720 at 48000 Hz).
std::uint32_t standard_ramp_len(float sample_rate) noexcept;

struct SmoothedParam {
  float current = 0.0f;
  float target = 0.0f;
  float start = 0.0f;
  float step = 0.0f;
  std::uint32_t total_steps = 0;
  std::uint32_t steps_left = 0;
  std::uint32_t ramp_len = 0;
  // While set, a new target is taken at once (values set before the first frame).
  bool snap = true;

  SmoothedParam() = default;
  // A parameter at rest on `value`, with the given ramp length and snap set.
  SmoothedParam(float value, std::uint32_t ramp_length) noexcept;

  // Non-finite values are ignored; the value already targeted keeps a running
  // ramp going; otherwise a fresh ramp starts from `current` (or a jump when the
  // ramp length is 0, snap is set, or current already equals x).
  void set_target(float x) noexcept;
  // Once per frame before the value is used.
  void next() noexcept;
  // Sample-rate change: new ramp length, jump to the target, snap set.
  void snap_to_target(std::uint32_t new_ramp_len) noexcept;
  // Ends any ramp on the target at once (current <- target), snap set.
  void force_jump() noexcept;

  bool ramping() const noexcept { return steps_left > 0; }
};

}  // namespace quiravo::fx::smoothed_param
