// Tuning systems (cents from equal temperament per system, anchor and note) and
// the tuning variation's bounds, repeat rule and sharp/flat balance.
#include "voice_manager/tuning.h"

#include <gtest/gtest.h>

#include <cmath>

namespace quiravo::voice_manager {
namespace {

// Each row is one worked value: Just5 F sharp over a D anchor is 386.31 minus 400 cents,
// Pythagorean E over C is the ditone 407.82 minus 400, and Just7 B flat over C is the 7/4 seventh,
// 968.83 minus 1000.
TEST(TuningOffset, TableExamples) {
  struct Case {
    TuningSystem system;
    std::uint8_t note;
    std::uint8_t anchor;
    float cents;
  };
  const Case cases[] = {
      {TuningSystem::Just5, 66, 2, -13.69f},          // F sharp over D: a just major third
      {TuningSystem::Werckmeister3, 66, 0, -11.73f},  // fixed on C whatever the anchor
      {TuningSystem::Werckmeister3, 66, 7, -11.73f},
      {TuningSystem::Edo19, 64, 0, 378.947f - 400.0f},  // 386.31 rounds to 6 steps of 63.16
      {TuningSystem::Pythagorean, 64, 0, 7.82f},
      {TuningSystem::Just7, 70, 0, -31.17f},
      {TuningSystem::Just5, 60, 0, 0.0f},
      {TuningSystem::Vallotti, 70, 11, 0.0f},
  };
  // The streamed system id, note and anchor name the failing row, and the 0.01 cent tolerance
  // covers the two-decimal figures in the table.
  for (const Case& c : cases) {
    EXPECT_NEAR(tuning_offset(c.system, c.note, c.anchor), c.cents, 0.01f)
        << static_cast<int>(c.system) << " note " << int(c.note) << " anchor " << int(c.anchor);
  }
}

TEST(TuningOffset, SystemsThatAgreeOrDiffer) {
  // All 128 MIDI notes are checked under each of the twelve anchor pitch classes: equal
  // temperament gives exactly zero, and Just5 and JustAdaptive give identical offsets.
  for (int note = 0; note < 128; ++note) {
    for (std::uint8_t anchor = 0; anchor < 12; ++anchor) {
      const auto n = static_cast<std::uint8_t>(note);
      EXPECT_EQ(tuning_offset(TuningSystem::TwelveTet, n, anchor), 0.0f);
      EXPECT_EQ(tuning_offset(TuningSystem::Just5, n, anchor), tuning_offset(TuningSystem::JustAdaptive, n, anchor));
    }
    // With the anchor on C, the two quarter-comma meantone variants must differ on pitch classes 1
    // and 8 and agree on the other ten.
    const auto n = static_cast<std::uint8_t>(note);
    const bool differs = tuning_offset(TuningSystem::MeantoneQuarter, n, 0) !=
                         tuning_offset(TuningSystem::MeantoneQuarterFixed, n, 0);
    EXPECT_EQ(differs, note % 12 == 1 || note % 12 == 8) << note;
  }
}

TEST(TuningOffset, SystemIdsOutsideTheRangeMeanEqualTemperament) {
  // Zero, 14 and 255 all fall back to equal temperament, while 13 still names a real system.
  EXPECT_EQ(tuning_system_from_id(0), TuningSystem::TwelveTet);
  EXPECT_EQ(tuning_system_from_id(14), TuningSystem::TwelveTet);
  EXPECT_EQ(tuning_system_from_id(255), TuningSystem::TwelveTet);
  EXPECT_EQ(tuning_system_from_id(13), TuningSystem::MeantoneQuarterFixed);
}

TEST(TuningVariation, StaysWithinRangeAndNearTheLastOffsetOfARepeatedNote) {
  TuningVariationState state = tuning_variation_state(7);
  float last = 0.0f;
  std::uint8_t last_note = 0;
  bool have_last = false;
  // Because (i*7)%3 equals i%3, notes cycle 60, 61, 62. Velocities sweep 20 to 119 and layers run
  // 0 to 3, and every one of the 5000 results must stay within the 10 cent range.
  for (int i = 0; i < 5000; ++i) {
    TuningVariationInput in;
    in.range = 10.0f;
    in.max_correction = 25.0f;
    in.note = static_cast<std::uint8_t>(60 + (i * 7) % 3);
    in.velocity = static_cast<std::uint8_t>(20 + (i * 37) % 100);
    in.layer = static_cast<std::uint8_t>(i % 4);
    const float cents = tuning_variation_step(state, in);
    ASSERT_LE(std::fabs(cents), 10.0f);
    if (have_last && last_note == in.note) {
      ASSERT_LE(std::fabs(cents - last), 2.0f + 1e-5f);
    }
    last = cents;
    last_note = in.note;
    have_last = true;
  }
}

TEST(TuningVariation, ZeroRangeLeavesTheStateAlone) {
  TuningVariationState state = tuning_variation_state(3);
  const std::uint64_t x = state.x;
  // A default input has a zero range, so the step returns 0 without advancing the generator or
  // starting velocity smoothing.
  EXPECT_EQ(tuning_variation_step(state, TuningVariationInput{}), 0.0f);
  EXPECT_EQ(state.x, x);
  EXPECT_FALSE(state.velocity_initialised);
}

TEST(TuningVariation, HardStrikesOnTheTopLayerGoSharpFourTimesInFive) {
  // Each trial restores the same context: smoothed velocity 60, calm 0 and no previous note. The
  // 20000 draws are therefore independent, and the share of sharp results estimates one
  // probability to within about 0.02.
  auto sharp_share = [](std::uint8_t layer, std::uint8_t velocity) {
    TuningVariationState state = tuning_variation_state(11);
    int sharp = 0;
    const int trials = 20000;
    for (int i = 0; i < trials; ++i) {
      state.calm = 0;
      state.smoothed_velocity = 60.0f;
      state.velocity_initialised = true;
      state.has_last_note = false;
      TuningVariationInput in;
      in.range = 10.0f;
      in.max_correction = 25.0f;
      in.layer = layer;
      in.velocity = velocity;
      if (tuning_variation_step(state, in) > 0.0f) ++sharp;
    }
    return static_cast<double>(sharp) / trials;
  };
  // A strike of 100, well above the smoothed 60, leans sharp four times in five on layer 0. The
  // same strike on layer 1, or a velocity of 65 on layer 0, stays an even split.
  EXPECT_NEAR(sharp_share(0, 100), 0.8, 0.02);
  EXPECT_NEAR(sharp_share(1, 100), 0.5, 0.02);
  EXPECT_NEAR(sharp_share(0, 65), 0.5, 0.02);
}

TEST(TuningVariation, ChordDetuneAndSampleTuningBoundTheOffset) {
  TuningVariationState state = tuning_variation_state(5);
  for (int i = 0; i < 2000; ++i) {
    TuningVariationInput in;
    in.range = 30.0f;
    in.max_correction = 0.0f;
    in.sample_tune = 1.0f;  // bounds: -3 .. 1
    in.chord_detune_active = true;
    in.chord_detune = -1.5f;
    in.note = static_cast<std::uint8_t>(40 + i % 30);
    // Clearing the last note each time means every step is checked without a previous offset of
    // the same note.
    state.has_last_note = false;
    const float cents = tuning_variation_step(state, in);
    ASSERT_GE(cents, -3.0f);
    ASSERT_LE(cents, 0.5f);
  }
}

}  // namespace
}  // namespace quiravo::voice_manager
