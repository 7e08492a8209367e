/*
 * High-passes both channels of an interleaved block with one shared design. Once the input has
 * stayed silent for the hold time, it clears both filters and leaves the zeros untouched.
 */
#include "quiravo-fx/src/dc_blocker.h"

#include <algorithm>
#include <cmath>

#include "common/saturating.h"
#include "quiravo-fx/src/constants.h"

namespace quiravo::fx::dc_blocker {

namespace {

bool has_nonzero(std::span<const float> samples) noexcept {
  for (float x : samples) {
    if (x != 0.0f) return true;  // NaN is not equal to 0 and counts as sound
  }
  return false;
}

}  // namespace

DcBlocker::DcBlocker(double cutoff_hz) noexcept : cutoff(cutoff_hz) {
  dc_blocker_set_sample_rate(*this, kDefaultSampleRate);
}

void dc_blocker_set_sample_rate(DcBlocker& dc, float sr) noexcept {
  const double rate = biquad::valid_rate(sr) ? static_cast<double>(sr) : static_cast<double>(kDefaultSampleRate);
  // A non-finite cutoff keeps the previous coefficients.
  if (std::isfinite(dc.cutoff)) {
    const double f = std::clamp(dc.cutoff, kMinDesignFreq, biquad::max_design_freq(rate));
    const biquad::Coefficients c = biquad::highpass_by_alpha(rate, f, std::sqrt(2.0));
    // The right channel takes the design only when the left one accepted it, so both channels stay
    // on one design.
    if (biquad::assign_if_finite(dc.left, c)) biquad::assign_if_finite(dc.right, c);
  }
  dc.left.clear();
  dc.right.clear();
  dc.idle_frames = 0;
  // Hold in frames: 0.3 s at 48000 Hz is 14400.
  dc.idle_hold = saturating_cast<std::uint64_t>(kDcIdleSeconds * rate);
}

void dc_blocker_process(DcBlocker& dc, std::span<float> samples) noexcept {
  if (has_nonzero(samples)) {
    dc.idle_frames = 0;
  } else if (dc.idle_frames < dc.idle_hold) {
    // Silent blocks are still filtered while they are counted, so the tail rings out. With
    // 256-frame blocks at 48000 Hz, the 58th silent block is the first one left untouched.
    dc.idle_frames += samples.size() / 2;
  } else {
    dc.left.clear();
    dc.right.clear();
    return;
  }
  biquad::process_stereo(dc.left, dc.right, samples);
}

}  // namespace quiravo::fx::dc_blocker
