// The scripts the shell injects into the page, and the message format between
// them and the shell. Kept apart from the toolkit code so tests can read them.
#pragma once

#include <string_view>

namespace quiravo::platform::page_bridge {

// Name of the isolated script world that alone can post to the shell, and of
// its message channel.
inline constexpr std::string_view kWorld = "quiravo-bridge";
inline constexpr std::string_view kChannel = "quiravo";

// Main world, top frame of the app scheme only: defines window.__QUIRAVO__.
extern const char* const kMainWorldScript;
// Isolated world, top frame of the app scheme only: forwards the page's
// requests to the shell. Frames of other origins never see either script.
extern const char* const kIsolatedWorldScript;

// The ten shell commands the page may call; any other shell command is refused.
inline constexpr std::string_view kGrantedShellCommands[] = {
    "plugin:window|start_dragging", "plugin:window|close",   "plugin:event|listen",
    "plugin:event|unlisten",        "plugin:event|emit",     "plugin:updater|check",
    "plugin:updater|download_and_install", "plugin:process|restart", "plugin:opener|open",
    "plugin:app|version",
};

bool is_granted_shell_command(std::string_view command);

// Only web links and mail addresses leave the application through the opener.
bool opener_may_open(std::string_view url);

}  // namespace quiravo::platform::page_bridge
