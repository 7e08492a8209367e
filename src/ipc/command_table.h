// The shape of a command-table entry. The table itself is generated from the
// catalogue (src/commands/catalogue.txt) into the commands library.
#pragma once

#include "ipc/command_context.h"
#include "ipc/invocation.h"

#include <string_view>

namespace quiravo::ipc {

enum class CommandKind { Handler, Inline, Task };

struct CommandEntry {
  std::string_view name;
  CommandKind kind;
  std::string_view family;
  bool ready;  // false: the owning subsystem has not landed; the call answers "not available yet"
  void (*run)(Invocation&& invocation, CommandContext& context);
};

}  // namespace quiravo::ipc
