// The audio engine as the application starts it, under a private PulseAudio
// server with null sinks: the output chosen in the settings, saved to
// menu_settings.json, carries the stream after a restart; a removed sink moves
// the stream onto the sink that is left, while a sink the user moved the stream
// away from goes without a restart; and an engine that started with no
// server moves onto the server once it starts. Skipped, saying
// why, only where the server cannot start.
#include <gtest/gtest.h>

#include <chrono>

#include "audio_output/audio_engine.h"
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

// The user moves the playing stream to another output with the desktop's
// mixer, then unplugs the output it started on: the sound was not there any
// more, so the engine plays on where it is, without an error or a restart.
TEST(PulseEngine, TheSinkTheUserMovedTheStreamAwayFromGoesWithoutARestart) {
  PulseServer server(std::vector<quiravo::testing::PulseSink>{{"quiravo_test_a", "TestA"}, {"quiravo_test_b", "TestB"}});
  if (!server.running()) GTEST_SKIP() << server.why();
  const ScopedEnv env("PULSE_SERVER", server.address());
  EngineReset reset;
  RecordingLogger logger;
  auto core = boot_core();
  const AudioEngine engine = start_audio_engine(core->states, core->events, default_audio_backend());
  ASSERT_TRUE(eventually([&] { return our_sink(server) == "quiravo_test_a"; }, kWait)) << "the server's default sink";
  // About a second of blocks at the null sink's rate.
  const auto blocks_of_a_second = [] { return 48000 / std::uint64_t{audio_output::buffer_size_preference.load()}; };
  const auto played = [&](std::uint64_t from, std::uint64_t blocks) {
    return eventually([&] { return audio_output::audio_callback_count.load() >= from + blocks; }, kWait);
  };
  ASSERT_TRUE(played(audio_output::audio_callback_count.load(), blocks_of_a_second())) << "the engine plays";

  ASSERT_TRUE(server.move_input("Quiravo", "quiravo_test_b"));
  EXPECT_TRUE(eventually([&] { return logger.count("PulseAudio stream moved from 'TestA' to 'TestB'") == 1; }, kWait))
      << "the log follows the stream";
  const std::size_t restarts = logger.count("Audio engine restarted");
  ASSERT_TRUE(server.remove_sink("quiravo_test_a"));
  // A reopen follows an error by 300 ms; two seconds of blocks leave it room.
  EXPECT_TRUE(played(audio_output::audio_callback_count.load(), 2 * blocks_of_a_second())) << "the engine plays on";
  EXPECT_EQ(logger.count("Audio stream error"), 0u);
  EXPECT_EQ(logger.count("Audio engine restarted"), restarts);
  EXPECT_EQ(our_sink(server), "quiravo_test_b");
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
