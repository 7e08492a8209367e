// The UI watchdog of the running application: the shell's window "main"
// behind the watchdog's window questions, the monotonic clock, and a rebuild
// that silences the instruments first and shows the new window the way the
// start-up shows the first one (splash listener, background, safety timer).
#pragma once

#include <optional>
#include <string>

#include "shell/app_boot.h"

namespace quiravo::platform {
class DesktopShell;
}

namespace quiravo::shell::main_window {

// Starts the "ui-watchdog" thread as the core's `ui_watchdog`, which the core
// stops and joins before it goes (its rebuild reaches into the core); the
// error text when the thread cannot start. Main thread, once, from the setup
// hook. The shell must outlive the core.
std::optional<std::string> start_ui_watchdog(platform::DesktopShell& shell, CoreApp& core);

}  // namespace quiravo::shell::main_window
