// Desktop integration that this platform does not have: App Nap and the items a
// desktop injects into the Edit menu. Both are logged no-ops on Linux, kept so
// that the start-up reads the same everywhere. Main thread, at start-up.
#pragma once

namespace quiravo::shell::app_nap {

void disable_app_nap();
void disable_edit_menu_injections();

}  // namespace quiravo::shell::app_nap
