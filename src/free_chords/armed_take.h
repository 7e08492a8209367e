// How an armed recording starts with the first notes played: the recording
// installs the two operations at start-up; until then no take is ever armed.
// Any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

namespace quiravo::free_chords {

// What the recording's start command leaves for the first notes; opaque here.
struct ArmedTakeStart {
  std::uint64_t id = 0;
};

struct TakeCaptureHooks {
  // Takes and clears the armed start, or none.
  std::function<std::optional<ArmedTakeStart>()> take_armed_take_start;
  // Begins capturing the armed take.
  std::function<void(const ArmedTakeStart&)> begin_take_capture;
};

// Installs (or with empty hooks removes) the recording's operations.
void install_take_capture(TakeCaptureHooks hooks);

// None until the recording installed its hooks.
std::optional<ArmedTakeStart> take_armed_take_start();
void begin_take_capture(const ArmedTakeStart& start);

}  // namespace quiravo::free_chords
