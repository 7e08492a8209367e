// The audio supervisor on the scripted audio layer and a clock the test
// moves: reopening after stream errors (once for two), after stalls with the
// growing delays, retrying without a device, and announcing each success with
// one log line and one restart event; and the start-up report with its limit.
#include <gtest/gtest.h>

#include <vector>

#include "audio_output/audio_supervisor.h"
#include "platform/audio_fake.h"
#include "support/scratch.h"

namespace quiravo::audio_output {
namespace {

using platform::AudioConfigRange;
using platform::AudioCurrentConfig;
using platform::FakeAudioBackend;
using platform::FakeAudioDevice;
using platform::FakeAudioScript;

// Waiting returns at once with a pending signal and otherwise moves time on.
class TestClock final : public SupervisorClock {
 public:
  // Time in milliseconds; only wait_signal and the test move it.
  std::uint64_t now = 0;
  std::uint64_t now_ms() override { return now; }
  // A pending signal ends the wait without moving time. Otherwise the whole wait passes at once,
  // so a turn costs no real time and every run gives the same timestamps.
  bool wait_signal(SupervisorSignal& signal, std::uint64_t ms) override {
    if (signal.take()) return true;
    now += ms;
    return false;
  }
};

// One output device, "Out", offering only 48 kHz stereo and currently set to that rate, so every
// open here reports 48000.
FakeAudioScript one_device() {
  return FakeAudioScript{{FakeAudioDevice{"Out", {{48000, 48000, 2}}, AudioCurrentConfig{48000, 2, true, {}}}}, "Out"};
}

// Members are built in declaration order, so the backend, clock, restart list and logger all exist
// before the supervisor that is given them.
struct Harness {
  explicit Harness(FakeAudioScript script) : backend(std::move(script)) {}
  FakeAudioBackend backend;
  TestClock clock;
  std::vector<EngineRestartInfo> restarts;
  quiravo::testing::RecordingLogger logger;
  // The restart callback only appends, so a test reads every announced restart in order.
  AudioSupervisor supervisor{backend,
                             OpenHandles{new_tap_channel(), voice_manager::new_voice_manager(), FxShared::create(),
                                         std::make_shared<SupervisorSignal>()},
                             [this](const EngineRestartInfo& info) { restarts.push_back(info); }, clock};

  // Turns until `until` ms; with `pull`, the stream renders a block every turn.
  // Returns the times at which a new stream was built.
  std::vector<std::uint64_t> run(std::uint64_t until, bool pull) {
    // Each turn must move the clock forward, through a wait or otherwise, or this loop never
    // reaches `until`.
    std::vector<std::uint64_t> opens;
    while (clock.now < until) {
      // Pulling before the turn gives the supervisor a fresh block to see as progress.
      if (pull && backend.last_stream()) backend.last_stream()->pull();
      const std::size_t built = backend.streams_built();
      supervisor.turn();
      // A changed build count means this turn opened a new stream; its time is the clock after the
      // turn.
      if (backend.streams_built() != built) opens.push_back(clock.now);
    }
    return opens;
  }
};

TEST(AudioSupervisor, ReopensOnceShortlyAfterStreamErrors) {
  Harness h(one_device());
  ASSERT_EQ(*h.supervisor.start(), 48000u);
  // Two seconds of steady blocks cause no reopen.
  EXPECT_TRUE(h.run(2000, true).empty()) << "a running stream is left alone";
  h.backend.last_stream()->raise_error("device unplugged");
  h.run(2100, true);
  // A second error about 100 ms after the first falls inside the same pending reopen.
  h.backend.last_stream()->raise_error("device unplugged");
  const auto opens = h.run(4000, true);
  // There is only one reopen, between 300 and 550 ms after the first error.
  ASSERT_EQ(opens.size(), 1u);
  EXPECT_GE(opens[0], 2000u + 300u);
  EXPECT_LE(opens[0], 2000u + 550u);
  ASSERT_EQ(h.restarts.size(), 1u);
  EXPECT_EQ(h.restarts[0].sample_rate, 48000u);
  // No preference is saved, so the restart names no device.
  EXPECT_FALSE(h.restarts[0].device.has_value());
  EXPECT_EQ(h.logger.count("Audio stream error: device unplugged"), 2u);
  EXPECT_EQ(h.logger.count("Audio engine restarted at 48000 Hz (device: None)"), 1u);
}

TEST(AudioSupervisor, StalledCallbacksReopenWithGrowingDelays) {
  Harness h(one_device());
  ASSERT_TRUE(h.supervisor.start().ok());
  // Without pulls every stream stalls. After a first open at 1500, the gaps between opens are
  // 2000, 2500, 3500, 6500 and 6500 ms.
  const auto opens = h.run(23000, false);
  EXPECT_EQ(opens, (std::vector<std::uint64_t>{1500, 3500, 6000, 9500, 16000, 22500}));
  EXPECT_EQ(h.restarts.size(), opens.size());
  // Progress resets the extra delay.
  const auto resumed = h.run(30000, true);
  // Pulled blocks count as progress, so no stream is rebuilt through 30 s.
  EXPECT_TRUE(resumed.empty());
}

TEST(AudioSupervisor, RetriesWithoutADeviceAndAnnouncesTheFirstSuccess) {
  // An empty script offers no device at all.
  Harness h(FakeAudioScript{});
  auto first = h.supervisor.start();
  ASSERT_FALSE(first.ok());
  EXPECT_EQ(first.error().message, "No default output device available");
  std::vector<std::uint64_t> attempts;
  while (h.clock.now < 14000) {
    // A retry is counted when the number of failure lines changes during a turn.
    const std::size_t warned = h.logger.count("Audio engine reopen failed: No default output device available");
    h.supervisor.turn();
    if (h.logger.count("Audio engine reopen failed") != warned) attempts.push_back(h.clock.now);
  }
  // After a first retry at 500, the gaps between retries are 1000, 2000, 5000 and 5000 ms.
  EXPECT_EQ(attempts, (std::vector<std::uint64_t>{500, 1500, 3500, 8500, 13500}));
  // Failed reopens are logged but never announced as restarts.
  EXPECT_TRUE(h.restarts.empty());
  // A device appears between turns, and a later retry opens it.
  h.backend.edit([](FakeAudioScript& s) { s = one_device(); });
  h.run(19000, true);
  EXPECT_TRUE(h.supervisor.up());
  ASSERT_EQ(h.restarts.size(), 1u);
  EXPECT_EQ(h.logger.count("Audio engine restarted at 48000 Hz (device: None)"), 1u);
}

TEST(AudioSupervisor, NamesTheSavedDeviceWhenItIsUsed) {
  Harness h(one_device());
  // The preference is a process-wide setting.
  output_device_preference.set("Out");
  ASSERT_TRUE(h.supervisor.start().ok());
  h.backend.last_stream()->raise_error("glitch");
  h.run(1000, true);
  // It is cleared before the assertions, because a failing ASSERT returns early and would leave it
  // set for later tests.
  output_device_preference.set(std::nullopt);
  ASSERT_EQ(h.restarts.size(), 1u);
  EXPECT_EQ(h.restarts[0].device, std::optional<std::string>("Out"));
  // The log line writes the device as Some("Out"), and as None when absent.
  EXPECT_EQ(h.logger.count("Audio engine restarted at 48000 Hz (device: Some(\"Out\"))"), 1u);
}

// The engine runs at the stream's rate from the stream's first block: the
// hook runs while the new stream is built but not yet started.
TEST(AudioSupervisor, EveryOpenRetimesTheEngineThroughTheRateHookBeforeTheStreamStarts) {
  FakeAudioBackend backend(FakeAudioScript{
      {FakeAudioDevice{"Out", {{96000, 96000, 2}}, AudioCurrentConfig{96000, 2, true, {}}}}, "Out"});
  TestClock clock;
  std::vector<std::uint32_t> rates;
  std::vector<bool> running_at_hook;
  auto voices = voice_manager::new_voice_manager();
  AudioSupervisor supervisor(backend,
                             OpenHandles{new_tap_channel(), voices, FxShared::create(),
                                         std::make_shared<SupervisorSignal>(),
                                         [&](std::uint32_t rate) {
                                           rates.push_back(rate);
                                           const auto stream = backend.last_stream();
                                           running_at_hook.push_back(stream && stream->running());
                                         }},
                             nullptr, clock);
  ASSERT_EQ(*supervisor.start(), 96000u);
  backend.last_stream()->raise_error("glitch");
  while (clock.now < 1000) supervisor.turn();
  // One call for the start and one for the reopen after the error, each at the device's 96 kHz.
  EXPECT_EQ(rates, (std::vector<std::uint32_t>{96000, 96000}));
  EXPECT_EQ(running_at_hook, (std::vector<bool>{false, false})) << "no stream runs while the engine is re-timed";
  EXPECT_TRUE(backend.last_stream()->running());
  // The voice manager stays at 48000: the supervisor does not set its rate, and this hook does not
  // either.
  EXPECT_EQ(voices->read()->sample_rate, 48000.0f) << "the hook alone re-times";
}

TEST(AudioSupervisorThread, ReportsTheFirstOpen) {
  quiravo::testing::RecordingLogger logger;
  auto backend = std::make_shared<FakeAudioBackend>(one_device());
  AudioSupervisorThread thread(backend,
                               OpenHandles{new_tap_channel(), voice_manager::new_voice_manager(), FxShared::create(),
                                           nullptr},
                               nullptr);
  // This is a real thread on a real clock, and ten seconds is only an upper bound on the wait.
  const auto report = thread.wait_first_report(std::chrono::seconds(10));
  // log_first_report returns the rate of a successful first open.
  EXPECT_EQ(log_first_report(report), std::optional<std::uint32_t>(48000));
  EXPECT_EQ(logger.count("Audio engine started at 48000 Hz"), 1u);
}

TEST(AudioSupervisorThread, HangingFirstOpenTimesOutAndIsAnnouncedLater) {
  quiravo::testing::RecordingLogger logger;
  auto backend = std::make_shared<FakeAudioBackend>(one_device());
  // Opens hang until released, so the first report cannot arrive in time.
  backend->hold_opens(true);
  std::mutex mutex;
  std::vector<EngineRestartInfo> restarts;
  AudioSupervisorThread thread(backend,
                               OpenHandles{new_tap_channel(), voice_manager::new_voice_manager(), FxShared::create(),
                                           nullptr},
                               [&](const EngineRestartInfo& info) {
                                 // The callback runs on the supervisor thread, so the list is
                                 // guarded.
                                 std::lock_guard lock(mutex);
                                 restarts.push_back(info);
                               });
  const auto report = thread.wait_first_report(std::chrono::milliseconds(50));
  EXPECT_FALSE(log_first_report(report).has_value());
  // The wait was 50 ms, and the failure line quotes that limit.
  EXPECT_EQ(logger.count("Failed to start audio engine: the audio device did not open within 50 ms"), 1u);
  backend->hold_opens(false);
  // Polls for up to 500 × 10 ms, five seconds, for the late open to be announced.
  for (int i = 0; i < 500; ++i) {
    {
      std::lock_guard lock(mutex);
      if (!restarts.empty()) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::lock_guard lock(mutex);
  ASSERT_EQ(restarts.size(), 1u);
  EXPECT_EQ(restarts[0].sample_rate, 48000u);
  // The late first open is announced as a restart, not as a start.
  EXPECT_EQ(logger.count("Audio engine restarted at 48000 Hz (device: None)"), 1u);
}

}  // namespace
}  // namespace quiravo::audio_output
