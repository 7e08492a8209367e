// The start-up sequence from the audio preferences to the application state,
// one function for the application and the headless driver: the audio
// preferences, the voice engine, the modelled strings' settings, the sample
// library, the MIDI worker, the effects host with the synth wavetables, the
// audio engine, and the managed states, each step timed by a "[boot]" line.
//
// Threads: the main thread (the driver's thread headless), once per process.
#pragma once

#include <array>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "common/result.h"
#include "platform/midi_platform.h"
#include "free_chords/voices.h"
#include "shell/app_boot.h"
#include "shell/audio_start.h"
#include "voice_manager/voice_manager.h"

namespace quiravo::ipc {
class EventSink;
}

namespace quiravo::shell::boot_sequence {

// The start-up profile: "[boot] {total}ms (+{since the last mark}ms) {label}"
// at Info under "quiravo", measured from the clock's creation; nothing is
// formatted when Info is off, but the step still ends.
class BootClock {
 public:
  void mark(std::string_view label);

 private:
  using Clock = std::chrono::steady_clock;
  Clock::time_point start_ = Clock::now();
  Clock::time_point step_ = start_;
};

enum class LibrarySource {
  Find,   // the audio library start-up finds, with the shipped instruments seeded into it
  Given,  // the library at `library_root` as it is
  None,   // no sample library
};

enum class AudioStart {
  Default,  // RtAudio with a default device, else the null output
  Given,    // `audio_backend`
  None,     // the caller runs the engine itself
};

struct BootOptions {
  BootMark mark;
  free_chords::FreeVoiceOptions free_voices;
  // Where menu_settings.json and modelled-strings.json are; none: defaults.
  std::optional<std::filesystem::path> data_dir;
  LibrarySource library = LibrarySource::Find;
  std::filesystem::path library_root;
  // The MIDI worker's sequencer layer; none: no MIDI worker.
  std::shared_ptr<platform::MidiPlatform> midi;
  AudioStart audio = AudioStart::Default;
  std::shared_ptr<platform::AudioBackend> audio_backend;
  // The page's side when it stands before the engine starts (the headless
  // driver); the application's shell gets its sink in the setup hook.
  ipc::EventSink* sink = nullptr;
};

struct BootedApp {
  std::unique_ptr<CoreApp> core;
  // Declared after the core so it is dropped first: its notifier emits
  // through the core's events.
  std::unique_ptr<audio_start::AudioEngine> audio;
};

// Error only when a worker thread of the sample library cannot start.
Result<BootedApp> boot_application(BootOptions options);

using ModelledStrings = std::array<voice_manager::ModelledStringsEnsemble, 6>;

// The six ensembles from the text of modelled-strings.json: the defaults,
// overridden per ensemble (an object under its name) by "gain" (clamped to
// -24..24 dB), "brightness" (-18..18 dB), "quiet" and "loud" (rounded half
// away from zero, clamped to -50..50); any other value keeps the default.
// Text that is not a JSON object gives the defaults.
ModelledStrings read_modelled_strings(std::string_view text);

// With a data folder: its modelled-strings.json (defaults when it is missing
// or unusable) into the voice manager, under its write lock. Without one the
// voice manager keeps its values.
void load_modelled_strings_settings(const std::optional<std::filesystem::path>& data_dir,
                                    voice_manager::LockedVoiceManager& voices);

}  // namespace quiravo::shell::boot_sequence
