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

// Starts the detached "ui-watchdog" thread, which runs for the rest of the
// process; the error text when the thread cannot start. Main thread, once,
// from the setup hook.
std::optional<std::string> start_ui_watchdog(platform::DesktopShell& shell, CoreApp& core);

}  // namespace quiravo::shell::main_window
