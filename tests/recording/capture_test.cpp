// Capture through the audio host: a 1 kHz sine rendered block by block while
// the take's writer is stalled for two seconds of audio. Every frame the host
// produced is in the file, in place: what the ring held is there sample for
// sample, what it could not hold is silence of the same length, reported in
// milliseconds.
#include <gtest/gtest.h>

#include <future>

#include "audio_output/host_fixture.h"
#include "recording/session_fixture.h"
#include "support/eventually.h"

namespace quiravo::recording {
namespace {

using namespace quiravo::recording::testing;
using quiravo::testing::read_file;

TEST_F(RecorderTest, AStalledWriterLosesNoTimingAndReportsItsGap) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  recorder.start_thread = [released](std::function<void()> body) -> Result<std::thread> {
    return std::thread([released, body = std::move(body)] {
      released.wait();
      body();
    });
  };
  ASSERT_TRUE(start_audio_recording(recorder, "Sine", false).ok());

  audio_output::CallbackState state(recorder.voices(), audio_output::FxShared::create(), recorder.control(), 48000,
                                    256);
  state.buffers.fade_gain = 1.0f;
  state.buffers.fade_in_pos = state.buffers.fade_in_len;
  audio_output::testing::bypass_all(state.fx);
  while (auto message = state.tap_channel->try_pop()) state.master_tap = std::move(*message);
  ASSERT_TRUE(state.master_tap.has_value());

  const auto channel = [&] {
    std::lock_guard lock(recorder.session_mutex);
    return recorder.session->pass->writers.at(0).channel;
  }();
  const auto ring_fill = [&] { return channel->ring.size(); };
  constexpr std::size_t kBlock = 256;
  constexpr std::size_t kStalledBlocks = 375;  // two seconds
  constexpr std::size_t kBlocks = kStalledBlocks + 188;
  std::vector<std::int32_t> produced_left;
  std::vector<std::int32_t> produced_right;
  for (std::size_t b = 0; b < kBlocks; ++b) {
    if (b == kStalledBlocks) {
      release.set_value();
      // The writer catches up before the next block, as it would at the
      // device's pace (a block every 5.3 ms).
      quiravo::testing::eventually([&] { return ring_fill() <= kBlock; });
    }
    if (b > kStalledBlocks) std::this_thread::sleep_for(std::chrono::microseconds(500));
    const auto sine = audio_output::testing::stereo_sine(1000.0, 0.5f, kBlock, b * kBlock);
    const auto out = audio_output::testing::run_effects(state, {sine}, kBlock);
    for (std::size_t j = 0; j < kBlock; ++j) {
      produced_left.push_back(sample_to_pcm24(out[2 * j]));
      produced_right.push_back(sample_to_pcm24(out[2 * j + 1]));
    }
  }
  const std::size_t capacity = stem_channel_capacity(48000);
  const std::size_t lost = kStalledBlocks * kBlock - capacity;
  const auto take = stop_audio_recording(recorder, StopArguments{});
  ASSERT_TRUE(take.ok()) << take.error().message;
  ASSERT_EQ(take.value().warnings.size(), 1u);
  EXPECT_EQ(take.value().warnings[0],
            "master: " + std::to_string(lost * 1000 / 48000) + " ms dropped (disk too slow), padded with silence");

  const WavFrames file = read_frames(dir / "Sine_master.wav");
  ASSERT_EQ(file.left.size(), produced_left.size()) << "every produced frame has its place";
  std::size_t mismatches = 0;
  for (std::size_t i = 0; i < file.left.size(); ++i) {
    const bool in_gap = i >= capacity && i < capacity + lost;
    const std::int32_t want_left = in_gap ? 0 : produced_left[i];
    const std::int32_t want_right = in_gap ? 0 : produced_right[i];
    if (file.left[i] != want_left || file.right[i] != want_right) ++mismatches;
  }
  EXPECT_EQ(mismatches, 0u);
  // The host's output is a continuous 1 kHz sine: 48 samples a period.
  std::size_t rising = 0;
  for (std::size_t i = capacity + lost + 1; i < file.left.size(); ++i) {
    if (file.left[i - 1] < 0 && file.left[i] >= 0) ++rising;
  }
  const double seconds = static_cast<double>(file.left.size() - capacity - lost) / 48000.0;
  EXPECT_NEAR(static_cast<double>(rising), 1000.0 * seconds, 2.0);
}

}  // namespace
}  // namespace quiravo::recording
