// The main window's show sequence: the window is created hidden and shown once,
// either when the page reports "splash-ready" or when the 1500 ms safety timer
// fires, whichever comes first. Also the UI watchdog's managed state.
#pragma once

#include "commands/ui_watchdog_state.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace quiravo::platform {
class DesktopShell;
}
namespace quiravo::ipc {
class EventEmitter;
}

namespace quiravo::shell::main_window {

inline constexpr std::string_view kMainLabel = "main";
inline constexpr std::string_view kReasonSplash = "splash-ready";
inline constexpr std::string_view kReasonTimer = "1500 ms safety timer";
inline constexpr std::chrono::milliseconds kSplashTimeout{1500};

using commands::UiWatchdogState;

// One per created main window, shared by the listener, the timer and the show.
struct ShowSequence {
  std::string label;  // "[boot]" for the start-up window
  std::shared_ptr<std::atomic<bool>> shown = std::make_shared<std::atomic<bool>>(false);
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
};

// Main thread or timer thread. Shows and focuses the window labelled "main" at
// most once per sequence; a later call only logs that it came too late.
void show_main_window(const ShowSequence& sequence, platform::DesktopShell& shell, std::string_view reason);

// A one-shot listener for the page's "splash-ready" that shows the window.
void register_splash_listener(const ShowSequence& sequence, ipc::EventEmitter& events,
                              platform::DesktopShell& shell);

// Starts a detached thread that shows the window after `delay`.
void start_splash_timer(const ShowSequence& sequence, platform::DesktopShell& shell,
                        std::chrono::milliseconds delay = kSplashTimeout);

// Gives the main window and its web view the page's background colour.
void apply_window_background(platform::DesktopShell& shell);

}  // namespace quiravo::shell::main_window
