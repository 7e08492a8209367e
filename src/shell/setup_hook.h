// The setup hook: the start-up work that needs the running shell, run once on
// the main thread after the shell has built its (hidden) windows and before it
// hands out the first event. In order: the quit-fade resource, the main
// window's show sequence, the page as the event emitter's sink (events emitted
// before it are dropped, and the engine-restart handler skips its page work),
// the load-failure notifier, the path roots, the session log, "rec-recovery",
// the second audio location, the stuck-note watchdog, the MIDI port watcher,
// the window background, the splash safety timer and, unless switched off, the
// UI watchdog.
#pragma once
#include "shell/main_window.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "shell/app_boot.h"

namespace quiravo::platform {
class DesktopShell;
}
namespace quiravo::ipc {
class EventSink;
}

namespace quiravo::shell::setup_hook {

struct SetupContext {
  platform::DesktopShell& shell;
  CoreApp& core;
  // The page: becomes the emitter's sink; outlives the shell's run.
  ipc::EventSink& page;
  std::chrono::milliseconds splash_timeout{1500};
  // Start their watchdog's detached thread (the UI watchdog's answers the
  // error text when its thread cannot start). Unset: that watchdog is not built
  // into this program.
  std::function<void()> start_stuck_note_watchdog;
  std::function<std::optional<std::string>()> start_ui_watchdog;
};

// Main thread, once.
// `started_show`: the main window's show sequence when the shell's start has
// already begun it and handles the page's "splash-ready" itself, so that the
// page can show the window while the core is still coming up; the hook then
// only starts its safety timer. None: the hook begins the sequence.
void setup_application(SetupContext& context,
                       const std::optional<main_window::ShowSequence>& started_show = std::nullopt);

// QUIRAVO_UI_WATCHDOG's value switches the UI watchdog off when it is "off" in
// any letter case (nothing else, not even with blanks around it). Null: unset.
bool ui_watchdog_switched_off(const char* value);

}  // namespace quiravo::shell::setup_hook
