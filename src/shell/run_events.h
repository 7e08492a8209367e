// The run events of the desktop shell that the application acts on: the exit
// (the quit fade, the trackpad's stop, then the end of an open recording
// pass), the exit request (refused while the main window is rebuilt) and files
// opened with the application; and the shell resource that fades the output once more when
// the shell drops its resources at the end of the run.
#pragma once

#include <atomic>
#include <memory>

namespace quiravo::commands {
struct AppState;
}
namespace quiravo::ipc {
class EventEmitter;
}
namespace quiravo::platform {
struct RunEvent;
class DesktopShell;
}  // namespace quiravo::platform

namespace quiravo::shell::run_events {

// Set by the UI watchdog (release store) while it destroys and rebuilds the
// main window: the exit request the shell makes when the last window has
// closed is refused meanwhile. Any thread.
inline std::atomic<bool> window_rebuild_in_progress{false};

// Asks the render callback to fade the master output to silence and waits at
// most 80 ms, in 1 ms polls, for its confirmation: true when it came. The
// output stays silent for the rest of the process. Any thread but the render
// thread.
bool request_quit_fade();

// Main thread, inside the shell's event loop. Exit: the quit fade (a Debug
// line when no stream confirms it), the trackpad mode's stop (its grab
// released), then an open recording pass is closed so its files carry their sizes (they wait for the next start's recovery; no
// take is committed at exit). ExitRequested without a code while the main
// window is rebuilt: refused. FilesOpened: the packs go to the page. Every
// other event: nothing.
void handle_run_event(platform::RunEvent& event, commands::AppState& app, ipc::EventEmitter& events);

// The shell resource whose drop runs the quit fade once more (for exits that
// never pass the Exit event). Added once, by the setup hook.
void add_quit_fade_guard(platform::DesktopShell& shell);

}  // namespace quiravo::shell::run_events
