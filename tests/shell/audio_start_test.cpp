// Start-up of the audio engine: the device and buffer-size preferences read
// from menu_settings.json, the first open's log line and rate (reaching the
// voice engine and the device commands), and "audio-engine-restarted" with
// its payload after the stream reopens, with an open take first committed
// and announced as "recording-interrupted".
#include "shell/audio_start.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

#include "audio_output/output_stream.h"
#include "platform/audio_fake.h"
#include "commands/app_state.h"
#include "recording/recording_session.h"
#include "shell/app_boot.h"
#include "support/eventually.h"
#include "support/scratch.h"
#include "voice_manager/engine_hooks.h"

namespace quiravo::shell::audio_start {
namespace {

using quiravo::testing::RecordingLogger;
using quiravo::testing::TempDir;

// Restores both process-wide audio preferences, no device and a 256-sample buffer, when it goes
// out of scope. Each table case and each later test then starts from these values, whatever
// load_audio_preferences wrote.
struct PreferencesReset {
  ~PreferencesReset() {
    audio_output::output_device_preference.set(std::nullopt);
    audio_output::buffer_size_preference.store(256);
  }
};

TEST(AudioPreferences, ReadFromTheMenuSettings) {
  struct Case {
    const char* settings;  // null: no file
    std::optional<std::string> device;
    // The buffer size expected afterwards, which is also the number the "Using audio buffer size"
    // line must carry.
    std::uint32_t buffer;
  };
  // The device name is trimmed of surrounding whitespace, and a name that is blank once trimmed
  // counts as no device. 512 and 32 are kept but 2048 falls back to 256. A fractional, negative or
  // string-typed size falls back too, as does a settings value that is not an object, or text that
  // does not parse.
  const Case cases[] = {
      {nullptr, std::nullopt, 256},
      {R"({"modeSetup_audioOutputDevice": "  USB Interface \n", "modeSetup_audioBufferSize": 512})", "USB Interface",
       512},
      {R"({"modeSetup_audioOutputDevice": "   ", "modeSetup_audioBufferSize": 2048})", std::nullopt, 256},
      {R"({"modeSetup_audioOutputDevice": 5, "modeSetup_audioBufferSize": 256.5})", std::nullopt, 256},
      {R"({"modeSetup_audioBufferSize": -64})", std::nullopt, 256},
      {R"({"modeSetup_audioBufferSize": "128"})", std::nullopt, 256},
      {R"({"modeSetup_audioBufferSize": 32})", std::nullopt, 32},
      {R"(["modeSetup_audioBufferSize", 32])", std::nullopt, 256},
      {"{not json", std::nullopt, 256},
  };
  for (const Case& c : cases) {
    // Declared before the load so its destructor undoes this case's writes at the end of each loop
    // pass.
    PreferencesReset reset;
    // A fresh directory per case, so a file written for one case is never seen by the next.
    TempDir dir;
    if (c.settings != nullptr) quiravo::testing::write_file(dir / "menu_settings.json", c.settings);
    // A new logger per case, so each count covers only this case's load call.
    RecordingLogger logger;
    load_audio_preferences(dir.path());
    const std::string label = c.settings != nullptr ? c.settings : "no file";
    EXPECT_EQ(audio_output::output_device_preference.get(), c.device) << label;
    EXPECT_EQ(audio_output::buffer_size_preference.load(), c.buffer) << label;
    // Every case logs the chosen size exactly once, accepted or fallen back; the 32 case must log
    // "Using audio buffer size: 32 samples".
    EXPECT_EQ(logger.count("Using audio buffer size: " + std::to_string(c.buffer) + " samples"), 1u) << label;
    // The missing-file note appears only when no file was written; a present but malformed file
    // does not produce it.
    EXPECT_EQ(logger.count("no " + (dir / "menu_settings.json").string() + " yet"), c.settings == nullptr ? 1u : 0u)
        << label;
    // Every case that accepts a device names "USB Interface", so one fixed line can be counted.
    EXPECT_EQ(logger.count("[audio-boot] preferred output device from settings: USB Interface"), c.device ? 1u : 0u)
        << label;
  }
  PreferencesReset reset;
  RecordingLogger logger;
  // With no data directory at all, the loader says so and still settles on the 256-sample default.
  load_audio_preferences(std::nullopt);
  EXPECT_EQ(logger.count("[audio-boot] no writable data dir"), 1u);
  EXPECT_EQ(logger.count("Using audio buffer size: 256 samples"), 1u);
}

TEST(AudioEngineRestarted, PayloadNamesTheDeviceAndRate) {
  // With no preferred device the payload's device is JSON null, and quotes inside a device name
  // are escaped in the JSON string.
  EXPECT_EQ(restart_payload({std::nullopt, 48000}), R"({"device":null,"sampleRate":48000})");
  EXPECT_EQ(restart_payload({"Desk \"B\"", 96000}), R"({"device":"Desk \"B\"","sampleRate":96000})");
}

// Every event the core emits, from any thread.
class EventLog final : public ipc::EventSink {
 public:
  // Locked because the reopen after a stream error can deliver from another thread while the test
  // thread reads.
  void deliver(std::string_view event, std::string payload) override {
    std::lock_guard lock(mutex_);
    events_.emplace_back(event, std::move(payload));
  }
  // Returns a copy taken under the lock, so the caller can inspect it while more events arrive.
  std::vector<std::pair<std::string, std::string>> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  // Mutable so the const events() can still lock it.
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> events_;
};

TEST(StartAudioEngine, OpensReportsTheRateAndAnnouncesAReopen) {
  RecordingLogger logger;
  platform::FakeAudioScript script;
  // A single device, "Studio", made the default; both its listed configuration and its current one
  // give 96000 Hz and 2 channels. The engine must therefore report 96000 Hz and not 48000.
  script.devices.push_back({"Studio", {{96000, 96000, 2}}, platform::AudioCurrentConfig{96000, 2}});
  script.default_device = "Studio";
  auto backend = std::make_shared<platform::FakeAudioBackend>(script);
  auto core = boot_core();
  EventLog events;
  // The sink is attached before the engine starts, so an announcement of the first open would be
  // caught if one were made.
  core->events.set_sink(&events);
  {
    // The engine lives in an inner scope, so it is gone before the process-wide settings below are
    // reset.
    const AudioEngine engine = start_audio_engine(core->states, core->events, backend);
    EXPECT_EQ(logger.count("Audio engine started at 96000 Hz"), 1u);
    EXPECT_EQ(voice_manager::engine_sample_rate.load(), 96000u) << "the voice engine follows the stream's rate";
    EXPECT_EQ(audio_output::installed_audio_backend(), backend) << "the device commands list this layer";
    ASSERT_NE(engine.taps, nullptr);
    EXPECT_TRUE(events.events().empty()) << "the first open is not announced";

    // The error is handled off the test thread, so the test polls for the announcement instead of
    // checking at once.
    backend->last_stream()->raise_error("device unplugged");
    quiravo::testing::eventually([&] { return !events.events().empty(); });
    const auto emitted = events.events();
    ASSERT_EQ(emitted.size(), 1u);
    EXPECT_EQ(emitted[0].first, "audio-engine-restarted");
    // The device is null because no preferred device was set, even though the stream runs on
    // "Studio".
    EXPECT_EQ(emitted[0].second, R"({"device":null,"sampleRate":96000})");
    // Two streams were built: the first open and the reopen after the error.
    EXPECT_EQ(backend->streams_built(), 2u);
  }
  // The sink is cleared before the local EventLog is destroyed, so the core never keeps a pointer
  // to it. The backend and the 48000 Hz rate are then put back for later tests.
  core->events.set_sink(nullptr);
  audio_output::install_audio_backend(nullptr);
  voice_manager::engine_sample_rate.store(48000);
}

TEST(StartAudioEngine, AReopenEndsTheOpenTakeAndTellsThePageFirst) {
  RecordingLogger logger;
  TempDir recordings;
  platform::FakeAudioScript script;
  script.devices.push_back({"Studio", {{48000, 48000, 2}}, platform::AudioCurrentConfig{48000, 2}});
  script.default_device = "Studio";
  auto backend = std::make_shared<platform::FakeAudioBackend>(script);
  auto core = boot_core();
  // The take is started on the core's own recorder, the one the reopen has to end.
  recording::Recorder& recorder = core->states.get<commands::AppState>().recorder;
  // Takes are written under a temporary directory, removed with the test.
  recorder.recordings_dir = [&recordings] { return recordings.path(); };
  recorder.stop_delay = std::chrono::milliseconds(50);
  EventLog events;
  core->events.set_sink(&events);
  {
    const AudioEngine engine = start_audio_engine(core->states, core->events, backend);
    // Armed, and no note ever played: the take holds only silence.
    ASSERT_TRUE(recording::start_audio_recording(recorder, "Jam", true).ok());
    // One pull runs the stream once, so the take has seen audio before the device fails.
    backend->last_stream()->pull();
    backend->last_stream()->raise_error("device unplugged");
    quiravo::testing::eventually([&] { return events.events().size() >= 2; });
    const auto emitted = events.events();
    ASSERT_EQ(emitted.size(), 2u);
    // The interruption comes first, so the page learns its take ended before it hears of the new
    // stream.
    EXPECT_EQ(emitted[0].first, "recording-interrupted");
    // The silent take lists no files, and its error field is null.
    EXPECT_EQ(emitted[0].second, R"({"takeId":"Jam","files":[],"error":null})");
    EXPECT_EQ(emitted[1].first, "audio-engine-restarted");
    EXPECT_EQ(logger.count("[rec] take ended: the audio device was rebuilt mid-recording"), 1u);
    // Read under the session's lock, since the reopen path changes it from another thread. No
    // session left means the take was not carried over to the new stream.
    std::lock_guard lock(recorder.session_mutex);
    EXPECT_FALSE(recorder.session.has_value());
  }
  core->events.set_sink(nullptr);
  audio_output::install_audio_backend(nullptr);
}

TEST(StartAudioEngine, WithoutADeviceStartUpGoesOnAndSaysWhy) {
  RecordingLogger logger;
  // An empty script: no devices and no default device.
  auto backend = std::make_shared<platform::FakeAudioBackend>(platform::FakeAudioScript{});
  auto core = boot_core();
  {
    // start_audio_engine still returns an engine, and the only sign of the failure is the logged
    // reason.
    const AudioEngine engine = start_audio_engine(core->states, core->events, backend);
    EXPECT_EQ(logger.count("Failed to start audio engine: No default output device available"), 1u);
  }
  audio_output::install_audio_backend(nullptr);
}

TEST(StartAudioEngine, ADeviceThatAppearsLaterCarriesTheStream) {
  RecordingLogger logger;
  auto devices = std::make_shared<platform::FakeAudioBackend>(platform::FakeAudioScript{});
  // Wraps the device-less fake so that start-up can open the null output until a device shows up.
  std::shared_ptr<platform::AudioBackend> backend =
      platform::make_device_or_null_backend(devices, std::chrono::milliseconds(20));
  auto core = boot_core();
  EventLog events;
  core->events.set_sink(&events);
  {
    const AudioEngine engine = start_audio_engine(core->states, core->events, backend);
    // Meanwhile the null output runs at 48000 Hz, and start-up reports no failure.
    EXPECT_EQ(logger.count("Audio engine started at 48000 Hz"), 1u) << "the null output plays meanwhile";
    EXPECT_EQ(logger.count("Using audio device: Quiravo Null Output"), 1u);
    EXPECT_EQ(logger.count("Failed to start audio engine"), 0u);

    // The device appears only after the engine runs, which forces a reopen onto it.
    devices->edit([](platform::FakeAudioScript& script) {
      script.devices.push_back({"Speakers", {{44100, 44100, 2}}, platform::AudioCurrentConfig{44100, 2}});
      script.default_device = "Speakers";
    });
    // Waits up to ten seconds, since the switch from the null output happens on a background
    // schedule.
    ASSERT_TRUE(quiravo::testing::eventually([&] { return !events.events().empty(); }, std::chrono::seconds(10)))
        << "no reopen once a device appeared";
    EXPECT_EQ(events.events()[0],
              std::make_pair(std::string("audio-engine-restarted"), std::string(R"({"device":null,"sampleRate":44100})")));
    // Checked with at least one, since how many device streams get built depends on timing.
    EXPECT_GE(devices->streams_built(), 1u);
    EXPECT_GE(logger.count("Using audio device: Speakers"), 1u);
    EXPECT_EQ(voice_manager::engine_sample_rate.load(), 44100u) << "the voice engine follows the device's rate";
    // A device that appears is good news, logged as such, and no error.
    const auto records = logger.records();
    const auto news = std::find_if(records.begin(), records.end(), [](const auto& r) {
      return r.message == "Output device 'Speakers' is available; leaving the null output";
    });
    ASSERT_NE(news, records.end());
    EXPECT_EQ(news->level, log::Level::Info);
    // No record of any kind is at Error level: leaving the null output is not reported as a
    // failure.
    for (const auto& r : records) EXPECT_NE(r.level, log::Level::Error) << r.message;
  }
  core->events.set_sink(nullptr);
  audio_output::install_audio_backend(nullptr);
  // Puts the voice engine back at 48000 Hz, so later tests do not inherit 44100.
  voice_manager::engine_sample_rate.store(48000);
}

}  // namespace
}  // namespace quiravo::shell::audio_start
