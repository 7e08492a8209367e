// The audio engine as the application starts it, under a private PulseAudio
// server with null sinks: the output chosen in the settings, saved to
// menu_settings.json, carries the stream after a restart; a removed sink moves
// the stream onto the sink that is left, while a sink the user moved the stream
// away from goes without a restart; a freshly opened stream is asked for
// sound at once, without a reopen; and an engine that started
// with no server moves onto the server once it starts. Skipped, saying why,
// only where the server cannot start.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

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

// The real engine on a private server with the outputs TestA and TestB,
// playing on TestA, the server's default.
class PulseEngineOnTwoSinks : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!server.running()) GTEST_SKIP() << server.why();
    env.emplace("PULSE_SERVER", server.address());
    core = boot_core();
    engine = start_audio_engine(core->states, core->events, default_audio_backend());
    ASSERT_TRUE(eventually([&] { return our_sink(server) == "quiravo_test_a"; }, kWait)) << "the server's default sink";
  }

  PulseServer server{std::vector<quiravo::testing::PulseSink>{{"quiravo_test_a", "TestA"}, {"quiravo_test_b", "TestB"}}};
  std::optional<ScopedEnv> env;
  EngineReset reset;
  RecordingLogger logger;
  decltype(boot_core()) core;
  AudioEngine engine;
};

TEST_F(PulseEngineOnTwoSinks, RemovingTheSinkInUseMovesTheStreamOntoTheServersDefault) {

  ASSERT_TRUE(server.remove_sink("quiravo_test_a"));
  EXPECT_TRUE(eventually([&] { return our_sink(server) == "quiravo_test_b"; }, kWait))
      << "the stream moves onto the sink that is left, not " << our_sink(server);
  EXPECT_GE(logger.count("Audio stream error: Output device 'TestA' was removed"), 1u);
  EXPECT_TRUE(eventually([&] { return logger.count("Using audio device: TestB") >= 1; }, kWait));
}

// The user moves the playing stream to another output with the desktop's
// mixer, then unplugs the output it started on: the sound was not there any
// more, so the engine plays on where it is, without an error or a restart.
TEST_F(PulseEngineOnTwoSinks, TheSinkTheUserMovedTheStreamAwayFromGoesWithoutARestart) {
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

// The log with the moment each record came.
class TimedLogger final : public RecordingLogger {
 public:
  using Clock = std::chrono::steady_clock;

  void log(log::Level level, std::string_view target, std::string_view message) override {
    {
      std::lock_guard lock(mutex_);
      times_.emplace_back(Clock::now(), std::string(message));
    }
    RecordingLogger::log(level, target, message);
  }
  // When the first record containing `needle` came, if one did.
  std::optional<Clock::time_point> first(std::string_view needle) const {
    std::lock_guard lock(mutex_);
    for (const auto& [at, message] : times_) {
      if (message.find(needle) != std::string::npos) return at;
    }
    return std::nullopt;
  }
 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<Clock::time_point, std::string>> times_;
};

// A freshly opened stream is asked for sound at once: the engine renders its
// first block well within a third of a second of the stream opening (a sink
// that played nothing for a while must not make it wait through the silence
// it mixed meanwhile), and the supervisor sees no stall to answer with a
// reopen. Each of three starts on
// the same sink is measured, since every restart and device change opens a
// stream the same way, each a couple of seconds after the last one closed.
TEST(PulseEngine, AFreshStreamIsAskedForSoundAtOnceAndNotReopened) {
  using Clock = TimedLogger::Clock;
  PulseServer server(std::vector<quiravo::testing::PulseSink>{{"quiravo_test_a", "TestA"}});
  if (!server.running()) GTEST_SKIP() << server.why();
  const ScopedEnv env("PULSE_SERVER", server.address());
  EngineReset reset;
  for (int start = 0; start < 3; ++start) {
    TimedLogger logger;
    auto core = boot_core();
    // The first block's moment, caught by a thread of the test's own since
    // the engine's start returns only after the stream has opened.
    const std::uint64_t before = audio_output::audio_callback_count.load();
    std::optional<Clock::time_point> first_block;
    std::thread watcher([&] {
      const auto end = Clock::now() + kWait;
      while (Clock::now() < end) {
        if (audio_output::audio_callback_count.load() != before) {
          first_block = Clock::now();
          return;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    });
    const AudioEngine engine = start_audio_engine(core->states, core->events, default_audio_backend());
    watcher.join();
    ASSERT_TRUE(first_block.has_value()) << "start " << start << ": the engine never rendered";
    const auto opened = logger.first("PulseAudio stream on 'TestA'");
    ASSERT_TRUE(opened.has_value()) << "start " << start << ": the stream opened on the null sink";
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(*first_block - *opened);
    EXPECT_LT(waited.count(), 300) << "start " << start << ": the first block came " << waited.count()
                                   << " ms after the stream opened";
    // The supervisor's stall check (1.5 s without a block) has had its chance.
    std::this_thread::sleep_until(*opened + std::chrono::milliseconds(2500));
    EXPECT_EQ(logger.count("Audio engine restarted"), 0u) << "start " << start << ": the engine reopened the stream";
    EXPECT_EQ(logger.count("Audio stream error"), 0u) << "start " << start;
  }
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
