// The application menu: "QUIRAVO FREE" and "Edit". Custom items reach the page
// as "app-menu" events; hide is handled natively; the predefined items are the
// shell's own.
#pragma once

#include "platform/desktop_shell.h"

#include <string_view>
#include <vector>

namespace quiravo::ipc {
class EventEmitter;
}

namespace quiravo::shell::app_menu {

std::vector<platform::Submenu> app_menu_spec();

// Main thread: the menu item with this id was chosen.
void on_app_menu_event(std::string_view id, ipc::EventEmitter& events, platform::DesktopShell& shell);

}  // namespace quiravo::shell::app_menu
