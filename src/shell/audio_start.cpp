/*
 * Loads the saved output device and buffer size into the audio output preferences, builds what
 * each stream open needs from the managed states, and starts the audio supervisor thread over a
 * chosen backend. load_audio_preferences must run before start_audio_engine so the first open sees
 * the preferences. start_audio_engine installs the backend, takes the handles and restart notifier
 * from engine_wiring, then blocks up to its limit for the first report. The notifier, when the
 * supervisor calls it, settles an interrupted recording take, tells the page through the emitter,
 * and reloads the noise clip at the new rate on a background task.
 */
#include "shell/audio_start.h"

#include <algorithm>
#include <iterator>
#include <thread>

#include "audio_output/fx_host.h"
#include "audio_output/output_stream.h"
#include "command_table.h"
#include "commands/recording_events.h"
#include "common/json_read.h"
#include "common/log.h"
#include "common/read_file.h"
#include "common/unicode.h"
#include "ipc/json_text.h"
#include "platform/audio_pulse.h"
#include "recording/recording_session.h"
#include "shell/sample_library_start.h"
#include "voice_manager/voice_settings.h"

namespace quiravo::shell::audio_start {

namespace {

constexpr std::string_view kDevicesTarget = "quiravo::commands::devices";

// A size is accepted only when it equals an entry of kAllowedBufferSizes exactly; any other saved
// size is ignored and the current preference stays.
bool allowed_buffer_size(std::uint64_t size) {
  const auto& allowed = audio_output::kAllowedBufferSizes;
  return std::find(std::begin(allowed), std::end(allowed), size) != std::end(allowed);
}

void read_menu_settings(const std::filesystem::path& data_dir) {
  const std::filesystem::path file = data_dir / "menu_settings.json";
  const Result<std::string> text = read_file(file);
  // A missing or unreadable file leaves both preferences as they were.
  if (!text) {
    log::info(kDevicesTarget, "[audio-boot] no {} yet — keeping default output device + buffer size", file.string());
    return;
  }
  const Result<json::Value> settings = json::parse(*text);
  // Malformed JSON or a top level that is not an object is skipped without a log line, so the
  // defaults stay.
  if (!settings || !settings->is_object()) return;
  if (const json::Value* device = settings->find("modeSetup_audioOutputDevice"); device && device->is_string()) {
    // The name is trimmed first, so a name made only of whitespace counts as empty and leaves the
    // device preference unchanged.
    const std::string_view name = unicode::trim(device->as_string());
    if (!name.empty()) {
      log::info(kDevicesTarget, "[audio-boot] preferred output device from settings: {}", name);
      audio_output::output_device_preference.set(std::string(name));
    }
  }
  if (const json::Value* size = settings->find("modeSetup_audioBufferSize"); size != nullptr) {
    // A value that get_u64 cannot give as an unsigned integer is dropped, as is one outside the
    // allowed list.
    const std::optional<std::uint64_t> frames = size->get_u64();
    if (frames && allowed_buffer_size(*frames)) {
      log::info(kDevicesTarget, "[audio-boot] buffer size from settings: {} samples", *frames);
      audio_output::buffer_size_preference.store(static_cast<std::uint32_t>(*frames), std::memory_order_relaxed);
    }
  }
}

// The chords patch's noise clip at the new rate, loaded on a short thread of
// its own so the supervisor goes back to watching the stream at once.
void reload_noise_clip_in_background(commands::AppState& app, std::uint32_t rate) {
  // The task captures the voice manager handle and the rate by value. If the task cannot start,
  // the failure is only logged and the engine keeps the clip it had.
  try {
    (void)app.tasks.start("noise-reload", [voices = app.voice_manager(), rate] {
      voice_manager::reload_noise_clip(*voices, static_cast<float>(rate));
    });
  } catch (const std::exception& e) {
    log::warn("quiravo", "Could not start the noise clip reload: {}", e.what());
  }
}

}  // namespace

void load_audio_preferences(const std::optional<std::filesystem::path>& data_dir) {
  if (data_dir) {
    read_menu_settings(*data_dir);
  } else {
    log::info(kDevicesTarget, "[audio-boot] no writable data dir — keeping default output device + buffer size");
  }
  // Logs the size in use, whether it came from the file or is the default.
  log::info("quiravo", "Using audio buffer size: {} samples",
            audio_output::buffer_size_preference.load(std::memory_order_relaxed));
}

// Example: device "Speakers" at 48000 Hz gives {"device":"Speakers","sampleRate":48000}. Without a
// device name, "device" is the JSON null.
std::string restart_payload(const audio_output::EngineRestartInfo& info) {
  return "{\"device\":" + (info.device ? ipc::json_string(*info.device) : std::string("null")) +
         ",\"sampleRate\":" + std::to_string(info.sample_rate) + "}";
}

EngineWiring engine_wiring(ipc::ManagedStates& states, ipc::EventEmitter& events) {
  commands::AppState& app = states.get<commands::AppState>();
  // Each wiring gets a fresh SupervisorSignal. The rate callback holds app by reference, so the
  // AppState must outlive the handles.
  audio_output::OpenHandles handles{
      app.recorder.control(),
      app.voice_manager(),
      states.get<audio_output::FxShared>(),
      std::make_shared<audio_output::SupervisorSignal>(),
      [&app](std::uint32_t rate) { sample_library_start::apply_output_sample_rate(app, rate); },
  };
  // Holds events and app by reference; both must outlive the supervisor that calls it.
  audio_output::RestartNotifier notifier = [&events, &app](const audio_output::EngineRestartInfo& info) {
    // Before the setup hook has given the emitter its sink, the page is not
    // there to hear of the restart, and an open take stays open.
    if (events.has_sink()) {
      // When this yields an outcome, the page hears of the interrupted take even if committing it
      // failed; the failure is only logged.
      if (auto outcome = recording::finish_interrupted_recording(app.recorder)) {
        if (!outcome->ok()) {
          log::error("quiravo", "[rec] interrupted take failed to commit: {}", outcome->error().message);
        }
        commands::emit_recording_interrupted(events, recording::interrupted_take_of(*outcome));
      }
      commands::emit(events, commands::Event::AudioEngineRestarted, restart_payload(info));
    }
    // Runs whether or not the emitter has a sink, so the noise clip follows the new rate even
    // before the page is attached.
    reload_noise_clip_in_background(app, info.sample_rate);
  };
  return EngineWiring{std::move(handles), std::move(notifier)};
}

std::shared_ptr<platform::AudioBackend> default_audio_backend() {
  std::shared_ptr<platform::AudioBackend> device_layer = platform::make_device_backend();
  // The check only chooses the log line; the combined backend is returned either way.
  if (!device_layer->default_output_device()) {
    log::info("quiravo::audio_engine", "No output device found; the engine runs on the null output until one appears");
  }
  return platform::make_device_or_null_backend(std::move(device_layer));
}

AudioEngine start_audio_engine(ipc::ManagedStates& states, ipc::EventEmitter& events,
                               std::shared_ptr<platform::AudioBackend> backend, std::chrono::milliseconds limit) {
  audio_output::install_audio_backend(backend);
  EngineWiring wiring = engine_wiring(states, events);
  AudioEngine engine;
  // The tap channel is copied out before the handles are moved into the supervisor.
  engine.taps = wiring.handles.taps;
  engine.supervisor = std::make_unique<audio_output::AudioSupervisorThread>(std::move(backend), std::move(wiring.handles),
                                                                            std::move(wiring.notifier));
  // Blocks the caller for at most the limit. The report is only logged, so start-up goes on
  // whether the first open succeeded, failed or timed out.
  audio_output::log_first_report(engine.supervisor->wait_first_report(limit));
  return engine;
}

}  // namespace quiravo::shell::audio_start
