// What every command body can reach besides its arguments: the managed states,
// the runner of task commands and the event emitter. One context lives for the
// whole run; the dispatcher hands it to each command.
#pragma once

#include "ipc/event_emitter.h"
#include "ipc/managed_state.h"
#include "ipc/task_runner.h"

namespace quiravo::ipc {

struct CommandContext {
  ManagedStates& states;
  TaskRunner& tasks;
  EventEmitter& events;
};

}  // namespace quiravo::ipc
