// Removes DC and subsonic content from an interleaved stereo block with a
// second-order high-pass per channel, and rests once its input has been all
// zeros for 0.3 s: the state is cleared and silence stays exactly zero at the
// cost of one scan, until a non-zero value wakes it from rest.
// A NaN input keeps it awake and passes through its state; the owner's
// non-finite guard re-times it. Owned by one stream or stage; real-time safe.
#pragma once

#include <cstdint>
#include <span>

#include "quiravo-fx/src/biquad.h"

namespace quiravo::fx::dc_blocker {

struct DcBlocker {
  biquad::Biquad left, right;
  double cutoff;
  std::uint64_t idle_frames = 0;
  std::uint64_t idle_hold = 0;

  // Built designed for 48000 Hz.
  explicit DcBlocker(double cutoff_hz) noexcept;
};

// Designs for the rate (non-positive or non-finite taken as 48000) and wakes the
// blocker with clear state.
void dc_blocker_set_sample_rate(DcBlocker& dc, float sr) noexcept;

// Filters in place; count is the span's size in values (two per frame).
void dc_blocker_process(DcBlocker& dc, std::span<float> samples) noexcept;

}  // namespace quiravo::fx::dc_blocker
