// Chorus: the mix ends, control clamps, the network's run rate per derez
// setting and rate, and the ring length's walk toward its target.
#include "quiravo-fx/src/chorus.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "fx_test_util.h"

namespace {

namespace ch = quiravo::fx::chorus;

// Counts network runs over `frames` single-frame blocks by watching the newest
// history entry change (a run always shifts in a new shaped value for noise).
int runs_over(ch::Chorus& c, std::size_t frames) {
  int runs = 0;
  const std::vector<float> noise = fx_test::stereo_noise(frames, 0.5, 4242);
  std::vector<float> block(2 * frames);
  std::copy(noise.begin(), noise.end(), block.begin());
  for (std::size_t i = 0; i < frames; ++i) {
    const double before = c.tick_counter;
    ch::chorus_process(c, std::span<float>(block).subspan(2 * i, 2));
    if (c.tick_counter < before) ++runs;
  }
  return runs;
}

TEST(Chorus, DryWetZeroGivesTheDryInputExactly) {
  ch::Chorus c(44100.0f);
  ch::chorus_set_param(c, "dry_wet", 0.0f);
  std::vector<float> first = fx_test::stereo_noise(256, 0.5, 1);
  ch::chorus_process(c, first);  // the mix glides to 0 over this block
  std::vector<float> block = fx_test::stereo_noise(512, 0.5, 2);
  const std::vector<float> input = block;
  ch::chorus_process(c, block);
  EXPECT_EQ(block, input);
}

TEST(Chorus, MixBlendsTheEffectWithTheDryInput) {
  // The effect path does not depend on the mix: with the mix at 1 only it is
  // heard, and at 0.5 (w = 1 - 0.5^2 = 0.75) the output is 0.75 effect + 0.25 dry.
  ch::Chorus full(48000.0f), half(48000.0f);
  ch::chorus_set_param(full, "dry_wet", 1.0f);
  ch::chorus_set_param(half, "dry_wet", 0.5f);
  ch::chorus_set_param(full, "speed", 0.7f);
  ch::chorus_set_param(half, "speed", 0.7f);
  std::vector<float> settle_a = fx_test::stereo_noise(300, 0.5, 3), settle_b = settle_a;
  ch::chorus_process(full, settle_a);
  ch::chorus_process(half, settle_b);
  const std::vector<float> input = fx_test::stereo_noise(6000, 0.5, 4);
  std::vector<float> a = input, b = input;
  ch::chorus_process(full, a);
  ch::chorus_process(half, b);
  EXPECT_NE(a, input);
  for (std::size_t i = 0; i < a.size(); ++i) ASSERT_NEAR(b[i], 0.75f * a[i] + 0.25f * input[i], 1e-6f) << i;
}

TEST(Chorus, ControlsAreClamped) {
  ch::Chorus c;
  ch::chorus_set_param(c, "regen", 0.8f);
  EXPECT_EQ(c.regen, 0.5);
  ch::chorus_set_param(c, "regen", -2.0f);
  EXPECT_EQ(c.regen, 0.0);
  ch::chorus_set_param(c, "speed", -1.0f);
  EXPECT_EQ(c.speed, 0.0);
  ch::chorus_set_param(c, "buffer", 3.0f);
  EXPECT_EQ(c.buffer, 1.0);
  ch::chorus_set_param(c, "output", 0.5f);
  EXPECT_EQ(c.output_gain.previous, 1.0);
  EXPECT_EQ(c.output_gain.current, 0.5);
  EXPECT_FALSE(ch::chorus_set_param(c, "rate", 0.5f));
}

TEST(Chorus, NetworkRunRateFollowsDerezAndTheSampleRate) {
  struct Case {
    float rate;
    float derez;
    std::size_t frames;
    int runs;
  } cases[] = {
      {44100.0f, 0.5f, 1000, 500},   // every second frame
      {44100.0f, 0.0f, 6003, 3},     // once per 2001 frames
      {44100.0f, 0.51f, 1000, 980},  // fractional mode: 0.98 per frame, remainder kept
      {88200.0f, 0.5f, 1000, 334},   // rate 0.5: whole-period runs every third frame
  };
  for (const Case& k : cases) {
    ch::Chorus c(k.rate);
    ch::chorus_set_param(c, "derez", k.derez);
    const int runs = runs_over(c, k.frames);
    EXPECT_NEAR(runs, k.runs, 2) << k.rate << " " << k.derez;
  }
}

TEST(Chorus, RingLengthWalksOnePositionPerRunTowardItsTarget) {
  ch::Chorus shrink(44100.0f);
  runs_over(shrink, 100);  // 50 runs at derez 0.5
  EXPECT_EQ(shrink.line_len, 8192 - 50);
  ch::Chorus grow(44100.0f);
  ch::chorus_set_param(grow, "buffer", 1.0f);
  runs_over(grow, 100);
  EXPECT_EQ(grow.line_len, 8192 + 50);
}

TEST(Chorus, LongestRingAtFullDepthStaysInsideItsLines) {
  ch::Chorus c(44100.0f);
  for (const char* w : {"buffer", "depth", "speed", "rando"}) ch::chorus_set_param(c, w, 1.0f);
  ch::chorus_set_param(c, "derez", 0.6f);  // a network run on nearly every frame
  ch::chorus_set_param(c, "regen", 0.5f);
  std::vector<float> block = fx_test::stereo_noise(30000, 0.9);
  for (int round = 0; round < 3; ++round) {
    std::vector<float> b = block;
    ch::chorus_process(c, b);
    EXPECT_TRUE(fx_test::all_finite(b));
  }
  EXPECT_EQ(c.line_len, 32766);
}

TEST(Chorus, ZeroSpeedLeavesTheModulationPhaseStill) {
  ch::Chorus c;
  std::vector<float> block = fx_test::stereo_noise(4000, 0.5);
  ch::chorus_process(c, block);
  EXPECT_EQ(c.lfo_phase, 0.0);
  EXPECT_EQ(c.lfo_rate_factor, 0.4294967295);
  EXPECT_GT(c.depth_smoothed, 0.0);
  float one = 0.5f;
  ch::chorus_process(c, std::span<float>(&one, 1));
  EXPECT_EQ(one, 0.5f);
}

}  // namespace
