#include "shell/app_boot.h"

#include "audio_output/fx_host.h"
#include "commands/app_state.h"
#include "common/log.h"
#include "common/named_thread.h"
#include "free_chords/armed_take.h"
#include "free_chords/voices.h"
#include "recording/recording_session.h"
#include "sample_store/sample_library.h"
#include "shell/main_window.h"
#include "synth/wavetables.h"
#include "trackpad/trackpad_input.h"


namespace quiravo::shell {

namespace {

// Ten nice steps: about a tenth of the share of a thread at the usual priority.
constexpr int kWarmupPriorityDrop = 10;

void warm_wavetables_at_lowered_priority() {
  run_at_lowered_priority("wavetable-warm", kWarmupPriorityDrop, [] { synth::warm_synth_wavetables(); });
  synth::warm_synth_wavetables();  // at once when the helper built them
}

}  // namespace

CoreApp::~CoreApp() { stop_core_threads(*this); }

void stop_core_threads(CoreApp& core) {
  core.ui_watchdog.stop();
  core.stuck_note_watchdog.stop();
  core.midi_watcher.stop();
  // The trackpad's device thread emits through the core's events when this
  // core started the mode: the mode stops and the thread is joined.
  trackpad::release_trackpad_input(&core.events);
  if (auto* app = core.states.find<commands::AppState>()) {
    // The library first: a fret warm-up sees it stopping and ends early.
    if (const auto library = app->sample_library()) library->stop_workers();
    app->tasks.join_all();
  }
}

std::unique_ptr<CoreApp> new_core(free_chords::FreeVoiceOptions free_voices) {
  auto core = std::make_unique<CoreApp>();
  auto app = std::make_shared<commands::AppState>();
  core->states.manage(std::make_shared<free_chords::FreeVoiceState>(free_chords::voice_manager_playback(app->voice_manager()), std::move(free_voices)));
  core->states.manage(app);
  // Free play's first notes start an armed take; the hook lets go of the
  // state when the core ends.
  free_chords::install_take_capture({[weak = std::weak_ptr<commands::AppState>(app)] {
    if (const auto state = weak.lock()) recording::start_armed_take(state->recorder);
  }});
  return core;
}

void add_effects_host(CoreApp& core, const BootMark& mark) {
  auto fx = std::make_shared<audio_output::FxShared>(audio_output::FxShared::create());
  audio_output::set_start_bypass(*fx);
  core.states.manage(std::move(fx));
  warm_wavetables_at_lowered_priority();
  if (mark) mark("synth wavetables warmed");
  core.states.manage(std::make_shared<commands::StuckNoteVouchState>());
  core.states.manage(std::make_shared<main_window::UiWatchdogState>());
}

std::unique_ptr<CoreApp> boot_core(const BootMark& mark, free_chords::FreeVoiceOptions free_voices) {
  auto core = new_core(std::move(free_voices));
  add_effects_host(*core, mark);
  return core;
}

}  // namespace quiravo::shell
