// The free-play take as the playback core records it: the events since the
// take clock started, the finished take and the armed flag. Part of the free
// play state; touched only under that state's lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace quiravo::free_chords {

struct TakeEvent {
  double time_ms = 0.0;  // since the take clock started
  std::uint8_t note = 0;
  std::uint8_t velocity = 0;  // 0 in a stop
  bool on = false;
};

struct TakeRecorder {
  std::vector<TakeEvent> recorded;
  std::optional<std::vector<TakeEvent>> take;
  double take_length_ms = 0.0;
  std::optional<std::chrono::steady_clock::time_point> clock_start;
  bool armed = false;
  // The take's time: the free play's loop clock, so that a take and the loop
  // made of it keep one time (a render's rendered time, not the machine's).
  std::function<std::chrono::steady_clock::time_point()> now = std::chrono::steady_clock::now;
};

// Milliseconds from `start` to `now`; 0 when the clock reads earlier.
double elapsed_ms(std::chrono::steady_clock::time_point start, std::chrono::steady_clock::time_point now);

}  // namespace quiravo::free_chords
