// Opening the output stream on the scripted audio layer: the device chosen
// for each preference, the rate and buffer size for each set of ranges, the
// failures, and the effects host re-timed (or left alone on a failure).
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "audio_output/output_stream.h"
#include "platform/audio_fake.h"
#include "support/scratch.h"

namespace quiravo::audio_output {
namespace {

using platform::AudioConfigRange;
using platform::AudioCurrentConfig;
using platform::FakeAudioBackend;
using platform::FakeAudioDevice;
using platform::FakeAudioScript;

// This restores both global preferences when the scope ends, so a device name or buffer size set
// by one test does not carry into the next.
struct PreferenceReset {
  ~PreferenceReset() {
    output_device_preference.set(std::nullopt);
    buffer_size_preference.store(256);
  }
};

// Each open gets a fresh tap channel, voice manager, effects host and supervisor signal.
OpenHandles handles() {
  return OpenHandles{new_tap_channel(), voice_manager::new_voice_manager(), FxShared::create(),
                     std::make_shared<SupervisorSignal>()};
}

// The device gets the given ranges and a readable current config of current_rate and 2 channels.
FakeAudioDevice device(std::string name, std::vector<AudioConfigRange> ranges, std::uint32_t current_rate) {
  return FakeAudioDevice{std::move(name), std::move(ranges), AudioCurrentConfig{current_rate, 2, true, std::nullopt}};
}

TEST(OpenOutputStream, VanishedSavedDeviceFallsBackToTheDefault) {
  PreferenceReset reset;
  quiravo::testing::RecordingLogger logger;
  FakeAudioBackend backend(FakeAudioScript{{device("Speakers", {{44100, 48000, 2}}, 48000)}, "Speakers"});
  // The saved preference names a device the script does not list.
  output_device_preference.set("USB Interface");
  auto opened = open_output_stream(backend, handles());
  ASSERT_TRUE(opened.ok()) << opened.error().full_text();
  // Falling back leaves device_name empty rather than naming the default device.
  EXPECT_FALSE(opened->device_name.has_value());
  EXPECT_EQ(opened->sample_rate, 48000u);
  EXPECT_EQ(logger.count("Saved output device 'USB Interface' not found; using system default"), 1u);
  EXPECT_EQ(logger.count("Using audio device: Speakers"), 1u);
  // The preference survives the fallback, so once the device appears it is picked, as the open
  // below shows.
  EXPECT_EQ(output_device_preference.get(), std::optional<std::string>("USB Interface"));

  // Present, it is used and named.
  backend.edit([](FakeAudioScript& s) { s.devices.push_back(device("USB Interface", {{48000, 48000, 2}}, 48000)); });
  auto saved = open_output_stream(backend, handles());
  ASSERT_TRUE(saved.ok());
  EXPECT_EQ(saved->device_name, std::optional<std::string>("USB Interface"));
}

// The third value of each range is its channel count, as the channel test below relies on.
struct RateCase {
  std::vector<AudioConfigRange> ranges;
  std::optional<std::uint32_t> current;  // none: unreadable
  std::uint32_t preference;
  std::uint32_t rate;
  std::uint32_t frames;
  const char* line;
};

TEST(OpenOutputStream, RateAndBufferSize) {
  PreferenceReset reset;
  // Buffer sizes follow buffer_frames_for: 256 becomes 512 at 96000 and 1024 at 192000, and 1024
  // at 192000 stops at 4096. Rates at or below 44100 keep the preference unchanged.
  const RateCase cases[] = {
      {{{8000, 96000, 2}}, 32000, 256, 48000, 256, "Device default 32000 Hz unusable; fell back to 48000 Hz"},
      {{{96000, 96000, 2}}, 96000, 256, 96000, 512, "Following the device's current rate: 96000 Hz"},
      {{{192000, 192000, 2}}, 192000, 256, 192000, 1024, "Following the device's current rate: 192000 Hz"},
      {{{192000, 192000, 2}}, 192000, 1024, 192000, 4096, "Following the device's current rate: 192000 Hz"},
      {{{22050, 32000, 2}}, std::nullopt, 256, 32000, 256, "Device reported no default config; fell back to 32000 Hz"},
      // One range per listed rate, highest first: the fallback takes the highest.
      {{{32000, 32000, 2}, {22050, 22050, 2}}, 22050, 128, 32000, 128,
       "Device default 22050 Hz unusable; fell back to 32000 Hz"},
      {{{44100, 44100, 1}, {48000, 48000, 2}}, 44100, 64, 44100, 64, "Following the device's current rate: 44100 Hz"},
  };
  for (const RateCase& c : cases) {
    SCOPED_TRACE(c.line);
    quiravo::testing::RecordingLogger logger;
    // The device starts with no current config, and one is filled in only when the case gives one,
    // so a nullopt case takes the "no default config" path.
    FakeAudioDevice d{"Out", c.ranges, std::nullopt};
    if (c.current) d.current = AudioCurrentConfig{*c.current, 2, true, std::nullopt};
    FakeAudioBackend backend(FakeAudioScript{{d}, "Out"});
    buffer_size_preference.store(c.preference);
    auto opened = open_output_stream(backend, handles());
    ASSERT_TRUE(opened.ok()) << opened.error().full_text();
    EXPECT_EQ(opened->sample_rate, c.rate);
    // The rate and buffer size are checked on the stream actually built, not only on the returned
    // value.
    EXPECT_EQ(backend.last_stream()->config().buffer_frames, c.frames);
    EXPECT_EQ(backend.last_stream()->config().rate, c.rate);
    EXPECT_EQ(logger.count(c.line), 1u);
  }
}

TEST(OpenOutputStream, ChannelsAreAtMostTwo) {
  // A 64-channel range opens with 2 channels, and a device whose current config is mono opens with
  // 1.
  FakeAudioBackend wide(FakeAudioScript{{device("Wide", {{48000, 48000, 64}}, 48000)}, "Wide"});
  ASSERT_TRUE(open_output_stream(wide, handles()).ok());
  EXPECT_EQ(wide.last_stream()->config().channels, 2);
  FakeAudioDevice mono = device("Mono", {{48000, 48000, 1}}, 48000);
  mono.current->channels = 1;
  FakeAudioBackend narrow(FakeAudioScript{{mono}, "Mono"});
  ASSERT_TRUE(open_output_stream(narrow, handles()).ok());
  EXPECT_EQ(narrow.last_stream()->config().channels, 1);
}

TEST(OpenOutputStream, FailuresAndTheEffectsHost) {
  PreferenceReset reset;
  {
    // No ranges: the host is not re-timed.
    FakeAudioBackend backend(FakeAudioScript{{FakeAudioDevice{"Empty", {}, std::nullopt}}, "Empty"});
    auto h = handles();
    // The value 77 marks the host, so it staying unchanged shows that a device without ranges
    // fails before the host is re-timed.
    h.fx.lock()->quiet_frames = 77;
    auto opened = open_output_stream(backend, h);
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error().message, "No supported audio configurations found");
    EXPECT_EQ(h.fx.lock()->quiet_frames, 77u);
    EXPECT_EQ(backend.streams_built(), 0u);
  }
  {
    // An empty script has no devices and no default device.
    FakeAudioBackend backend(FakeAudioScript{});
    auto opened = open_output_stream(backend, handles());
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error().message, "No default output device available");
  }
  {
    // A build failure after the re-time leaves the host at the tried rate.
    FakeAudioBackend backend(FakeAudioScript{{device("Hi", {{96000, 96000, 2}}, 96000)}, "Hi"});
    backend.edit([](FakeAudioScript& s) { s.build_error = "unsupported stream configuration"; });
    auto h = handles();
    auto opened = open_output_stream(backend, h);
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error().message, "unsupported stream configuration");
    // The host already holds 96000 because the re-time comes before the build that fails.
    EXPECT_EQ(h.fx.lock()->sample_rate, 96000.0f);
  }
}

TEST(OpenOutputStream, StreamRendersAndErrorsWakeTheSupervisor) {
  // The current rate of 44100 lies outside the only range, so the open uses 48000.
  FakeAudioBackend backend(FakeAudioScript{{device("Out", {{48000, 48000, 2}}, 44100)}, "Out"});
  auto h = handles();
  h.fx.lock()->idle = true;
  auto opened = open_output_stream(backend, h);
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ(opened->sample_rate, 48000u);
  EXPECT_FALSE(h.fx.lock()->idle) << "opening wakes the chains";
  const std::uint64_t before = audio_callback_count.load();
  // One pull runs one callback and gives 256 frames × 2 channels = 512 samples.
  EXPECT_EQ(backend.last_stream()->pull().size(), 512u);
  EXPECT_EQ(audio_callback_count.load(), before + 1);
  // Two errors leave one pending wake-up.
  backend.last_stream()->raise_error("device gone");
  backend.last_stream()->raise_error("device gone");
  // Raises coalesce into a single pending wake-up, so the second take finds nothing.
  EXPECT_TRUE(h.signal->take());
  EXPECT_FALSE(h.signal->take());
  opened->stream.reset();
  // After the stream handle is reset, a pull returns nothing and runs no callback.
  EXPECT_TRUE(backend.last_stream()->pull().empty()) << "a dropped stream no longer calls back";
}

// The supervisor sleeps until a raise: one from another thread ends its wait,
// and one already taken does not end the next wait early.
TEST(SupervisorSignal, ARaiseWakesTheWaiterAndATakenOneIsNotSeenAgain) {
  SupervisorSignal signal;
  std::thread raiser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    signal.raise();
  });
  // The one-minute bound is never reached, because the raise after about 20 ms ends the wait with
  // true.
  EXPECT_TRUE(signal.wait_for(std::chrono::minutes(1)));
  raiser.join();

  signal.raise();
  // This raise is consumed here, so the wait below must run its full 30 ms and return false.
  EXPECT_TRUE(signal.take());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(signal.wait_for(std::chrono::milliseconds(30)));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
}

TEST(BufferFramesFor, ScalesWithTheRate) {
  // 44100 is the base rate. Doubling the rate doubles the frames, 176400 quadruples 1024 to 4096,
  // and 384000 is held at 4096.
  EXPECT_EQ(buffer_frames_for(256, 44100), 256u);
  EXPECT_EQ(buffer_frames_for(256, 88200), 512u);
  EXPECT_EQ(buffer_frames_for(1024, 176400), 4096u);
  EXPECT_EQ(buffer_frames_for(1024, 384000), 4096u);
}

}  // namespace
}  // namespace quiravo::audio_output
