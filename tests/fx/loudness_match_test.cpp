// Loudness matching: the make-up gain of stages with known gain, the block
// accounting of the settling skip and window, the gate, and refusals.
#include "quiravo-fx/src/loudness_match.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "fx_test_util.h"

namespace {

namespace lm = quiravo::fx::loudness_match;
using Kind = lm::Outcome::Kind;

// Result of one measurement run. The outcome starts Pending, so the loop in measure runs at least
// once, and blocks counts the blocks fed until the outcome changed.
struct Measured {
  lm::Outcome outcome{Kind::Pending};
  int blocks = 0;
};

// Feeds 512-frame blocks of `source(block_index)` through a stage that applies
// `stage` until the measurement ends (or 100 blocks pass).
Measured measure(const std::function<std::vector<float>(int)>& source, const std::function<void(std::vector<float>&)>& stage,
            lm::LoudnessMatch& m) {
  // Start comes first. The inactive-record test below shows that measure on a record that was
  // never started stays Pending and counts no frames.
  lm::loudness_match_start(m);
  Measured r;
  // The 100-block cap lies above the 41 and 81 blocks the tests expect, so a measurement that
  // never ends fails its assertions instead of looping.
  for (int b = 0; b < 100 && r.outcome.kind == Kind::Pending; ++b) {
    std::vector<float> block = source(b);
    // The record sees each block before the stage and again after it, so the result compares the
    // stage's output with its own input.
    lm::loudness_match_input(m, block);
    stage(block);
    r.outcome = lm::loudness_match_measure(m, block);
    r.blocks = b + 1;
  }
  return r;
}

// Each block index seeds its own noise (1000 + b), so blocks differ from each other but repeat
// across runs.
std::vector<float> noise_block(int b) { return fx_test::stereo_noise(512, 0.3, 1000u + static_cast<unsigned>(b)); }

TEST(LoudnessMatch, GainOfTheStageIsUndone) {
  struct Case {
    double gain, expected_db;
  } cases[] = {{0.5, 6.0206}, {1.0, 0.0}, {2.0, -6.0206}, {0.001, 24.0}};
  for (const Case& c : cases) {
    lm::LoudnessMatch m;
    const Measured r = measure(noise_block, [&](std::vector<float>& blk) {
      for (float& x : blk) x = static_cast<float>(x * c.gain);
    }, m);
    ASSERT_EQ(r.outcome.kind, Kind::Result) << c.gain;
    EXPECT_NEAR(r.outcome.db, c.expected_db, 1e-3) << c.gain;
    // Reaching a result ends the measurement and clears active.
    EXPECT_FALSE(m.active);
  }
}

TEST(LoudnessMatch, CountsWholeBlocksAfterTheSkipAndEndsAtTheFirstBoundaryPastTheWindow) {
  lm::LoudnessMatch m;
  const Measured r = measure(noise_block, [](std::vector<float>&) {}, m);
  EXPECT_EQ(r.outcome.kind, Kind::Result);
  // With a 19200-frame window at 48 kHz (half the 96 kHz figure below), blocks 0 to 2 (1536
  // frames) fall in the settling skip. Then 38 whole blocks are counted, since 38 × 512 = 19456 is
  // the first multiple of 512 to reach 19200. That gives 3 + 38 = 41 blocks seen.
  EXPECT_EQ(r.blocks, 41);
  EXPECT_EQ(m.frames_counted, 38u * 512u);
  EXPECT_EQ(m.frames_seen, 41u * 512u);
}

TEST(LoudnessMatch, FrequencyDependentStageGivesTheWeightedDifference) {
  // A stage that removes the right channel entirely from a 1 kHz stereo sine:
  // the weighted energy halves, so the make-up gain is +3.01 dB.
  lm::LoudnessMatch m;
  const Measured r = measure([](int) { return fx_test::stereo_sine(1000.0, 48000.0, 512, 0.5); },
                        [](std::vector<float>& blk) {
                          // Odd indices of the interleaved buffer are the right channel.
                          for (std::size_t i = 1; i < blk.size(); i += 2) blk[i] = 0.0f;
                        },
                        m);
  ASSERT_EQ(r.outcome.kind, Kind::Result);
  // Halving the weighted energy calls for 10·log10(2) = 3.0103 dB of make-up.
  EXPECT_NEAR(r.outcome.db, 3.0103, 0.01);
}

TEST(LoudnessMatch, GateAndSilenceGiveNoResult) {
  auto halve = [](std::vector<float>& blk) {
    for (float& x : blk) x *= 0.5f;
  };
  // An all-zero output gives NoResult rather than an unbounded gain.
  auto silence = [](std::vector<float>& blk) { std::fill(blk.begin(), blk.end(), 0.0f); };
  struct Case {
    const char* what;
    std::function<std::vector<float>(int)> source;
    std::function<void(std::vector<float>&)> stage;
    Kind expected;
  } cases[] = {
      {"input at -80 LUFS", [](int) { return fx_test::stereo_sine(1000.0, 48000.0, 512, 5e-5); }, halve,
       Kind::NoResult},
      {"output silent", noise_block, silence, Kind::NoResult},
      // Blocks 3..40 count; 23 of them silent leaves 15 x 512 < 9600 frames.
      {"60% silent", [](int b) { return b >= 3 && b < 26 ? std::vector<float>(1024, 0.0f) : noise_block(b); }, halve,
       Kind::NoResult},
      // 15 silent leaves 23 x 512 >= 9600 frames.
      {"40% silent", [](int b) { return b >= 3 && b < 18 ? std::vector<float>(1024, 0.0f) : noise_block(b); }, halve,
       Kind::Result},
  };
  for (const Case& c : cases) {
    lm::LoudnessMatch m;
    const Measured r = measure(c.source, c.stage, m);
    EXPECT_EQ(r.outcome.kind, c.expected) << c.what;
    if (c.expected == Kind::Result) {
      // Every case that reaches a result passes through halve, so each one expects +6.0206 dB.
      EXPECT_NEAR(r.outcome.db, 6.0206, 1e-3) << c.what;
    }
  }
}

TEST(LoudnessMatch, InactiveRecordStaysPendingAndResetStopsIt) {
  lm::LoudnessMatch m;
  std::vector<float> block = noise_block(0);
  // Measuring before start returns Pending and leaves frames_seen at zero.
  EXPECT_EQ(lm::loudness_match_measure(m, block).kind, Kind::Pending);
  EXPECT_EQ(m.frames_seen, 0u);
  lm::loudness_match_start(m);
  lm::loudness_match_input(m, block);
  lm::loudness_match_measure(m, block);
  lm::loudness_match_reset(m);
  EXPECT_FALSE(m.active);
  EXPECT_EQ(m.pre_block_flag, lm::PreFlag::None);
  // Reset clears active and the pre-block flag but keeps the frame count already seen: one block
  // of 512.
  EXPECT_EQ(m.frames_seen, 512u);
}

TEST(LoudnessMatch, RetimingSetsTheWindowsForTheRate) {
  lm::LoudnessMatch m;
  // Setting the rate on the record re-times its pre-stage weighting as well as the skip and the
  // window.
  lm::kweighting_set_sample_rate(m, 96000.0f);
  EXPECT_EQ(m.pre_weighting.sample_rate, 96000.0f);
  // At 96 kHz: skip 2880 frames and window 38400 -> 81 blocks of 512 (41472 >= 41280).
  const Measured r = measure([](int b) { return fx_test::stereo_noise(512, 0.3, 7u + static_cast<unsigned>(b)); },
                        [](std::vector<float>&) {}, m);
  // 6 blocks (3072 frames) cover the 2880-frame skip, then 75 blocks fill the 38400-frame window
  // exactly, so 6 + 75 = 81 blocks.
  EXPECT_EQ(r.blocks, 81);
}

}  // namespace
