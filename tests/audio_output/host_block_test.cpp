// The per-block host: where each stream's gain applies for every kind of
// routing (seen through the chains' input meters and the recorded stems), the
// stream gain ramp across block boundaries, idling and waking, non-finite
// samples, device channel layouts, stem drop reports, the quit fade and the
// start-up fade-in, and the whole callback over a real voice manager.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <optional>
#include <vector>

#include "audio_output/audio_engine.h"
#include "host_fixture.h"
#include "quiravo-fx/src/dc_blocker.h"
#include "support/scratch.h"
#include "voice_manager/stem_tap.h"

namespace quiravo::audio_output {
namespace {

using testing::make_state;
using testing::peak;
using testing::run_effects;
using testing::stereo_sine;
using voice_manager::StemFrameMessage;
using voice_manager::StemReceiver;

constexpr float kMinus6 = 0.50118723f;  // 10^(-6/20)
constexpr float kMinus4 = 0.63095734f;  // 10^(-4/20)

// Receives every frame of a stem; drop reports become silent frames.
std::vector<float> drain(StemReceiver& receiver) {
  std::vector<float> frames;
  while (auto m = receiver.try_receive()) {
    if (m->kind == StemFrameMessage::Kind::Frame) {
      frames.push_back(m->left);
      frames.push_back(m->right);
    } else {
      frames.insert(frames.end(), 2 * m->dropped, 0.0f);
    }
  }
  return frames;
}

struct RoutingCase {
  std::array<std::uint8_t, 4> routes;
  float chain_input;        // stage 0's input peak for a 0.5 sine on stream 0
  float master_over_chain;  // master section's input peak over the chain's output peak
  float main_stem_over_chain;  // the "main" stem's peak over the chain's output peak (lone stream)
  float main_stem_dry;         // or, when stream 0 is recorded dry, its peak
};

TEST(HostBlock, StreamGainsApplyWhereTheRoutesSay) {
  const RoutingCase cases[] = {
      // Main alone through the chain: unity into the chain, its gain after it.
      {{1, 2, 2, 2}, 0.5f, kMinus6, kMinus6, 0.0f},
      // Nothing else feeds the master section: the gain comes after it.
      {{1, 0, 0, 0}, 0.5f, 1.0f, 1.0f, 0.0f},
      // Two chain streams: each gets its gain before the sum, recorded dry.
      {{1, 1, 2, 2}, 0.5f * kMinus6, 1.0f, 0.0f, 0.5f * kMinus6},
      // Main straight into the master section.
      {{2, 1, 2, 2}, 0.0f, 0.0f, 0.0f, 0.5f * kMinus6},
  };
  for (const RoutingCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << int(c.routes[0]) << int(c.routes[1]) << int(c.routes[2]) << int(c.routes[3]));
    auto state = make_state(2048);
    {
      auto host = state.fx.lock();
      host->routes = c.routes;
      // Only the first stage of each chain runs: their input meters show what the chains receive.
      for (std::size_t s = 0; s < fx::kStageCount; ++s) {
        fx::chain::fx_set_bypass(host->effects, s, s != 0 && s != fx::chain::kEqParametric);
      }
    }
    auto [main_tap, main_rx] = voice_manager::stem_channel(8192);
    state.stem_taps[0] = main_tap;
    run_effects(state, {stereo_sine(1000.0, 0.5f, 2048)}, 2048);
    const std::vector<float> main_stem = drain(main_rx);
    ASSERT_EQ(main_stem.size(), 4096u);

    auto host = state.fx.lock();
    const auto& stages = host->effects.stages;
    const float chain_in = stages[0].peak_meter[0];
    const float chain_out = stages[0].peak_meter[1];
    const float master_in = stages[fx::chain::kEqParametric].peak_meter[0];
    // The streams' high-pass overshoots a little as the sine starts.
    EXPECT_NEAR(chain_in, c.chain_input, 0.03f * 0.5f);
    if (c.chain_input > 0.0f) {
      ASSERT_GT(chain_out, 0.1f);
      EXPECT_NEAR(master_in / chain_out, c.master_over_chain, 1e-4f);
    } else {
      EXPECT_NEAR(master_in, 0.5f * kMinus6, 0.01f);
    }
    if (c.main_stem_over_chain > 0.0f) {
      EXPECT_NEAR(peak(main_stem) / chain_out, c.main_stem_over_chain, 1e-4f);
    } else {
      EXPECT_NEAR(peak(main_stem), c.main_stem_dry, 0.03f * 0.5f);
    }
  }
}

TEST(HostBlock, FreshHostDefaults) {
  FxShared fx = FxShared::create();
  auto host = fx.lock();
  EXPECT_EQ(host->routes, (std::array<std::uint8_t, 4>{1, 2, 2, 2}));
  const float expected[] = {kMinus6, kMinus4, kMinus6, 1.0f};
  for (std::size_t i = 0; i < 4; ++i) EXPECT_NEAR(stream_target_gain(*host, i), expected[i], 1e-6f);
}

TEST(HostBlock, GainRampIsLinearAndEndsExactlyOnTheTarget) {
  auto state = make_state(256);
  testing::bypass_all(state.fx);
  {
    auto host = state.fx.lock();
    host->stream_trim_db[1] = 0.0f;  // stream 1 at 0 dB: its first block snaps to 1.0
  }
  auto [tap, rx] = voice_manager::stem_channel(8192);
  fx::dc_blocker::DcBlocker reference(20.0);
  fx::dc_blocker::dc_blocker_set_sample_rate(reference, 48000.0f);

  std::vector<float> dry;
  std::vector<float> recorded;
  for (std::size_t b = 0; b < 5; ++b) {
    if (b == 1) state.fx.lock()->stream_gain_db[1] = -6.0f;
    std::vector<float> block = stereo_sine(440.0, 0.5f, 256, 256 * b);
    state.stem_taps[1] = tap;
    run_effects(state, {{}, block}, 256);
    fx::dc_blocker::dc_blocker_process(reference, block);
    dry.insert(dry.end(), block.begin(), block.end());
    const auto stem = drain(rx);
    recorded.insert(recorded.end(), stem.begin(), stem.end());
  }
  ASSERT_EQ(recorded.size(), dry.size());
  // Block 0 is at unity; frame k of block 1 onwards is ramp frame k + 1.
  for (std::size_t j = 0; j < 256; ++j) EXPECT_EQ(recorded[2 * j], dry[2 * j]);
  float previous_gain = 1.0f;
  for (std::size_t k = 1; k <= 4 * 256; ++k) {
    const std::size_t j = 256 + k - 1;
    const float expected = k >= 720 ? kMinus6 : 1.0f + (kMinus6 - 1.0f) * static_cast<float>(k) / 720.0f;
    if (k >= 720) {
      // The target exactly, from the ramp's last frame on: never the target twice.
      EXPECT_EQ(recorded[2 * j], dry[2 * j] * kMinus6) << k;
      EXPECT_EQ(recorded[2 * j + 1], dry[2 * j + 1] * kMinus6) << k;
    } else if (std::fabs(dry[2 * j]) > 0.05f) {
      const float gain = recorded[2 * j] / dry[2 * j];
      EXPECT_NEAR(gain, expected, 2e-6f) << k;
      EXPECT_LE(gain, previous_gain + 1e-6f) << k;
      previous_gain = gain;
    }
  }
  EXPECT_EQ(state.fx.lock()->stream_ramps[1].steps_left, 0u);
}

TEST(HostBlock, IdlesAfterThreeQuietSecondsAndWakesOnOneSample) {
  log_render_notes();  // what earlier tests' blocks noted
  quiravo::testing::RecordingLogger logger(log::Level::Debug);
  auto state = make_state(480);
  const std::size_t lines_before = logger.records().size();
  const std::size_t blocks = 3 * 48000 / 480;
  for (std::size_t b = 0; b < blocks + 50; ++b) run_effects(state, {}, 480);
  EXPECT_TRUE(state.fx.lock()->idle);
  // The render thread writes no line itself; another thread writes its notes.
  EXPECT_EQ(logger.records().size(), lines_before);
  log_render_notes();
  EXPECT_EQ(logger.count("[fx] master chain idle after 3.0 s quiet"), 1u);
  EXPECT_EQ(logger.count("[fx] master chain idle"), 1u);

  // Idle chains do not run: their meters stay put.
  state.fx.lock()->effects.stages[0].peak_meter = {0.0f, 0.0f};
  std::vector<float> one(2 * 480, 0.0f);
  one[200] = 0.25f;
  run_effects(state, {one}, 480);
  auto host = state.fx.lock();
  EXPECT_FALSE(host->idle);
  EXPECT_EQ(host->quiet_frames, 0u);
  EXPECT_GT(host->effects.stages[0].peak_meter[0], 0.0f) << "the chain ran in the waking block";
  EXPECT_EQ(logger.count("[fx] master chain active again"), 0u);
  log_render_notes();
  log_render_notes();
  EXPECT_EQ(logger.count("[fx] master chain active again"), 1u);
  EXPECT_EQ(logger.count("[fx] master chain idle"), 1u);
}

TEST(HostBlock, RouteZeroStreamsPlayWhileTheChainsSleep) {
  auto state = make_state(480);
  for (std::size_t b = 0; b < 320; ++b) run_effects(state, {}, 480);
  ASSERT_TRUE(state.fx.lock()->idle);
  state.fx.lock()->routes = {1, 2, 2, 0};
  const auto out = run_effects(state, {{}, {}, {}, stereo_sine(1000.0, 0.4f, 480)}, 480);
  EXPECT_TRUE(state.fx.lock()->idle);
  EXPECT_GT(peak(out), 0.3f);
}

TEST(HostBlock, NonFiniteSamplesNeverReachTheDeviceOrTheTap) {
  auto state = make_state(256);
  testing::bypass_all(state.fx);
  auto [tap, rx] = voice_manager::stem_channel(8192);
  state.master_tap = tap;
  // The master bus turns NaN where the volume does.
  state.buffers.reserve_frames(256);
  state.buffers.volume_ramp[10] = std::nanf("");
  const auto out = run_effects(state, {stereo_sine(1000.0, 0.5f, 256)}, 256);
  state.buffers.volume_ramp[10] = 1.0f;
  const auto stem = drain(rx);
  ASSERT_EQ(stem.size(), 512u);
  // The sine stands near its crest there (0.48); the NaN leaves as silence,
  // not as the output high-pass's small answer to it.
  for (std::size_t k : {20u, 21u}) {
    EXPECT_EQ(out[k], 0.0f);
    EXPECT_EQ(stem[k], out[k]) << "the master tap hears the device's samples";
  }
  for (float x : out) ASSERT_TRUE(std::isfinite(x));
  EXPECT_GT(std::fabs(out[2 * 30]) + std::fabs(out[2 * 31]), 0.0f) << "the high-pass was not poisoned";

  // A NaN from a voice is silenced before the stream's high-pass, so the next
  // block plays instead of staying silent until 0.3 s of exact zeros.
  auto with_nan = stereo_sine(1000.0, 0.5f, 256, 256);
  with_nan[40] = std::nanf("");
  run_effects(state, {with_nan}, 256);
  const auto after = run_effects(state, {stereo_sine(1000.0, 0.5f, 256, 512)}, 256);
  EXPECT_GT(peak(after), 0.1f);
}

TEST(HostBlock, DeviceChannelLayouts) {
  for (std::size_t channels : {1u, 2u, 6u}) {
    SCOPED_TRACE(channels);
    auto state = make_state(256);
    testing::bypass_all(state.fx);
    // Left twice the right, straight to the output.
    state.fx.lock()->routes = {0, 0, 0, 0};
    state.fx.lock()->stream_trim_db[0] = 0.0f;
    const auto stereo = run_effects(state, {stereo_sine(1000.0, 0.4f, 256, 0, 0.5f)}, 256, 2);
    auto again = make_state(256);
    testing::bypass_all(again.fx);
    again.fx.lock()->routes = {0, 0, 0, 0};
    again.fx.lock()->stream_trim_db[0] = 0.0f;
    const auto out = run_effects(again, {stereo_sine(1000.0, 0.4f, 256, 0, 0.5f)}, 256, channels);
    ASSERT_EQ(out.size(), 256 * channels);
    for (std::size_t j = 0; j < 256; ++j) {
      const float l = stereo[2 * j];
      const float r = stereo[2 * j + 1];
      if (channels == 1) {
        EXPECT_EQ(out[j], (l + r) * 0.5f);
      } else {
        EXPECT_EQ(out[j * channels], l);
        EXPECT_EQ(out[j * channels + 1], r);
        for (std::size_t ch = 2; ch < channels; ++ch) EXPECT_EQ(out[j * channels + ch], 0.0f);
      }
    }
    EXPECT_GT(peak(stereo), 0.3f);
  }
}

TEST(HostBlock, FullStemGivesOneDropReportBeforeTheNextFrame) {
  auto state = make_state(128);
  auto [tap, rx] = voice_manager::stem_channel(128);
  state.master_tap = tap;
  run_effects(state, {}, 128);   // fills the ring
  run_effects(state, {}, 100);   // every frame is lost
  EXPECT_EQ(tap.total_dropped(), 100u);
  EXPECT_EQ(tap.pending_dropped(), 100u);
  std::size_t frames = 0;
  while (auto m = rx.try_receive()) {
    ASSERT_EQ(m->kind, StemFrameMessage::Kind::Frame);
    ++frames;
  }
  EXPECT_EQ(frames, 128u);
  run_effects(state, {}, 2);
  auto report = rx.try_receive();
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(report->kind, StemFrameMessage::Kind::Dropped);
  EXPECT_EQ(report->dropped, 100u);
  EXPECT_EQ(rx.try_receive()->kind, StemFrameMessage::Kind::Frame);
  EXPECT_EQ(rx.try_receive()->kind, StemFrameMessage::Kind::Frame);
  EXPECT_FALSE(rx.try_receive().has_value());
  EXPECT_EQ(tap.pending_dropped(), 0u);
  EXPECT_EQ(tap.total_dropped(), 100u);
}

TEST(HostBlock, GoneWriterCountsEveryFrameAsLost) {
  auto state = make_state(64);
  std::optional<StemTap> tap;
  {
    auto channel = voice_manager::stem_channel(1024);
    tap = channel.first;
  }  // the receiver is dropped here
  state.master_tap = *tap;
  run_effects(state, {}, 64);
  EXPECT_EQ(tap->total_dropped(), 64u);
}

struct QuitFlagsReset {
  ~QuitFlagsReset() {
    quit_fade_requested.store(false);
    quit_fade_done.store(false);
  }
};

TEST(HostBlock, QuitFadeIsSilentAfterFiveMilliseconds) {
  QuitFlagsReset reset;
  auto state = make_state(256);
  testing::bypass_all(state.fx);
  run_effects(state, {stereo_sine(1000.0, 0.5f, 256)}, 256);
  quit_fade_requested.store(true);
  const auto out = run_effects(state, {stereo_sine(1000.0, 0.5f, 256, 256)}, 256);
  EXPECT_GT(peak(std::vector<float>(out.begin(), out.begin() + 2 * 100)), 0.1f);
  for (std::size_t j = 240; j < 256; ++j) EXPECT_LE(std::fabs(out[2 * j]), 1e-6f) << j;
  const auto next = run_effects(state, {stereo_sine(1000.0, 0.5f, 256, 512)}, 256);
  const auto last = run_effects(state, {stereo_sine(1000.0, 0.5f, 256, 768)}, 256);
  EXPECT_TRUE(quit_fade_done.load());
  EXPECT_EQ(peak(last), 0.0f);
  EXPECT_LE(peak(next), 1e-6f);
}

TEST(QuitFadeGuard, WaitsForTheHostToFallSilent) {
  QuitFlagsReset reset;
  auto state = make_state(64);
  std::atomic<bool> stop{false};
  std::thread render([&] {
    std::vector<float> out(128);
    while (!stop.load()) {
      audio_data_callback(out, 2, state);
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
  });
  EXPECT_TRUE(quit_fade_guard());
  EXPECT_TRUE(quit_fade_requested.load());
  stop.store(true);
  render.join();
}

TEST(QuitFadeGuard, GivesUpAfterEightyMillisecondsWithoutBlocks) {
  QuitFlagsReset reset;
  quit_fade_done.store(true);  // a stale flag from before is cleared first
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(quit_fade_guard());
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(80));
  EXPECT_LT(waited, std::chrono::milliseconds(2000));
}

TEST(HostBlock, StreamStartsWithATenMillisecondFadeIn) {
  CallbackState state(voice_manager::new_voice_manager(), FxShared::create(), new_tap_channel(), 48000, 1024);
  auto faded_in = make_state(1024);  // the same stream with its fade-in done
  for (CallbackState* s : {&state, &faded_in}) {
    testing::bypass_all(s->fx);
    s->fx.lock()->routes = {0, 0, 0, 0};
  }
  const auto signal = stereo_sine(1000.0, 0.5f, 1024);
  const auto out = run_effects(state, {signal}, 1024);
  const auto full = run_effects(faded_in, {signal}, 1024);
  EXPECT_EQ(out[0], 0.0f);
  for (std::size_t j = 1; j < 1024; ++j) {
    const float gain = j < 480 ? static_cast<float>(j) / 480.0f : 1.0f;
    EXPECT_NEAR(out[2 * j], full[2 * j] * gain, 1e-6f) << j;
  }
  EXPECT_EQ(state.buffers.fade_gain, 1.0f);
}

TEST(AudioDataCallback, RendersTheVoiceManagerAndCountsBlocks) {
  auto state = make_state(256);
  const std::uint64_t before = audio_callback_count.load();
  std::vector<float> out(512, -1.0f);
  audio_data_callback(out, 2, state);
  audio_data_callback(out, 2, state);
  EXPECT_EQ(audio_callback_count.load(), before + 2);
  EXPECT_EQ(peak(out), 0.0f) << "an engine without voices is silent";
  EXPECT_EQ(active_voice_count.load(), 0u);
  // The stream buffers grew for a longer block and were never shortened.
  std::vector<float> longer(2048, -1.0f);
  audio_data_callback(longer, 2, state);
  EXPECT_GE(state.buffers.fx_bus.size(), 2048u);
  audio_data_callback(out, 2, state);
  EXPECT_GE(state.buffers.fx_bus.size(), 2048u);
  EXPECT_EQ(peak(longer), 0.0f);
}

TEST(AudioDataCallback, MasterTapArrivesThroughTheChannelAndLastMessageWins) {
  auto state = make_state(64);
  auto [first, first_rx] = voice_manager::stem_channel(1024);
  auto [second, second_rx] = voice_manager::stem_channel(1024);
  ASSERT_TRUE(state.tap_channel->try_push(std::optional<StemTap>(first)));
  ASSERT_TRUE(state.tap_channel->try_push(std::optional<StemTap>(second)));
  std::vector<float> out(128);
  audio_data_callback(out, 2, state);
  EXPECT_TRUE(drain(first_rx).empty());
  EXPECT_EQ(drain(second_rx).size(), 128u);
  ASSERT_TRUE(state.tap_channel->try_push(std::optional<StemTap>()));
  audio_data_callback(out, 2, state);
  EXPECT_TRUE(drain(second_rx).empty());
  EXPECT_FALSE(state.master_tap.has_value());
}

TEST(AudioDataCallback, RecorderTapsAreClonedForTheBlock) {
  auto state = make_state(64);
  auto [main, main_rx] = voice_manager::stem_channel(1024);
  {
    auto vm = state.voices->write();
    vm->recorder_tap.emplace();
    (*vm->recorder_tap)[0] = main;
  }
  std::vector<float> out(128);
  audio_data_callback(out, 2, state);
  EXPECT_EQ(drain(main_rx).size(), 128u);
  EXPECT_FALSE(state.stem_taps[0].has_value()) << "the block's clones are released";
  state.voices->write()->recorder_tap.reset();
  audio_data_callback(out, 2, state);
  EXPECT_TRUE(drain(main_rx).empty());
}

TEST(SoftClip, Curve) {
  EXPECT_EQ(soft_clip(0.5f), 0.5f);
  EXPECT_EQ(soft_clip(-0.89f), -0.89f);
  EXPECT_NEAR(soft_clip(0.99f), 0.89f + 0.1f * std::tanh(1.0f), 1e-6f);
  EXPECT_NEAR(soft_clip(-5.0f), -0.99f, 1e-3f);
  EXPECT_EQ(soft_clip(std::nanf("")), 0.0f);
  EXPECT_EQ(soft_clip(INFINITY), 0.0f);
  EXPECT_LE(soft_clip(1e30f), 1.0f);
}

}  // namespace
}  // namespace quiravo::audio_output
