// The audio layers: the null output (one device, blocks at real-time pace on
// absolute deadlines, skipping ahead instead of rushing after a late block,
// silent once dropped) and RtAudio playing to the system's default output
// (skipped on a machine without one).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/audio_backend.h"
#include "platform/audio_rtaudio.h"
#include "support/eventually.h"

namespace quiravo::platform {
namespace {

using Clock = std::chrono::steady_clock;

TEST(NullOutput, OneStereoDeviceAt48k) {
  auto backend = make_null_audio_backend();
  EXPECT_EQ(*backend->output_device_names(), std::vector<std::string>{kNullOutputName});
  EXPECT_EQ(backend->default_output_device(), std::optional<std::string>(kNullOutputName));
  const auto ranges = backend->config_ranges(kNullOutputName);
  ASSERT_TRUE(ranges.ok());
  ASSERT_EQ(ranges->size(), 1u);
  EXPECT_EQ((*ranges)[0].min_rate, 48000u);
  EXPECT_EQ((*ranges)[0].channels, 2u);
  EXPECT_EQ(backend->current_config(kNullOutputName)->rate, 48000u);
  EXPECT_FALSE(backend->config_ranges("Speakers").ok());
  EXPECT_FALSE(backend->build_stream("Speakers", {}, [](std::span<float>, std::size_t) {}, nullptr).ok());
  EXPECT_FALSE(backend->build_stream(kNullOutputName, {2, 48000, 0}, [](std::span<float>, std::size_t) {}, nullptr).ok());
}

TEST(NullOutput, PullsBlocksAtRealTimePaceAndSkipsAheadWhenLate) {
  auto backend = make_null_audio_backend();
  std::mutex mutex;
  std::vector<Clock::time_point> calls;
  std::atomic<int> count{0};
  auto stream = backend->build_stream(
      kNullOutputName, {2, 48000, 480},  // 10 ms blocks
      [&](std::span<float> samples, std::size_t channels) {
        EXPECT_EQ(channels, 2u);
        EXPECT_EQ(samples.size(), 960u);
        {
          std::lock_guard lock(mutex);
          calls.push_back(Clock::now());
        }
        // One block takes 100 ms: ten deadlines pass meanwhile.
        if (count.fetch_add(1) == 5) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      },
      nullptr);
  ASSERT_TRUE(stream.ok());
  const auto started = Clock::now();
  ASSERT_TRUE((*stream)->start().ok());
  // Four blocks past the slow one, however long a busy machine takes to run them.
  ASSERT_TRUE(quiravo::testing::eventually([&] { return count.load() >= 10; }, std::chrono::seconds(30)));
  stream->reset();
  const auto ran = Clock::now() - started;
  const int after_drop = count.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(count.load(), after_drop) << "no block once the stream is dropped";

  std::lock_guard lock(mutex);
  // A block per 10 ms of the run, less the nine or ten deadlines the slow block
  // let pass (the run takes at least 180 ms); more would mean no pacing (or a
  // rush through the missed deadlines).
  EXPECT_LE(calls.size(), static_cast<std::size_t>(ran / std::chrono::milliseconds(10)) - 7);
  ASSERT_GE(calls.size(), 10u);
  // After the slow block the next ones keep their distance: no burst of the ten missed.
  int quick = 0;
  for (std::size_t i = 7; i < 10; ++i) quick += calls[i] - calls[i - 1] < std::chrono::milliseconds(3);
  EXPECT_LE(quick, 1);
}

TEST(RtAudioOutput, PlaysToTheDefaultDevice) {
  auto backend = make_rtaudio_backend();
  const std::optional<std::string> device = backend->default_output_device();
  if (!device) GTEST_SKIP() << "no PulseAudio, PipeWire or ALSA output device here";
  const auto current = backend->current_config(*device);
  ASSERT_TRUE(current.ok()) << current.error().message;
  std::atomic<int> blocks{0};
  auto stream = backend->build_stream(
      *device, {2, current->rate, 256},
      [&](std::span<float> samples, std::size_t) {
        for (float& v : samples) v = 0.0f;
        blocks.fetch_add(1);
      },
      [](const std::string&) {});
  ASSERT_TRUE(stream.ok()) << stream.error().message;
  ASSERT_TRUE((*stream)->start().ok());
  quiravo::testing::eventually([&] { return blocks.load() >= 4; });
  EXPECT_GE(blocks.load(), 4) << "the device asks for blocks";
  EXPECT_GT((*stream)->buffer_frames(), 0u);
}

}  // namespace
}  // namespace quiravo::platform
