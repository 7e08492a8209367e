// The core that both the windowed application and the headless driver run: the
// managed states, registered once in their fixed order, the task runner and the
// event emitter, and the command context over them.
#pragma once

#include "ipc/command_context.h"
#include "ipc/event_emitter.h"
#include "ipc/managed_state.h"
#include "ipc/task_runner.h"

#include <memory>

namespace quiravo::shell {

struct CoreApp {
  ipc::ManagedStates states;
  ipc::RuntimeTaskRunner tasks;
  ipc::EventEmitter events;
  ipc::CommandContext context{states, tasks, events};
};

// Main thread, once. Registers every managed state that exists so far; states of
// subsystems that have not landed join with them, in the order FreeVoiceState
// (built on the application state's voice manager), commands::AppState,
// FxShared, commands::StuckNoteVouchState, UiWatchdogState.
std::unique_ptr<CoreApp> boot_core();

}  // namespace quiravo::shell
