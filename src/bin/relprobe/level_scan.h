// Level scans over decoded mono frames: peak, end point, first audible frame, the
// abrupt-end test, RMS windows and the search for the last loud window. Positions
// are frame indexes from the first decoded frame. Pure functions, any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace relprobe {

// Floor for every level taken to dB: 1e-9, i.e. -180 dB.
inline constexpr float kLevelFloor = 0.000000001f;

// 20 * log10(max(level, floor)), in single precision.
float level_db(float level);

// Largest absolute value; NaN frames are ignored; 0 for no frames.
float peak_level(std::span<const float> frames);

// One past the last frame above 0.5 % of the peak; every frame when the peak is
// below one millionth.
std::size_t end_point(std::span<const float> frames, float peak);

// First frame at or above 0.0001.
std::optional<std::size_t> first_audible_frame(std::span<const float> frames);

struct EndTrim {
  bool abrupt = false;   // still at 5 % of the peak in the last 5 ms before `index`
  std::size_t index = 0;  // the end point; meaningful only when the scan got that far
};

EndTrim find_end_trim(std::span<const float> frames, std::uint32_t rate);
// The same test when the frames' peak and end point are already known.
EndTrim find_end_trim(std::span<const float> frames, std::uint32_t rate, float peak, std::size_t end);

// RMS of each full window of `window` frames within [0, end).
std::vector<float> rms_windows(std::span<const float> frames, std::size_t end, std::size_t window);

// Largest j in [from, to) whose level lies less than 6 dB below `reference_db`.
std::optional<std::size_t> last_loud_window(std::span<const float> table, std::size_t from, std::size_t to,
                                            float reference_db);

}  // namespace relprobe
