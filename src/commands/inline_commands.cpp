// Commands small enough that the dispatcher carries their whole body.
#include "command_table.h"

#include "common/log.h"
#include "commands/ui_watchdog_state.h"

namespace quiravo::commands {

Result<void> handle_frontend_log(ipc::CommandContext&, std::string msg) {
  if (log::enabled(log::Level::Info, "quiravo::commands::system"))
    log::write(log::Level::Info, "quiravo::commands::system", msg);
  return {};
}

Result<void> handle_ui_heartbeat(ipc::CommandContext&, UiWatchdogState& state, bool visible) {
  state.page_visible.store(visible, std::memory_order_relaxed);
  state.heartbeats.fetch_add(1, std::memory_order_relaxed);
  return {};
}

Result<void> handle_ui_visibility(ipc::CommandContext&, UiWatchdogState& state, bool visible) {
  state.page_visible.store(visible, std::memory_order_relaxed);
  return {};
}

}  // namespace quiravo::commands
