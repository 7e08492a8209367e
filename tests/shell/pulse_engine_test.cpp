// The audio engine as the application starts it, under a private PulseAudio
// server with null sinks: the output chosen in the settings, saved to
// menu_settings.json, carries the stream after a restart; a removed sink moves
// the stream onto the sink that is left; and an engine that started with no
// server moves onto the server once it starts. Skipped, saying
// why, only where the server cannot start.
#include <gtest/gtest.h>

#include <chrono>

#include "audio_output/output_stream.h"
#include "library_content/settings_files.h"
#include "paths_log/app_paths.h"
#include "platform/audio_pulse.h"
#include "shell/app_boot.h"
#include "shell/audio_start.h"
#include "support/eventually.h"
#include "support/pulse_server.h"
#include "support/scratch.h"

namespace quiravo::shell::audio_start {
namespace {

using quiravo::testing::eventually;
using quiravo::testing::PulseServer;
using quiravo::testing::RecordingLogger;
using quiravo::testing::ScopedEnv;
using quiravo::testing::TempDir;

constexpr std::chrono::seconds kWait{15};

struct EngineReset {
  ~EngineReset() {
    audio_output::output_device_preference.set(std::nullopt);
    audio_output::install_audio_backend(nullptr);
  }
};

// The process-wide path roots are set once; a test that sets them starts
// from none and leaves none behind for the tests after it.
struct RootsReset {
  RootsReset() { paths_log::app_paths::testing::reset_for_tests(); }
  ~RootsReset() { paths_log::app_paths::testing::reset_for_tests(); }
};

// The sink our stream plays on, or "" while it plays on none.
std::string our_sink(const PulseServer& server) {
  const auto input = server.input_of("Quiravo");
  return input ? input->sink : std::string();
}

TEST(PulseEngine, TheChosenOutputCarriesTheStreamAfterARestart) {
  PulseServer server(std::vector<quiravo::testing::PulseSink>{{"quiravo_test_a", "TestA"}, {"quiravo_test_b", "TestB"}});
  if (!server.running()) GTEST_SKIP() << server.why();
  const ScopedEnv env("PULSE_SERVER", server.address());
  const RootsReset roots;
  TempDir root;
  paths_log::app_paths::set_writable_root(root.path());
  const auto data = paths_log::app_paths::data_dir();
  ASSERT_TRUE(data.has_value());
  ASSERT_EQ(*data, root.path() / ".data-free") << "this process stored another writable root first";
  EngineReset reset;
  RecordingLogger logger;
  {
    load_audio_preferences(data);
    auto core = boot_core();
    const AudioEngine engine = start_audio_engine(core->states, core->events, default_audio_backend());
    EXPECT_TRUE(eventually([&] { return our_sink(server) == "quiravo_test_a"; }, kWait))
        << "first start: the server's default sink";
    // What the settings menu does with a choice: the preference for this run,
    // and the page's settings file for the next start.
    audio_output::output_device_preference.set("TestB");
    ASSERT_TRUE(library_content::save_settings_file(library_content::SettingsFile::MenuSettings,
                                                    R"({"modeSetup_audioOutputDevice": "TestB"})")
                    .ok());
  }
  EXPECT_TRUE(eventually([&] { return our_sink(server).empty(); }, kWait)) << "the engine stopped";

  // The restart: a fresh process has no preference until start-up reads the file.
  audio_output::output_device_preference.set(std::nullopt);
  load_audio_preferences(data);
  auto core = boot_core();
  const AudioEngine engine = start_audio_engine(core->states, core->events, default_audio_backend());
  EXPECT_TRUE(eventually([&] { return our_sink(server) == "quiravo_test_b"; }, kWait))
      << "after the restart the stream plays on the chosen sink, not on " << our_sink(server);
  EXPECT_EQ(audio_output::output_device_preference.get(), std::optional<std::string>("TestB"));
  EXPECT_GE(logger.count("Using audio device: TestB"), 1u);
}

TEST(PulseEngine, RemovingTheSinkInUseMovesTheStreamOntoTheServersDefault) {
  PulseServer server(std::vector<quiravo::testing::PulseSink>{{"quiravo_test_a", "TestA"}, {"quiravo_test_b", "TestB"}});
  if (!server.running()) GTEST_SKIP() << server.why();
  const ScopedEnv env("PULSE_SERVER", server.address());
  EngineReset reset;
  RecordingLogger logger;
  auto core = boot_core();
  const AudioEngine engine = start_audio_engine(core->states, core->events, default_audio_backend());
  ASSERT_TRUE(eventually([&] { return our_sink(server) == "quiravo_test_a"; }, kWait)) << "the server's default sink";

  ASSERT_TRUE(server.remove_sink("quiravo_test_a"));
  EXPECT_TRUE(eventually([&] { return our_sink(server) == "quiravo_test_b"; }, kWait))
      << "the stream moves onto the sink that is left, not " << our_sink(server);
  EXPECT_GE(logger.count("Audio stream error: Output device 'TestA' was removed"), 1u);
  EXPECT_TRUE(eventually([&] { return logger.count("Using audio device: TestB") >= 1; }, kWait));
}

TEST(PulseEngine, AnEngineStartedWithoutAServerMovesOntoItWhenItStarts) {
  TempDir place;
  const std::filesystem::path socket = place / "native";
  const ScopedEnv env("PULSE_SERVER", "unix:" + socket.string());
  if (platform::make_device_backend()->default_output_device()) {
    GTEST_SKIP() << "an ALSA output device is present without the server";
  }
  EngineReset reset;
  RecordingLogger logger;
  auto core = boot_core();
  const AudioEngine engine = start_audio_engine(core->states, core->events, default_audio_backend());
  EXPECT_EQ(logger.count("Audio engine started at 48000 Hz"), 1u) << "the null output plays meanwhile";
  EXPECT_EQ(logger.count(std::string("Using audio device: ") + platform::kNullOutputName), 1u);

  PulseServer server(std::vector<quiravo::testing::PulseSink>{{"quiravo_test_late", "Late"}}, socket);
  if (!server.running()) GTEST_SKIP() << server.why();
  EXPECT_TRUE(eventually([&] { return our_sink(server) == "quiravo_test_late"; }, kWait))
      << "the stream moves onto the server that started";
  EXPECT_TRUE(eventually([&] { return logger.count("Audio engine restarted at") >= 1; }, kWait))
      << "the reopen is announced to the page";
  EXPECT_GE(logger.count("Using audio device: Late"), 1u);
}

}  // namespace
}  // namespace quiravo::shell::audio_start
