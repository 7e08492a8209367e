#include "shell/run_events.h"

#include "audio_output/audio_engine.h"
#include "commands/app_state.h"
#include "common/log.h"
#include "platform/desktop_shell.h"
#include "recording/recording_session.h"
#include "shell/open_packs.h"
#include "trackpad/trackpad_input.h"

namespace quiravo::shell::run_events {

namespace {
constexpr std::string_view kRunEventsTarget = "quiravo";
}

bool request_quit_fade() { return audio_output::quit_fade_guard(); }

void handle_run_event(platform::RunEvent& event, commands::AppState& app, ipc::EventEmitter& events) {
  switch (event.kind) {
    case platform::RunEventKind::Exit:
      if (!request_quit_fade()) log::debug(kRunEventsTarget, "[audio] quit fade not confirmed (no running stream?)");
      // Faded or not, the trackpad lets go of the touchpad's grab before the
      // process ends, so the pointer moves again.
      trackpad::stop_trackpad_input();
      recording::close_recording_at_exit(app.recorder);
      break;
    case platform::RunEventKind::ExitRequested:
      // A request with a code is the application's own (the watchdog's give-up
      // exit among them) and always goes through.
      if (!event.exit_code && window_rebuild_in_progress.load(std::memory_order_acquire)) {
        log::warn(kRunEventsTarget, "[ui-watchdog] exit prevented while the main window is rebuilt");
        event.prevent_exit = true;
      }
      break;
    case platform::RunEventKind::FilesOpened:
      open_packs::handle_opened_files(event.uris, app, events);
      break;
  }
}

void add_quit_fade_guard(platform::DesktopShell& shell) {
  shell.add_resource(std::make_shared<audio_output::QuitFadeGuard>());
}

}  // namespace quiravo::shell::run_events
