/*
 * Implements the linear ramp. set_target records a start value, a per-frame increment and a step
 * count, and next() advances once per frame, landing exactly on the target at the last step.
 * snap_to_target and force_jump end any ramp at once and set snap, so the next target is taken
 * without a ramp until next() clears it.
 */
#include "quiravo-fx/src/smoothed_param.h"

#include <algorithm>
#include <cmath>

#include "common/saturating.h"
#include "quiravo-fx/src/constants.h"

namespace quiravo::fx::smoothed_param {

std::uint32_t standard_ramp_len(float sample_rate) noexcept {
  const float frames = kRampSeconds * sample_rate;
  return std::max(saturating_round<std::uint32_t>(frames), std::uint32_t{1});
}

SmoothedParam::SmoothedParam(float value, std::uint32_t ramp_length) noexcept
    : current(value), target(value), start(value), ramp_len(ramp_length) {}

void SmoothedParam::set_target(float x) noexcept {
  if (!std::isfinite(x) || x == target) return;
  target = x;
  if (ramp_len == 0 || snap || current == x) {
    current = x;
    step = 0.0f;
    steps_left = 0;
    return;
  }
  start = current;
  total_steps = ramp_len;
  // Example: from 0 to 1 with ramp 720 the step is 1/720. next() recomputes current from start
  // instead of accumulating, so rounding does not drift.
  step = (x - current) / static_cast<float>(ramp_len);
  steps_left = ramp_len;
}

void SmoothedParam::next() noexcept {
  // The first frame clears snap, so targets set after it ramp instead of jumping.
  snap = false;
  if (steps_left == 0) return;
  --steps_left;
  if (steps_left == 0) {
    current = target;
  } else {
    current = start + step * static_cast<float>(total_steps - steps_left);
  }
}

void SmoothedParam::snap_to_target(std::uint32_t new_ramp_len) noexcept {
  ramp_len = new_ramp_len;
  force_jump();
}

void SmoothedParam::force_jump() noexcept {
  current = target;
  step = 0.0f;
  steps_left = 0;
  snap = true;
}

}  // namespace quiravo::fx::smoothed_param
