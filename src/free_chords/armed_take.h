// How an armed recording starts with the first notes played: the recording
// installs its operation at start-up; until then no take is ever armed.
// Any thread.
#pragma once

#include <functional>

namespace quiravo::free_chords {

struct TakeCaptureHooks {
  // Takes the armed start, if any, and begins capturing it, in one step under
  // the recording's own lock, so a stop racing the first notes can never find
  // the armed record gone but its taps not yet installed.
  std::function<void()> start_armed_take;
};

// Installs (or with empty hooks removes) the recording's operation.
void install_take_capture(TakeCaptureHooks hooks);

// Does nothing until the recording installed its hook.
void start_armed_take();

}  // namespace quiravo::free_chords
