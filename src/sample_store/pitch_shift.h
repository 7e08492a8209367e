// Pitch shifting with time stretching for the renders of gap filling, behind a
// small interface so that the render can fall back when no shifter can be built
// and tests can count or replace it. The one implementation runs Rubber Band in
// its offline mode: a study pass over the whole input, then the processing
// pass, so the library aligns the output with the input's start itself (no
// latency to trim by hand).
//
// Threads: a shifter belongs to the thread that made it (the gap-fill worker);
// making one allocates.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace quiravo::sample_store::pitch_shift {

// The name the gap-fill log lines give the shifter.
inline constexpr std::string_view kBackendName = "rubberband";

class PitchShifter {
 public:
  virtual ~PitchShifter() = default;
  // Renders the channels (each of the shifter's channel count; a shorter
  // channel counts as silent past its end) shifted by `pitch_ratio` (2^(st/12))
  // and stretched by `time_factor` (output length / input length). The result
  // starts where the input starts and holds about input length × time_factor
  // frames per channel; callers cut or pad it to the exact length they want.
  // An empty list (no channels) when the library failed during the render.
  virtual std::vector<std::vector<float>> render(std::span<const std::vector<float>> channels, double pitch_ratio,
                                                 double time_factor) = 0;
};

// Builds a shifter for `channels` (1 or 2) channels at `sample_rate`; none
// when it cannot be built (rate 0, an unsupported channel count, or the
// library refusing).
using PitchShifterFactory =
    std::function<std::unique_ptr<PitchShifter>(std::uint32_t sample_rate, std::uint32_t channels)>;

std::unique_ptr<PitchShifter> make_rubberband_shifter(std::uint32_t sample_rate, std::uint32_t channels);

}  // namespace quiravo::sample_store::pitch_shift
