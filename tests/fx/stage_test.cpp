// Stage wrapper: unity transparency, gain capture and loudness results turned
// into output-gain ramps, the output cap, clip compensation, zero-frame blocks,
// the bypassed input stage and the repair done by reset_stage_monitors.
#include "quiravo-fx/src/stage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "fx_test_util.h"

namespace {

namespace st = quiravo::fx::stage;

// Timing at 48 kHz shared by every test below. Tests at other rates build their own.
const st::StageTiming kTiming = st::stage_timing_for(48000.0f);

auto scale_by(float g) {
  return [g](std::span<float> b) {
    for (float& x : b) x *= g;
  };
}

// A records set that has already seen a block, so later settings ramp.
st::StageRecords warmed() {
  // Running one stereo frame through a stage that does nothing leaves the gains at 1.
  st::StageRecords rec;
  std::vector<float> b(2, 0.0f);
  st::run_stage(rec, kTiming, b, [](std::span<float>) {});
  return rec;
}

TEST(Stage, TimingForTheRate) {
  // At 48 kHz the capture ramp is 100 ms (4800 frames) and the match ramp is 0.5 s (24000 frames).
  // At 44.1 kHz the capture ramp is 4410 frames.
  EXPECT_EQ(kTiming.capture_ramp_len, 4800u);
  EXPECT_EQ(kTiming.match_ramp_len, 24000u);
  EXPECT_EQ(st::stage_timing_for(44100.0f).capture_ramp_len, 4410u);
}

TEST(Stage, UnityGainsLeaveTheBlockBitIdentical) {
  st::StageRecords rec = warmed();
  // At rest inside the near-unity band: no multiply at all.
  rec.in_gain_req = 1.00005f;
  rec.in_gain = quiravo::fx::smoothed_param::SmoothedParam(1.00005f, 720);
  std::vector<float> block = fx_test::stereo_noise(256, 0.7);
  const std::vector<float> input = block;
  st::run_stage(rec, kTiming, block, [](std::span<float>) {});
  // Six more blocks run on the same buffer. Every pass must leave it bit-identical, because a gain
  // of 1.00005 at rest inside the band is not applied.
  for (int i = 0; i < 800 / 128; ++i) st::run_stage(rec, kTiming, block, [](std::span<float>) {});
  EXPECT_EQ(block, input);
  EXPECT_NEAR(rec.peak_meter[0], fx_test::peak_abs(input), 1e-6);
}

TEST(Stage, InputGainRampsPerFrameThenMultipliesTheBlock) {
  st::StageRecords rec = warmed();
  rec.in_gain_req = 0.5f;
  // 720 frames is exactly one 15 ms ramp at 48 kHz. Frame 0 has taken one step just below 1, and
  // frame 719 lands exactly on 0.5.
  std::vector<float> block(2 * 720, 1.0f);
  st::run_stage(rec, kTiming, block, [](std::span<float>) {});
  EXPECT_LT(block[0], 1.0f);
  EXPECT_GT(block[0], 0.999f);
  EXPECT_EQ(block[2 * 719], 0.5f);
  std::vector<float> next(8, 1.0f);
  st::run_stage(rec, kTiming, next, [](std::span<float>) {});
  for (float x : next) EXPECT_EQ(x, 0.5f);
}

TEST(Stage, CaptureOverAHalvingStageRampsTheOutputGainToPlusSixDecibels) {
  st::StageRecords rec = warmed();
  // The output gain starts at -3 dB.
  rec.out_gain_req = std::pow(10.0f, -3.0f / 20.0f);  // the ramp is absolute, not relative
  st::start_gain_capture(rec);
  for (int b = 0; b < 20; ++b) {
    std::vector<float> block = fx_test::stereo_noise(256, 0.5, 99u + static_cast<unsigned>(b));
    st::run_stage(rec, kTiming, block, scale_by(0.5f));
  }
  // A stage that halves the signal keeps a quarter of the energy. 10·log10(4) = 6.0206 dB, and the
  // ramp runs toward that absolute level, not 6 dB above -3.
  st::stop_gain_capture(rec, 1, kTiming);
  ASSERT_TRUE(rec.gain_capture.ramping);
  EXPECT_NEAR(rec.gain_capture.ramp_target_db, 6.0206f, 1e-4f);
  EXPECT_EQ(rec.gain_capture.ramp_len, 4800u);
  std::size_t frames = 0;
  while (frames < 4800) {
    std::vector<float> block(2 * 240, 0.25f);
    st::run_stage(rec, kTiming, block, [](std::span<float>) {});
    frames += 240;
    // The ramp spans 9.0206 dB over 4800 frames. After the first 240 frames the request is -3 +
    // 9.0206 × 240 / 4800 ≈ -2.549 dB.
    const float expected_db = -3.0f + 9.0206f * static_cast<float>(frames) / 4800.0f;
    ASSERT_NEAR(fx_test::db(rec.out_gain_req), expected_db, 1e-3) << frames;
    // Within the block the gain glides linearly to the block's target.
    ASSERT_NEAR(block[block.size() - 1], 0.25f * rec.out_gain_req, 1e-6f);
  }
  EXPECT_FALSE(rec.gain_capture.ramping);
  // +6.0206 dB is a linear gain of 2.
  EXPECT_NEAR(rec.out_gain_req, 2.0f, 1e-4f);
}

TEST(Stage, CaptureThatSummedNothingAndTheInflamerStageChangeNothing) {
  st::StageRecords rec = warmed();
  st::start_gain_capture(rec);
  // Nothing was summed between start and stop, so no ramp begins.
  st::stop_gain_capture(rec, 1, kTiming);
  EXPECT_FALSE(rec.gain_capture.ramping);
  st::start_gain_capture(rec);
  std::vector<float> block = fx_test::stereo_noise(256, 0.5);
  st::run_stage(rec, kTiming, block, scale_by(0.5f));
  // For the inflamer stage, stopping clears the capture and its frame count without starting a
  // ramp.
  st::stop_gain_capture(rec, st::kInflamerStage, kTiming);
  EXPECT_FALSE(rec.gain_capture.ramping);
  EXPECT_FALSE(rec.gain_capture.capturing);
  EXPECT_EQ(rec.gain_capture.frames, 0u);
  EXPECT_EQ(rec.out_gain_req, 1.0f);
}

TEST(Stage, CancelledCaptureForgetsItsSumsAndStoppingItLaterChangesNothing) {
  st::StageRecords rec = warmed();
  st::start_gain_capture(rec);
  std::vector<float> block = fx_test::stereo_noise(256, 0.5);
  st::run_stage(rec, kTiming, block, scale_by(0.5f));
  ASSERT_GT(rec.gain_capture.pre_energy, 0.0);
  // Cancelling zeroes both energy sums, so the stop below has nothing to act on.
  st::cancel_gain_capture(rec);
  EXPECT_FALSE(rec.gain_capture.capturing);
  EXPECT_EQ(rec.gain_capture.frames, 0u);
  EXPECT_EQ(rec.gain_capture.pre_energy, 0.0);
  EXPECT_EQ(rec.gain_capture.post_energy, 0.0);
  st::stop_gain_capture(rec, 1, kTiming);
  EXPECT_FALSE(rec.gain_capture.ramping);
  EXPECT_EQ(rec.out_gain_req, 1.0f);
}

TEST(Stage, RetimingSnapsBothGainsToTheirRequestsAndStopsMeasuring) {
  st::StageRecords rec = warmed();
  rec.in_gain_req = 0.5f;
  rec.out_gain_req = 2.0f;
  std::vector<float> block(64, 0.9f);
  // 64 floats are 32 frames, far short of the 720-frame ramps, so both gains are still moving when
  // the rate changes.
  st::run_stage(rec, kTiming, block, [](std::span<float>) {});
  ASSERT_TRUE(rec.in_gain.ramping());
  ASSERT_TRUE(rec.out_gain.ramping());
  ASSERT_GT(rec.max_out_peak, 0.0f);
  ASSERT_TRUE(st::start_loudness_match(rec, 0, false));
  st::stage_set_sample_rate(rec, 96000.0f);
  for (const auto* g : {&rec.in_gain, &rec.out_gain}) {
    EXPECT_FALSE(g->ramping());
    EXPECT_TRUE(g->snap);
    // 1440 frames is 15 ms at 96 kHz.
    EXPECT_EQ(g->ramp_len, 1440u);
  }
  EXPECT_EQ(rec.in_gain.current, 0.5f);
  EXPECT_EQ(rec.out_gain.current, 2.0f);
  EXPECT_EQ(rec.max_out_peak, 0.0f);
  EXPECT_FALSE(rec.loudness_match.active);
  EXPECT_EQ(rec.loudness_match.sample_rate, 96000.0f);
  EXPECT_EQ(rec.level.hold_len, 96000u);  // level records keep their timing until a reset
  // Snap set: a new request before the next block is taken at once.
  rec.in_gain_req = 0.25f;
  std::vector<float> ones(8, 1.0f);
  st::run_stage(rec, st::stage_timing_for(96000.0f), ones, [](std::span<float>) {});
  // Because of the snap, both gains apply at once: 1 × 0.25 × 2 = 0.5.
  EXPECT_EQ(ones[0], 0.25f * 2.0f);
}

TEST(Stage, LoudnessMatchOfAMinusSixDecibelStageEndsAtPlusSix) {
  st::StageRecords rec = warmed();
  ASSERT_TRUE(st::start_loudness_match(rec, 0, false));
  int blocks = 0;
  // The 100-block cap stops the loop if the match never begins its ramp.
  while (!rec.gain_capture.ramping && blocks < 100) {
    std::vector<float> block = fx_test::stereo_noise(512, 0.4, 5u + static_cast<unsigned>(blocks));
    st::run_stage(rec, kTiming, block, scale_by(0.5f));
    ++blocks;
  }
  // The match measures for exactly 41 blocks of 512 frames before starting its ramp.
  ASSERT_EQ(blocks, 41);
  EXPECT_EQ(rec.gain_capture.ramp_len, 24000u);
  // 24000 / 512 + 1 = 47 blocks, or 24064 frames, which covers the whole 0.5 s ramp.
  for (int b = 0; b < 24000 / 512 + 1; ++b) {
    std::vector<float> block = fx_test::stereo_noise(512, 0.4);
    st::run_stage(rec, kTiming, block, scale_by(0.5f));
  }
  EXPECT_FALSE(rec.gain_capture.ramping);
  EXPECT_NEAR(fx_test::db(rec.out_gain_req), 6.0206, 1e-3);
}

TEST(Stage, LoudnessMatchIsRefusedOnFixedStagesAndWhenBypassed) {
  // Every one of these stage indices is refused, and a refused match never becomes active.
  for (std::size_t s : {2u, 3u, 4u, 10u, 11u, 12u}) {
    st::StageRecords rec;
    EXPECT_FALSE(st::start_loudness_match(rec, s, false)) << s;
    EXPECT_FALSE(rec.loudness_match.active);
  }
  st::StageRecords rec;
  // Stage 1 is refused only because it is bypassed. Stage 8 is accepted.
  EXPECT_FALSE(st::start_loudness_match(rec, 1, true));
  EXPECT_TRUE(st::start_loudness_match(rec, 8, false));
}

TEST(Stage, ResultRampTowardTheTopEndsExactlyOnTheCap) {
  st::StageRecords rec = warmed();
  rec.gain_capture.ramping = true;
  rec.gain_capture.ramp_start_db = 0.0f;
  rec.gain_capture.ramp_target_db = 24.0f;
  rec.gain_capture.ramp_len = 4800;
  // 20 blocks of 256 frames are 5120 frames, more than the 4800-frame ramp.
  for (int b = 0; b < 20; ++b) {
    std::vector<float> block(512, 0.0f);
    st::run_stage(rec, kTiming, block, [](std::span<float>) {});
  }
  // 10^(24/20) = 15.848933. Both the request and the current gain must land on it bit for bit.
  EXPECT_EQ(rec.out_gain_req, 15.848933f);
  EXPECT_EQ(rec.out_gain.current, 15.848933f);
  // A stage capped at unity never rises above it.
  st::StageRecords capped = warmed();
  capped.out_gain_cap = 1.0f;
  capped.out_gain_req = 3.0f;
  std::vector<float> block(4, 0.5f);
  st::run_stage(capped, kTiming, block, [](std::span<float>) {});
  // A request of 3 is clamped to the cap of 1 during the block.
  EXPECT_EQ(capped.out_gain_req, 1.0f);
}

TEST(Stage, TwoFrameBlocksFollowAHalfSecondRampAndStopByThemselves) {
  st::StageRecords rec = warmed();
  rec.gain_capture.ramping = true;
  rec.gain_capture.ramp_start_db = 0.0f;
  rec.gain_capture.ramp_target_db = 6.0f;
  rec.gain_capture.ramp_len = kTiming.match_ramp_len;
  int blocks = 0;
  while (rec.gain_capture.ramping && blocks < 20000) {
    std::vector<float> block(4, 0.1f);
    st::run_stage(rec, kTiming, block, [](std::span<float>) {});
    ++blocks;
  }
  // Two frames per block over a 24000-frame ramp take exactly 24000 / 2 = 12000 blocks, after
  // which the ramp ends by itself.
  EXPECT_EQ(blocks, 12000);
}

TEST(Stage, ClipCompensationPutsThePeakAtMinusOneAndAHalf) {
  st::StageRecords rec = warmed();
  std::vector<float> block = {1.0f, -0.3f};
  st::run_stage(rec, kTiming, block, [](std::span<float>) {});
  // The peak is the largest absolute sample in the block, here 1.0 at 0 dBFS.
  EXPECT_EQ(rec.max_out_peak, 1.0f);
  st::clip_compensate(rec, 1);
  // A 0 dBFS peak pulls the output request down to -1.5 dB, and the recorded peak is cleared for
  // the next measurement.
  EXPECT_NEAR(fx_test::db(rec.out_gain_req), -1.5, 1e-4);
  EXPECT_EQ(rec.max_out_peak, 0.0f);
  st::StageRecords quiet = warmed();
  std::vector<float> half = {0.5f, 0.5f};
  st::run_stage(quiet, kTiming, half, [](std::span<float>) {});
  st::clip_compensate(quiet, 1);
  // A 0.5 peak is already below -1.5 dBFS, so the gain stays at 1, but the peak is still cleared.
  EXPECT_EQ(quiet.out_gain_req, 1.0f);
  EXPECT_EQ(quiet.max_out_peak, 0.0f);
  st::StageRecords inflamer = warmed();
  std::vector<float> loud = {1.0f, 1.0f};
  st::run_stage(inflamer, kTiming, loud, [](std::span<float>) {});
  st::clip_compensate(inflamer, st::kInflamerStage);
  EXPECT_EQ(inflamer.out_gain_req, 1.0f);
}

TEST(Stage, ZeroFrameBlockJumpsARunningRampAndKeepsTheMeters) {
  st::StageRecords rec = warmed();
  std::vector<float> block = fx_test::stereo_noise(128, 0.5);
  st::run_stage(rec, kTiming, block, [](std::span<float>) {});
  rec.gain_capture.ramping = true;
  rec.gain_capture.ramp_start_db = 0.0f;
  rec.gain_capture.ramp_target_db = 6.0f;
  rec.gain_capture.ramp_len = 100;
  rec.gain_capture.ramp_pos = 50;
  const auto meters = rec.peak_meter;
  const float ms = rec.level.mean_square;
  // A block without frames leaves the meters alone. The running ramp, at step 50 of 100 toward 6
  // dB, jumps to its 3 dB midpoint (linear 1.4125) and stops ramping.
  st::run_stage(rec, kTiming, std::span<float>(), [](std::span<float>) {});
  EXPECT_EQ(rec.peak_meter, meters);
  EXPECT_EQ(rec.level.mean_square, ms);
  EXPECT_FLOAT_EQ(rec.out_gain.current, std::pow(10.0f, 3.0f / 20.0f));
  EXPECT_FALSE(rec.out_gain.ramping());
}

TEST(Stage, BypassedInputStageMovesOnlyTheInputMeter) {
  st::StageRecords rec = warmed();
  rec.in_gain_req = 2.0f;
  // The input gain is forced to jump, so the block is multiplied by exactly 2.
  rec.in_gain.force_jump();
  rec.in_gain.set_target(2.0f);
  std::vector<float> block(64, 0.25f);
  st::run_bypassed_input_stage(rec, kTiming, block);
  EXPECT_EQ(block[0], 0.5f);
  // Only the input meter moves, to 0.25 × 2. The output meter and the level record stay at zero.
  EXPECT_EQ(rec.peak_meter[0], 0.5f);
  EXPECT_EQ(rec.peak_meter[1], 0.0f);
  EXPECT_EQ(rec.level.peak_hold, 0.0f);
}

TEST(Stage, LevelRecordHoldsPeaksAndSmoothsTheMeanSquare) {
  st::StageRecords rec = warmed();
  std::vector<float> loud(512, 0.8f);
  st::run_stage(rec, kTiming, loud, [](std::span<float>) {});
  // 512 floats are 256 frames at 0.8.
  EXPECT_EQ(rec.level.peak_hold, 0.8f);
  // Two seconds of a quieter signal: the held peak drops to it when the hold ends.
  for (int b = 0; b < 96000 / 256; ++b) {
    std::vector<float> quiet(512, 0.1f);
    st::run_stage(rec, kTiming, quiet, [](std::span<float>) {});
  }
  EXPECT_EQ(rec.level.peak_hold, 0.1f);
  // One-pole smoothing per value with a 2 s x 2 channels time constant: after the
  // loud block the level is (1 - e^(-512/96000)) x 0.64, then it relaxes toward
  // 0.01 over 192000 values.
  const double after_loud = (1.0 - std::exp(-512.0 / 96000.0)) * 0.64;
  const double expected = 0.01 + (after_loud - 0.01) * std::exp(-192000.0 / 96000.0);
  EXPECT_NEAR(rec.level.mean_square, expected, 1e-5);
}

TEST(Stage, ResetRepairsNonFiniteRequestsAndCancelsEverything) {
  // Three records check that the reset repairs every entry of the set, not just the first.
  std::vector<st::StageRecords> recs(3);
  for (auto& r : recs) {
    r.out_gain_req = std::numeric_limits<float>::quiet_NaN();
    r.max_out_peak = std::numeric_limits<float>::infinity();
    r.peak_meter = {0.5f, 0.5f};
    st::start_gain_capture(r);
    r.gain_capture.ramping = true;
    st::start_loudness_match(r, 0, false);
  }
  // A non-finite output request becomes 1, and an infinite recorded peak becomes 1.0, not 0. The
  // output gain snaps, meters clear, capture and match are cancelled, and the level hold becomes 2
  // s at 96 kHz, which is 192000 frames.
  st::reset_stage_monitors(recs, 96000.0f);
  for (const auto& r : recs) {
    EXPECT_EQ(r.out_gain_req, 1.0f);
    EXPECT_EQ(r.max_out_peak, 1.0f);
    EXPECT_EQ(r.out_gain.current, 1.0f);
    EXPECT_TRUE(r.out_gain.snap);
    EXPECT_EQ(r.peak_meter[0], 0.0f);
    EXPECT_FALSE(r.gain_capture.capturing);
    EXPECT_FALSE(r.gain_capture.ramping);
    EXPECT_FALSE(r.loudness_match.active);
    EXPECT_EQ(r.level.hold_len, 192000u);
  }
}

}  // namespace
