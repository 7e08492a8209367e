// Stage 10 of the master section: a memoryless loudness shaper that bends every
// sample along a fixed polynomial curve (slope 1.5 at 0, flat at +-1) and mixes
// it with the clean signal by one amount set by "drive", followed by the master
// DC blocker (15 Hz) and a hard limit at +-1. A NaN passes through; the master
// section's guard silences the block and re-times the DC blocker.
// Owned by the effects host under its lock. Real-time safe.
#pragma once

#include <span>
#include <string_view>

#include "quiravo-fx/src/constants.h"
#include "quiravo-fx/src/dc_blocker.h"

namespace quiravo::fx::inflamer {

struct Inflamer {
  float drive = 0.8f;  // 0.5..1
  dc_blocker::DcBlocker dc{kMasterDcCutoffHz};
};

// Effect amount for a drive: clamp(2 (drive - 0.5), 0, 1).
double inflamer_amount(float drive) noexcept;

// The shaped value of one sample for an amount e (before the DC blocker).
double inflamer_curve(double x, double e) noexcept;

void inflamer_set_sample_rate(Inflamer& inf, float sr) noexcept;

void inflamer_process(Inflamer& inf, std::span<float> samples) noexcept;

// "drive": clamped to 0.5..1 (non-finite ignored). False for any other word.
bool inflamer_set_param(Inflamer& inf, std::string_view word, float value) noexcept;

}  // namespace quiravo::fx::inflamer
