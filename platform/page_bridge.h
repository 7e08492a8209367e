// The scripts the shell injects into the page, and the message format between
// them and the shell. Kept apart from the toolkit code so tests can read them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/json_read.h"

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

// One call from the page as the bridge posts it: {"id": n, "cmd": name, "args": {...}}.
struct PageMessage {
  std::optional<std::int64_t> id;  // none: the call cannot be answered
  std::string command;
  json::Value args;   // an empty object when the message has none
  std::string error;  // why the call cannot run (answered to the page as it is); empty when it can
};

// Reads a message as the core reads every call (json::page_call_options). A
// message whose id can be read is always answerable: when the rest cannot be
// read, `error` says why, for the shell to answer with; without an id, `error`
// is the reason to log. A message longer than call_limits::kMaxCallBytes is not
// read: only its leading id, so the page's call is still answered (with the
// error "malformed call: call of N bytes is larger than ...").
PageMessage read_page_message(std::string_view text);

// Only web links and mail addresses leave the application through the opener.
bool opener_may_open(std::string_view url);

}  // namespace quiravo::platform::page_bridge
