/*
 * Runs the start-up steps in a fixed order, timing each through the caller's optional mark
 * callback: audio preferences, the core, the modelled strings' settings, the sample library, MIDI,
 * the effects host, then the audio engine and the start-up synth preset. The core's emitter
 * receives the caller's sink before any later step can emit. The synth preset loads only when an
 * audio engine was started. It also parses modelled-strings.json into per-ensemble settings with
 * clamped ranges.
 */
#include "shell/boot_sequence.h"

#include <algorithm>
#include <cmath>

#include "common/json_read.h"
#include "common/log.h"
#include "common/read_file.h"
#include "commands/synth_startup.h"
#include "ipc/event_emitter.h"
#include "midi/midi_start.h"
#include "shell/sample_library_start.h"

namespace quiravo::shell::boot_sequence {

namespace {

constexpr std::string_view kBootSequenceTarget = "quiravo";

std::int8_t whole_clamped(double value) {
  return static_cast<std::int8_t>(std::clamp(std::round(value), -50.0, 50.0));
}

// LibrarySource::None yields a null pointer rather than an error; only the two boot calls can
// fail.
Result<std::shared_ptr<sample_store::SampleLibrary>> start_library(const BootOptions& options, CoreApp& core) {
  commands::AppState& app = core.states.get<commands::AppState>();
  switch (options.library) {
    case LibrarySource::Find: return sample_library_start::boot_sample_library(app, core.events);
    case LibrarySource::Given:
      return sample_library_start::boot_sample_library_at(options.library_root, app, core.events);
    case LibrarySource::None: break;
  }
  return std::shared_ptr<sample_store::SampleLibrary>();
}

}  // namespace

void BootClock::mark(std::string_view label) {
  const auto now = Clock::now();
  // The time is taken before the level check and step_ advances regardless, so with Info off each
  // later line still measures only its own step.
  if (log::enabled(log::Level::Info, kBootSequenceTarget)) {
    const auto ms = [](Clock::duration d) {
      return std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
    };
    // Example: a previous mark at 120 ms and this one at 300 ms after creation log "[boot] 300ms
    // (+180ms) label". Negative durations show as 0.
    log::info(kBootSequenceTarget, "[boot] {}ms (+{}ms) {}", ms(Clock::now() - start_), ms(now - step_), label);
  }
  step_ = now;
}

ModelledStrings read_modelled_strings(std::string_view text) {
  ModelledStrings ensembles = voice_manager::kModelledStringsDefaults;
  const Result<json::Value> document = json::parse(text);
  if (!document || !document->is_object()) return ensembles;
  // Ensemble i is read from the key kModelledStringsNames[i]; an entry that is missing or not an
  // object keeps that ensemble's defaults.
  for (std::size_t i = 0; i < ensembles.size(); ++i) {
    const json::Value* entry = document->find(voice_manager::kModelledStringsNames[i]);
    if (entry == nullptr || !entry->is_object()) continue;
    const auto number = [entry](const char* key) -> std::optional<double> {
      const json::Value* value = entry->find(key);
      // A key that is absent, or one that get_f64 cannot read, leaves its field at the default.
      // For example, a gain of 30 becomes 24.
      return value != nullptr ? value->get_f64() : std::nullopt;
    };
    voice_manager::ModelledStringsEnsemble& e = ensembles[i];
    if (const auto gain = number("gain")) e.gain_db = static_cast<float>(std::clamp(*gain, -24.0, 24.0));
    if (const auto bright = number("brightness")) e.brightness_db = static_cast<float>(std::clamp(*bright, -18.0, 18.0));
    if (const auto quiet = number("quiet")) e.quiet = whole_clamped(*quiet);
    if (const auto loud = number("loud")) e.loud = whole_clamped(*loud);
  }
  return ensembles;
}

void load_modelled_strings_settings(const std::optional<std::filesystem::path>& data_dir,
                                    voice_manager::LockedVoiceManager& voices) {
  if (!data_dir) return;
  const Result<std::string> text = read_file(*data_dir / "modelled-strings.json");
  // A missing file writes the defaults over whatever the voice manager held; only the absence of a
  // data folder keeps its current values.
  const ModelledStrings ensembles = text ? read_modelled_strings(*text) : voice_manager::kModelledStringsDefaults;
  voices.write()->modelled_strings = ensembles;
}

Result<BootedApp> boot_application(BootOptions options) {
  const auto mark = [&options](std::string_view label) {
    if (options.mark) options.mark(label);
  };
  audio_start::load_audio_preferences(options.data_dir);

  BootedApp booted;
  booted.core = new_core(std::move(options.free_voices));
  CoreApp& core = *booted.core;
  // Set before any step that can emit, so a headless driver's sink hears the library's start-up
  // events.
  if (options.sink != nullptr) core.events.set_sink(options.sink);
  load_modelled_strings_settings(options.data_dir, *core.states.get<commands::AppState>().voice_manager());

  auto library = start_library(options, core);
  // A library error ends boot and drops the core built so far.
  if (!library) return std::move(library).error();
  mark("SampleLibrary::new (scan + registry; analysis pool spawned; solfege lazy)");

  // The worker, its status thread and the free-play MIDI sink.
  if (options.midi) {
    core.states.get<commands::AppState>().install_midi_handle(midi::start_midi_output(std::move(options.midi)));
  }
  mark("MIDI handle spawned (port connect deferred to bg)");

  add_effects_host(core, options.mark);

  if (options.audio != AudioStart::None) {
    std::shared_ptr<platform::AudioBackend> backend =
        options.audio == AudioStart::Given ? options.audio_backend : audio_start::default_audio_backend();
    booted.audio = std::make_unique<audio_start::AudioEngine>(
        audio_start::start_audio_engine(core.states, core.events, std::move(backend)));
    mark("audio engine started (device open + drum wav scan)");
    // Once the first stream has opened, so the preset's noise clip loads at
    // the engine's rate.
    commands::load_startup_synth_preset(*core.states.get<commands::AppState>().voice_manager());
  }

  // Marked even when no audio engine was started.
  mark("synth preset + AppState ready; entering the shell builder (window not shown yet)");
  return booted;
}

}  // namespace quiravo::shell::boot_sequence
