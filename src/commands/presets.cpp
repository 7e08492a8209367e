// Library-content commands whose bodies live with the shell's managed states.
#include "command_table.h"

#include "commands/app_state.h"

namespace quiravo::commands {

Result<std::vector<std::string>> handle_take_pending_open_packs(ipc::CommandContext&, AppState& state) {
  return state.take_pending_open_packs();
}

}  // namespace quiravo::commands
