// Finding where a sample's held part ends and its decay begins, from the RMS
// level of 50 ms windows near the end of the sound. Pure functions, any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace relprobe {

enum class SkipReason { TooShort, SustainedTail, HardEnd };

// "too_short", "sustained_tail", "hard_end".
std::string_view skip_reason_text(SkipReason reason);

struct ReleaseDetection {
  std::optional<SkipReason> skip;  // set: no release point
  std::size_t release_point = 0;   // frame index, when detected
  bool fallback = false;           // no loud window in the tail: a fixed back-off from the end
};

// `end` is the end point of the frames; `loop_end`, when set, keeps the search
// after the loop so a release never lands inside it.
ReleaseDetection detect_release_point(std::span<const float> frames, std::uint32_t rate, std::size_t end,
                                      std::optional<std::uint32_t> loop_end);

// The MIDI note of a stem's first three bytes ("060", "+60"); none otherwise.
std::optional<std::uint8_t> midi_note_from_stem(std::string_view stem);

// Window length in frames: 50 ms, to the nearest frame.
std::size_t release_window_length(std::uint32_t rate);

}  // namespace relprobe
