// The whole audio callback allocates, frees and locks nothing beyond the voice
// manager's lock: 10,000 blocks with 32 sounding voices, every effect stage
// on, recorder and master taps installed, and a command thread changing
// effect parameters and stream gains under the effects lock meanwhile.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "audio_output/audio_engine.h"
#include "common/denormals.h"
#include "support/alloc_counter.h"
#include "support/lock_counter.h"
#include "support/scratch.h"
#include "voice_manager/voice_fixtures.h"

namespace quiravo::audio_output {
namespace {

using namespace voice_manager::fixtures;

// What the render thread asked of the heap and of locks, over counted blocks.
struct RenderCounts {
  std::size_t allocations = 0, frees = 0, locks = 0, blocks = 0;

  void render(std::vector<float>& out, CallbackState& state) {
    test_support::CountLocks lock_counter;
    test_support::CountAllocations alloc_counter;
    audio_data_callback(out, 2, state);
    allocations += alloc_counter.counts().allocations;
    frees += alloc_counter.counts().frees;
    locks += lock_counter.locks();
    ++blocks;
  }
};

TEST(AudioDataCallback, AllocatesFreesAndLocksNothingButTheVoiceLock) {
  enable_flush_to_zero();
  constexpr std::size_t kFrames = 256;
  constexpr std::size_t kBlocks = 10000;
  CallbackState state(voice_manager::new_voice_manager(), FxShared::create(), new_tap_channel(), 48000, kFrames);
  {
    auto vm = state.voices->write();
    auto loop = looping_stereo(220.0, 6000, 300);
    for (int i = 0; i < 32; ++i) place(*vm, shaped_voice(loop, i));
    ASSERT_EQ(vm->active_voice_count(), 32u);
  }
  std::vector<voice_manager::StemReceiver> receivers;
  {
    auto vm = state.voices->write();
    vm->recorder_tap.emplace();
    for (std::size_t k = 0; k < 3; ++k) {
      auto [tap, rx] = voice_manager::stem_channel(4096);
      (*vm->recorder_tap)[k] = tap;
      receivers.push_back(std::move(rx));
    }
  }
  auto [master, master_rx] = voice_manager::stem_channel(4096);
  ASSERT_TRUE(state.tap_channel->try_push(std::optional<StemTap>(master)));
  {
    auto host = state.fx.lock();
    for (std::size_t s = 0; s < fx::kStageCount; ++s) fx::chain::fx_set_bypass(host->effects, s, false);
    fx::chain::FxRetired retired;
    fx::chain::fx_set_param(host->effects, "delay", "dry_wet", 0.3f, retired);
    fx::chain::fx_set_param(host->effects, "chorus", "dry_wet", 0.3f, retired);
  }

  std::atomic<bool> done{false};
  std::thread commands([&] {
    int n = 0;
    while (!done.load()) {
      {
        auto host = state.fx.lock();
        fx::chain::FxRetired retired;
        fx::chain::fx_set_param(host->effects, "gain", "out_0", static_cast<float>(n % 7) - 3.0f, retired);
        fx::chain::fx_set_param(host->effects, "delay", "feedback", static_cast<float>(n % 10) / 10.0f, retired);
        host->stream_gain_db[n % 4] = static_cast<float>(n % 5) - 2.0f;
        host->wake();
      }
      ++n;
      std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
  });
  // The stem writers drain as they would.
  std::thread writers([&] {
    while (!done.load()) {
      for (auto& rx : receivers) while (rx.try_receive()) {}
      while (master_rx.try_receive()) {}
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
  });

  std::vector<float> out(2 * kFrames);
  RenderCounts counts;
  float loudest = 0.0f;
  for (std::size_t b = 0; b < kBlocks; ++b) {
    counts.render(out, state);
    for (float x : out) loudest = std::max(loudest, std::fabs(x));
  }
  done.store(true);
  commands.join();
  writers.join();

  EXPECT_EQ(counts.allocations, 0u);
  EXPECT_EQ(counts.frees, 0u);
  EXPECT_EQ(counts.locks, 2 * kBlocks) << "one voice-manager lock and its unlock per block and nothing else";
  EXPECT_GT(loudest, 0.01f) << "the voices were heard";
  EXPECT_TRUE(state.master_tap.has_value());
}

// The chains going idle after three quiet seconds and waking for the next
// note are noted for the log, not logged, on the render thread: with a logger
// taking every level, the callback still allocates and locks nothing more.
TEST(AudioDataCallback, IdlingAndWakingWriteNoLineOnTheRenderThread) {
  enable_flush_to_zero();
  constexpr std::size_t kFrames = 256;
  log_render_notes();  // what the test before noted
  quiravo::testing::RecordingLogger logger(log::Level::Trace);
  CallbackState state(voice_manager::new_voice_manager(), FxShared::create(), new_tap_channel(), 48000, kFrames);
  std::vector<float> out(2 * kFrames);
  RenderCounts counts;
  const auto render = [&](std::size_t count) {
    for (std::size_t b = 0; b < count; ++b) counts.render(out, state);
  };
  render(4 * 48000 / kFrames);
  ASSERT_TRUE(state.fx.lock()->idle);
  {
    auto vm = state.voices->write();
    place(*vm, shaped_voice(looping_stereo(220.0, 6000, 300), 0));
  }
  render(10);
  EXPECT_FALSE(state.fx.lock()->idle);

  EXPECT_EQ(counts.allocations, 0u);
  EXPECT_EQ(counts.frees, 0u);
  EXPECT_EQ(counts.locks, 2 * counts.blocks) << "one voice-manager lock and its unlock per block and nothing else";
  EXPECT_EQ(logger.count("[fx] master chain"), 0u);
  log_render_notes();
  EXPECT_EQ(logger.count("[fx] master chain idle after"), 1u);
  EXPECT_EQ(logger.count("[fx] master chain active again"), 1u);
}

}  // namespace
}  // namespace quiravo::audio_output
