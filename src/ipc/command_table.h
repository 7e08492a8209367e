// The shape of a command-table entry. The table itself is generated from the
// catalogue (src/commands/catalogue.txt) into the commands library.
#pragma once

#include "ipc/command_context.h"
#include "ipc/invocation.h"

#include <string_view>

namespace quiravo::ipc {

enum class CommandKind { Handler, Inline, Task };

// A command whose owning subsystem has not landed still reads its arguments,
// then answers "command {name} is not available yet" (see catalogue.txt).
struct CommandEntry {
  std::string_view name;
  CommandKind kind;
  void (*run)(Invocation&& invocation, CommandContext& context);
};

}  // namespace quiravo::ipc
