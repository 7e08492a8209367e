#include "free_chords/armed_take.h"

#include <mutex>

namespace quiravo::free_chords {

namespace {
std::mutex hooks_mutex;
TakeCaptureHooks& hooks() {
  static TakeCaptureHooks installed;
  return installed;
}

// A copy, so a hook never runs under the mutex (it takes the recording's own locks).
TakeCaptureHooks current() {
  std::lock_guard lock(hooks_mutex);
  return hooks();
}
}  // namespace

void install_take_capture(TakeCaptureHooks installed) {
  std::lock_guard lock(hooks_mutex);
  hooks() = std::move(installed);
}

std::optional<ArmedTakeStart> take_armed_take_start() {
  const TakeCaptureHooks h = current();
  return h.take_armed_take_start ? h.take_armed_take_start() : std::nullopt;
}

void begin_take_capture(const ArmedTakeStart& start) {
  const TakeCaptureHooks h = current();
  if (h.begin_take_capture) h.begin_take_capture(start);
}

}  // namespace quiravo::free_chords
