/*
 * Shows the main window once, on whichever comes first: the page's "splash-ready" event or a
 * timer. It also sets the window's background. Both paths share the ShowSequence's shown flag, so
 * the first call to show_main_window wins and later ones only log.
 */
#include "shell/main_window.h"

#include "common/log.h"
#include "ipc/event_emitter.h"
#include "platform/desktop_shell.h"

#include <thread>

namespace quiravo::shell::main_window {

namespace {
constexpr std::string_view kMainWindowTarget = "quiravo::main_window";
// Equal red, green and blue with full alpha: an opaque grey.
constexpr platform::Rgba kBackground{89, 89, 89, 255};
}  // namespace

void show_main_window(const ShowSequence& sequence, platform::DesktopShell& shell, std::string_view reason) {
  // exchange returns the previous value, so only one caller sees false even when the timer thread
  // and the event listener race.
  if (sequence.shown->exchange(true)) {
    log::info(kMainWindowTarget, "{} {} arrived after the window was already shown (no-op)", sequence.label, reason);
    return;
  }
  // The flag is already set, so a failed show is never retried by the other path.
  if (!shell.show_and_focus(kMainLabel)) {
    log::warn(kMainWindowTarget, "{} {}: no main window to show", sequence.label, reason);
    return;
  }
  const auto elapsed = std::chrono::steady_clock::now() - sequence.started;
  const auto ms = std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
  log::info(kMainWindowTarget, "{} window shown via {} ({} ms after the show sequence began)", sequence.label, reason, ms);
}

void register_splash_listener(const ShowSequence& sequence, ipc::EventEmitter& events,
                              platform::DesktopShell& shell) {
  // The listener captures sequence by value, keeping its shared flag alive, but holds shell by
  // reference, so the shell must outlive the event.
  events.once("splash-ready", [sequence, &shell](std::string_view) {
    show_main_window(sequence, shell, kReasonSplash);
  });
}

void start_splash_timer(const ShowSequence& sequence, platform::DesktopShell& shell,
                        std::chrono::milliseconds delay) {
  try {
    // The thread is detached and holds shell by reference, so the shell must outlive the delay.
    std::thread([sequence, &shell, delay] {
      // sleep_until resumes after interruptions until the deadline has passed.
      std::this_thread::sleep_until(std::chrono::steady_clock::now() + delay);
      show_main_window(sequence, shell, kReasonTimer);
    }).detach();
  } catch (const std::system_error& e) {
    // Without the timer the window still shows on "splash-ready"; show it now
    // rather than risk a window that never appears.
    log::error(kMainWindowTarget, "{} could not start the splash timer ({}); showing the window now", sequence.label, e.what());
    // Shown immediately on the calling thread. The flag still stops a later "splash-ready" from
    // showing it again.
    show_main_window(sequence, shell, kReasonTimer);
  }
}

void apply_window_background(platform::DesktopShell& shell) {
  shell.set_background(kMainLabel, kBackground);
}

}  // namespace quiravo::shell::main_window
