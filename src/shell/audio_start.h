// Start-up of the audio engine: the diagnostics switch, the user's device and
// buffer-size preferences from menu_settings.json, and the audio supervisor
// with start-up's bounded wait for its first report. The supervisor re-times
// the voice engine and the sample library after every open and announces a
// reopen to the page as "audio-engine-restarted".
//
// Threads: main thread at start-up (the supervisor then runs on its own
// "audio-supervisor" thread until the engine is dropped).
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "audio_output/audio_supervisor.h"
#include "commands/app_state.h"
#include "ipc/event_emitter.h"
#include "ipc/managed_state.h"
#include "platform/audio_backend.h"

namespace quiravo::shell::audio_start {

// How long start-up waits for the first open before it goes on without sound.
inline constexpr std::chrono::seconds kFirstReportLimit{10};

// Reads "modeSetup_audioOutputDevice" and "modeSetup_audioBufferSize" from
// `data_dir`/menu_settings.json into the device and buffer-size preferences
// (none: no data folder), then logs the buffer size in use.
void load_audio_preferences(const std::optional<std::filesystem::path>& data_dir);

// The "audio-engine-restarted" payload: {"device": name or null, "sampleRate": Hz}.
std::string restart_payload(const audio_output::EngineRestartInfo& info);

// What every open hands the render callback, from the managed states: the
// voice engine, FxShared, the master tap's channel; a new rate goes to the
// voice engine and the sample library. `events` must outlive every use of the
// handles' notifier.
struct EngineWiring {
  audio_output::OpenHandles handles;
  audio_output::RestartNotifier notifier;
};
EngineWiring engine_wiring(ipc::ManagedStates& states, ipc::EventEmitter& events);

// The running engine: dropping it stops the supervisor and closes the stream.
struct AudioEngine {
  std::shared_ptr<audio_output::TapChannel> taps;
  std::unique_ptr<audio_output::AudioSupervisorThread> supervisor;
};

// The application's output layer: RtAudio while it names a default output
// device, otherwise the null output (the engine then runs at real-time pace
// without a device), which reports the first device that appears so the
// supervisor reopens on it.
std::shared_ptr<platform::AudioBackend> default_audio_backend();

// Installs `backend` for the device commands, starts "audio-supervisor" over
// the wiring and waits at most `limit` for its first report, which is logged
// ("Audio engine started at {} Hz" or "Failed to start audio engine: {}").
AudioEngine start_audio_engine(ipc::ManagedStates& states, ipc::EventEmitter& events,
                               std::shared_ptr<platform::AudioBackend> backend,
                               std::chrono::milliseconds limit = kFirstReportLimit);

}  // namespace quiravo::shell::audio_start
