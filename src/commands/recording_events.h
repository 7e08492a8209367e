// The "recording-interrupted" event: a take that the engine restart or the
// window watchdog ended, as the page receives it. Any thread.
#pragma once

#include "ipc/arg_types.h"
#include "ipc/event_emitter.h"
#include "recording/recording_session.h"

namespace quiravo::commands {

// {takeId, files, error}, in that order.
ipc::Json interrupted_take_json(const recording::InterruptedTake& take);

// Emits the event; false when it could not be sent (callers go on).
bool emit_recording_interrupted(ipc::EventEmitter& events, const recording::InterruptedTake& take);

}  // namespace quiravo::commands
