// Time as note start and release count it: seconds as output frames, and the
// age of a voice in milliseconds. Internal to this folder.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "voice_manager/voice.h"

namespace quiravo::voice_manager {

// `seconds` at `sr` frames a second, at least one frame, so a ramp or fade
// always has a length to divide by.
inline float frames_of(double seconds, float sr) {
  return static_cast<float>(std::max(seconds * static_cast<double>(sr), 1.0));
}

// Milliseconds from `start` to `now`; 0 when `start` lies ahead.
inline std::uint64_t elapsed_ms_since(Clock::time_point start, Clock::time_point now) {
  if (start > now) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count());
}

}  // namespace quiravo::voice_manager
