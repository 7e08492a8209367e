// Short-term loudness over the last 3 seconds: a ring of per-frame K-weighted
// energies with a running sum, so a reading costs one division. The meter's
// pre-filter is the cookbook high shelf with the standard's corner, gain and Q,
// which is what the readings users have calibrated against were made with; it is
// not the bilinear shelf of kweighting.h. Owned by the effects host (or the
// synth's trim): fed on the audio thread, read under the same lock.
// The ring is allocated when the rate is set, never while feeding.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "quiravo-fx/src/biquad.h"

namespace quiravo::fx::lufs {

struct LufsMeter {
  std::vector<double> ring;
  std::array<biquad::Biquad, 2> shelf{};
  std::array<biquad::Biquad, 2> highpass{};
  std::uint64_t write_index = 0;
  double sum = 0.0;
  std::uint64_t filled = 0;
  float sample_rate = 48000.0f;

  // Built re-timed for 48000 Hz (a ring of 144000 frames).
  LufsMeter();
};

// Ring length for a rate: max(nearest(3 x rate), 1) frames.
std::size_t lufs_ring_len(float sample_rate) noexcept;

// Re-time: ring of zeros for the rate (allocates), index, sum, count and filter
// states cleared, filters designed. Call off the audio thread or while it waits.
void lufs_meter_set_sample_rate(LufsMeter& meter, float sr);

// Designs the four sections for the meter's rate; states untouched. A rate of 0
// or a non-finite rate leaves the high-pass as it was.
void lufs_meter_design(LufsMeter& meter) noexcept;

// Clear: ring contents, sum and filter states to 0; index and fill count stay,
// so a cleared meter reads at once instead of waiting 3 s again.
void lufs_meter_clear(LufsMeter& meter) noexcept;

// Feeds an interleaved stereo block (nothing below one frame or with no ring).
void lufs_meter_feed(LufsMeter& meter, std::span<const float> samples) noexcept;

// Short-term loudness in LUFS (-120 for no signal), or none until the ring has
// been filled once since the last re-time.
std::optional<float> lufs_meter_short_term(const LufsMeter& meter) noexcept;

}  // namespace quiravo::fx::lufs
