/*
 * Starts the UI watchdog on its own thread and connects its judgement to the desktop shell.
 * ShellWatchdogWindow answers the window questions for the main label through the shell.
 * rebuild_hooks binds silencing and the splash show sequence to the core app. The thread builds
 * its clock, window and UiWatchdog and ticks until it is stopped.
 */
#include "shell/ui_watchdog_start.h"

#include <cstdlib>
#include <memory>
#include <system_error>

#include "common/stoppable_thread.h"
#include "paths_log/app_paths.h"
#include "platform/desktop_shell.h"
#include "shell/main_window.h"
#include "shell/run_events.h"
#include "shell/ui_watchdog.h"

namespace quiravo::shell::main_window {
namespace {

class ShellWatchdogWindow final : public WatchdogWindow {
 public:
  explicit ShellWatchdogWindow(platform::DesktopShell& shell) : shell_(shell) {}

  bool exists() override { return shell_.has_window(kMainLabel); }
  bool visible() override { return shell_.window_visible(kMainLabel); }
  // An unanswered question counts as minimised, so a window the shell cannot
  // describe is never taken for a hung page.
  bool minimised() override { return shell_.window_minimised(kMainLabel).value_or(true); }
  bool occluded(std::chrono::milliseconds limit) override { return shell_.window_occluded(kMainLabel, limit); }
  // An error string becomes an Error, and no string becomes ok.
  Result<void> destroy() override { return as_result(shell_.destroy_window(kMainLabel)); }
  Result<void> build() override { return as_result(shell_.build_first_window()); }
  bool request_exit(int code) override {
    shell_.quit(code);
    return true;
  }
  void clear_resources_and_exit(int code) override {
    run_events::request_quit_fade();
    // std::_Exit ends the process at once, running no destructors or atexit handlers.
    std::_Exit(code);
  }

 private:
  static Result<void> as_result(const std::optional<std::string>& error) {
    if (error) return Error(*error);
    return ok();
  }

  platform::DesktopShell& shell_;
};

// Both show hooks share one ShowSequence, which is reset on each rebuild so the prepare and start
// steps of one rebuild use the same sequence; shell and core are captured by reference and must
// outlive the thread.
RebuildHooks rebuild_hooks(platform::DesktopShell& shell, CoreApp& core, const std::shared_ptr<ShowSequence>& show) {
  RebuildHooks hooks;
  hooks.silence = [&core] { silence_for_rebuild(core.states, core.events); };
  hooks.prepare_show = [&shell, &core, show] {
    *show = ShowSequence{"[ui-watchdog]"};
    register_splash_listener(*show, core.events, shell);
  };
  hooks.start_show = [&shell, show] {
    apply_window_background(shell);
    start_splash_timer(*show, shell);
  };
  return hooks;
}

}  // namespace

std::optional<std::string> start_ui_watchdog(platform::DesktopShell& shell, CoreApp& core) {
  // Taken by reference into the thread, so the state must outlive it.
  const UiWatchdogState& page = core.states.get<UiWatchdogState>();
  RebuildHooks hooks = rebuild_hooks(shell, core, std::make_shared<ShowSequence>());
  try {
    core.ui_watchdog = StoppableThread(
        "ui-watchdog", [&shell, &page, hooks = std::move(hooks), data_dir = paths_log::app_paths::data_dir()](StopSignal& stop) {
          // Built with the thread's stop signal, so the tick sleep and the old-window polls end on
          // a stop.
          const std::unique_ptr<WatchdogClock> clock = steady_watchdog_clock(&stop);
          ShellWatchdogWindow window(shell);
          UiWatchdog watchdog(page, *clock, window, hooks, data_dir);
          run_ui_watchdog(watchdog, *clock, stop);
        });
  } catch (const std::system_error& error) {
    // The thread did not start; the message is returned, and nullopt below means it is running.
    return std::string(error.what());
  }
  return std::nullopt;
}

}  // namespace quiravo::shell::main_window
