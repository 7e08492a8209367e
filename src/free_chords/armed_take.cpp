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

void start_armed_take() {
  const TakeCaptureHooks h = current();
  if (h.start_armed_take) h.start_armed_take();
}

}  // namespace quiravo::free_chords
