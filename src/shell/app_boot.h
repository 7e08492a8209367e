// The core that both the windowed application and the headless driver run: the
// managed states, registered once in their fixed order, the task runner and the
// event emitter, and the command context over them.
#pragma once

#include "free_chords/voices.h"
#include "ipc/command_context.h"
#include "ipc/event_emitter.h"
#include "ipc/managed_state.h"
#include "ipc/task_runner.h"
#include "midi/port_watcher.h"

#include <functional>
#include <memory>
#include <string_view>

namespace quiravo::shell {

struct CoreApp {
  ipc::ManagedStates states;
  ipc::RuntimeTaskRunner tasks;
  ipc::EventEmitter events;
  ipc::CommandContext context{states, tasks, events};
  // Started by the setup hook (or the headless driver); declared last, so the
  // watcher and its inputs stop before the events they emit through go.
  midi::MidiPortWatcherThread midi_watcher;
};

// Main thread, once. Registers every managed state that exists so far; states of
// subsystems that have not landed join with them, in the order FreeVoiceState
// (built on the application state's voice manager), commands::AppState,
// FxShared, commands::StuckNoteVouchState, UiWatchdogState.
// Right after the effects host it builds the synth oscillators' wavetables, so
// no note start has to build them under the voice manager's lock, and reports
// "synth wavetables warmed" through `mark` when one is given. They are a good
// part of the start-up's processor time: a helper thread ("wavetable-warm")
// builds them at lowered priority while the caller waits, so that on a machine
// with few cores the web view's processes, starting at the same moment, come
// first. The helper starts no thread, so the lowered priority ends with it.
using BootMark = std::function<void(std::string_view)>;
// `free_voices` sets free play's clock and timer (offline renders step them).
std::unique_ptr<CoreApp> boot_core(const BootMark& mark = {}, free_chords::FreeVoiceOptions free_voices = {});

// boot_core in the two parts between which the start-up builds the sample
// library: the application state with its voice engine and free play, then
// the effects host (with the wavetables) and the remaining states.
std::unique_ptr<CoreApp> new_core(free_chords::FreeVoiceOptions free_voices = {});
void add_effects_host(CoreApp& core, const BootMark& mark = {});

}  // namespace quiravo::shell
