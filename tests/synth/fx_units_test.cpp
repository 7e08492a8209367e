// The Freeverb channel: filter lengths for rates and spreads, the impulse
// response's first echo, decay feedbacks and the tiny-value flush.
#include "synth/fx_units.h"

#include <gtest/gtest.h>

#include <cmath>

namespace quiravo::synth {
namespace {

// At 44.1 kHz with no spread, each comb and allpass length equals its tuning table entry.
TEST(Freeverb, LengthsFollowRateAndSpread) {
  const FreeverbChannel at44 = freeverb_channel_new(0, 44100.0f);
  for (std::size_t i = 0; i < FreeverbChannel::kCombs; ++i) EXPECT_EQ(at44.combs[i].buffer.size(), kFreeverbCombTunings[i]);
  for (std::size_t i = 0; i < FreeverbChannel::kAllpasses; ++i) {
    EXPECT_EQ(at44.allpasses[i].buffer.size(), kFreeverbAllpassTunings[i]);
  }
  const FreeverbChannel at48 = freeverb_channel_new(23, 48000.0f);
  // With spread 23 at 48 kHz: (1116 + 23) × 48000 / 44100 = 1239.73, truncated to 1239.
  EXPECT_EQ(at48.combs[0].buffer.size(), 1239u);
  EXPECT_EQ(at48.allpasses[3].buffer.size(), 269u);  // floor(48000/44100 * 248)
  EXPECT_FLOAT_EQ(at48.damping, 0.4f);
  // damp2 is 1 − damping: 1 − 0.4 = 0.6.
  EXPECT_FLOAT_EQ(at48.combs[0].damp2, 0.6f);
  EXPECT_FLOAT_EQ(at48.allpasses[0].feedback, 0.5f);
}

TEST(Freeverb, ImpulseFirstEchoArrivesWithTheShortestComb) {
  FreeverbChannel channel = freeverb_channel_new(0, 44100.0f);
  // The output stays exactly 0 until the shortest comb (1116 samples) has cycled once; the next
  // tick gives the first echo.
  for (int tick = 0; tick < 1116; ++tick) {
    ASSERT_EQ(freeverb_channel_tick(channel, tick == 0 ? 1.0f : 0.0f), 0.0f) << tick;
  }
  EXPECT_FLOAT_EQ(freeverb_channel_tick(channel, 0.0f), 0.125f);
}

TEST(Freeverb, DecayFeedback) {
  EXPECT_NEAR(freeverb_comb_feedback(1617, 44100.0f, 4.5f), 0.9453f, 1e-4f);
  // Decay times of any length keep comb feedback at 0.98 or below.
  EXPECT_FLOAT_EQ(freeverb_comb_feedback(1, 44100.0f, 100.0f), 0.98f);  // never above 0.98
  FreeverbChannel channel = freeverb_channel_new(0, 44100.0f);
  EXPECT_NEAR(channel.combs[0].feedback, std::pow(10.0f, -1.5f * 1116.0f / 44100.0f), 1e-6f);
}

TEST(Freeverb, TinyRateGivesOneSampleFilters) {
  // At 30 Hz every comb has a length of 1. Its write position wraps on every tick and stays at 0,
  // and the output stays finite.
  FreeverbChannel channel = freeverb_channel_new(0, 30.0f);
  for (const FreeverbComb& comb : channel.combs) EXPECT_EQ(comb.buffer.size(), 1u);
  float last = 0.0f;
  for (int i = 0; i < 100; ++i) last = freeverb_channel_tick(channel, i == 0 ? 1.0f : 0.0f);
  EXPECT_TRUE(std::isfinite(last));
  for (const FreeverbComb& comb : channel.combs) EXPECT_EQ(comb.position, 0u);
}

TEST(Freeverb, SilenceFlushesToExactZeroAndClearKeepsPositions) {
  FreeverbChannel channel = freeverb_channel_new(0, 48000.0f);
  freeverb_set_decay(channel, 0.4f);
  freeverb_channel_tick(channel, 1.0f);
  float y = 1.0f;
  // Twenty seconds of silence after one impulse at a 0.4 s decay must end in an exactly zero
  // output.
  for (int i = 0; i < 48000 * 20; ++i) y = freeverb_channel_tick(channel, 0.0f);
  EXPECT_EQ(y, 0.0f);
  for (const FreeverbComb& comb : channel.combs) {
    // Values below 1e-25 in magnitude are flushed to 0 rather than left to decay as tiny values.
    for (float v : comb.buffer) ASSERT_TRUE(v == 0.0f || std::fabs(v) >= 1e-25f);
  }
  freeverb_channel_tick(channel, 0.7f);
  const std::uint64_t position = channel.combs[2].position;
  // Clearing empties the buffers but keeps each comb's write position.
  freeverb_clear(channel);
  EXPECT_EQ(channel.combs[2].position, position);
  // After the clear, 3000 ticks of zero input give exactly zero output: nothing of the 0.7 input
  // is left.
  for (int i = 0; i < 3000; ++i) ASSERT_EQ(freeverb_channel_tick(channel, 0.0f), 0.0f);
}

}  // namespace
}  // namespace quiravo::synth
