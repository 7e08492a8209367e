// The page's liveness as the UI watchdog sees it: the managed state that the
// ui_heartbeat and ui_visibility commands write and the shell's watchdog reads.
#pragma once

#include <atomic>
#include <cstdint>

namespace quiravo::commands {

// Written by ui_heartbeat and ui_visibility, read by the UI watchdog; atomics only.
struct UiWatchdogState {
  std::atomic<std::uint64_t> heartbeats{0};
  std::atomic<bool> page_visible{true};
};

}  // namespace quiravo::commands
