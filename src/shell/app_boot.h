// The core that both the windowed application and the headless driver run: the
// managed states, registered once in their fixed order, the task runner and the
// event emitter, and the command context over them.
#pragma once

#include "free_chords/voices.h"
#include "ipc/command_context.h"
#include "ipc/event_emitter.h"
#include "ipc/managed_state.h"
#include "ipc/task_runner.h"
#include "common/stoppable_thread.h"
#include "midi/port_watcher.h"

#include <functional>
#include <memory>
#include <string_view>

namespace quiravo::shell {

// The destructor stops every thread that reaches into the core before any of
// it goes: the watchdogs, the MIDI port watcher, the trackpad's device thread,
// then the sample library's loader and analysis pool (see stop_core_threads).
struct CoreApp {
  CoreApp() = default;
  CoreApp(const CoreApp&) = delete;
  CoreApp& operator=(const CoreApp&) = delete;
  ~CoreApp();

  ipc::ManagedStates states;
  ipc::RuntimeTaskRunner tasks;
  ipc::EventEmitter events;
  ipc::CommandContext context{states, tasks, events};
  // Started by the setup hook (or the headless driver); declared after what
  // they use, so that even without stop_core_threads they stop before it goes.
  midi::MidiPortWatcherThread midi_watcher;
  StoppableThread stuck_note_watchdog;
  StoppableThread ui_watchdog;
};

// Stops and joins the threads that use the core: the UI and stuck-note
// watchdogs, the MIDI port watcher, the trackpad's device thread when this
// core started the trackpad mode (the mode ends with it), and the sample
// library's workers. What
// they were doing is abandoned (queued analysis jobs, a running load). Safe to
// call again. The thread that owns the core.
void stop_core_threads(CoreApp& core);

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
