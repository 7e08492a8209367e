/*
 * Runs the start-up steps that need the running shell, in a fixed order. A SetupContext supplies
 * the shell, the core's states and emitter, the page as sink, and optional watchdog starters. The
 * UI watchdog is gated twice. QUIRAVO_UI_WATCHDOG can switch it off before the context is
 * consulted, and an unset starter means nothing runs and nothing is logged.
 */
#include "shell/setup_hook.h"

#include "shell/ui_watchdog.h"

#include <cstdlib>
#include <string_view>

#include "commands/app_state.h"
#include "common/log.h"
#include "ipc/event_emitter.h"
#include "midi/port_watcher.h"
#include "paths_log/app_paths.h"
#include "paths_log/core_log_file.h"
#include "platform/desktop_shell.h"
#include "recording/recording_recovery.h"
#include "sample_store/second_location.h"
#include "shell/main_window.h"
#include "shell/run_events.h"
#include "shell/sample_library_start.h"

namespace quiravo::shell::setup_hook {

namespace {

constexpr std::string_view kWindowTarget = "quiravo::main_window";

void start_ui_watchdog(SetupContext& context) {
  if (ui_watchdog_switched_off(std::getenv("QUIRAVO_UI_WATCHDOG"))) {
    log::info(kWindowTarget, "[ui-watchdog] disabled by QUIRAVO_UI_WATCHDOG=off");
    return;
  }
  if (!context.start_ui_watchdog) return;
  // A returned text is the starter's error. It is only logged, and setup continues without the
  // watchdog.
  if (const std::optional<std::string> error = context.start_ui_watchdog()) {
    log::error(kWindowTarget, "[ui-watchdog] could not spawn the thread: {}", *error);
    return;
  }
  log::info(kWindowTarget, "[ui-watchdog] running (poll {} ms, silence {} ms, cooldown {} ms, max {} recreates)",
            main_window::kWatchdogTick.count(), main_window::kSilenceMs, main_window::kCooldownMs,
            main_window::kMaxRecreates);
}

}  // namespace

bool ui_watchdog_switched_off(const char* value) {
  if (value == nullptr) return false;
  const std::string_view text(value);
  // The value must be exactly three characters, lowered ASCII-only. "OFF" and "Off" switch it off;
  // " off", "off\n" and "0" do not.
  if (text.size() != 3) return false;
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return lower(text[0]) == 'o' && lower(text[1]) == 'f' && lower(text[2]) == 'f';
}

void setup_application(SetupContext& context, const std::optional<main_window::ShowSequence>& started_show) {
  platform::DesktopShell& shell = context.shell;
  CoreApp& core = context.core;
  commands::AppState& app = core.states.get<commands::AppState>();

  run_events::add_quit_fade_guard(shell);
  // A sequence begun by the shell's start is copied, so the timer below shares its shown flag
  // through the shared_ptr. Otherwise a fresh "[boot]" sequence is made and gets the splash-ready
  // listener here.
  const main_window::ShowSequence sequence = started_show.value_or(main_window::ShowSequence{"[boot]"});
  if (!started_show) main_window::register_splash_listener(sequence, core.events, shell);
  core.events.set_sink(&context.page);
  sample_library_start::install_load_failure_notifier(app, core.events);
  // Stores only what the start-up could not resolve.
  paths_log::app_paths::resolve_roots();
  paths_log::core_log_file::open_session_log();
  recording::start_recovery_thread(app.tasks, paths_log::app_paths::user_recordings_dir());
  // A usable second location is scanned here, before the window shows.
  sample_store::restore_second_audio_location(sample_store::library_state_of(app.sample_library()));
  if (context.start_stuck_note_watchdog) context.start_stuck_note_watchdog();
  // Without a MIDI layer (none installed at boot) the watcher does not start.
  core.midi_watcher = midi::start_midi_port_watcher(core.events, app.midi_handle());
  main_window::apply_window_background(shell);
  // The safety timer is armed next to last, with the context's timeout, so the window is shown
  // once that delay has passed even if the page never reports splash-ready.
  main_window::start_splash_timer(sequence, shell, context.splash_timeout);
  start_ui_watchdog(context);
}

}  // namespace quiravo::shell::setup_hook
