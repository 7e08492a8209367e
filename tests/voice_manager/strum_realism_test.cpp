// Strum realism: variant round robin and borrowing, tuning groups, accents,
// gain variation and the anti-machine-gun steps, all reproducible from seeds.
#include "voice_manager/strum_realism.h"

#include <gtest/gtest.h>

#include <cmath>

namespace quiravo::voice_manager {
namespace {

using catalogue::ToneId;
using catalogue::ToneKind;

// Three variants all sit on the shared root 60 and there are no neighbours, so every pick comes
// from the own list. The round robin therefore shows plainly: seven picks wrap twice, as 0, 1, 2,
// 0, 1, 2, 0.
TEST(VariantChoice, OwnVariantsAloneCycleInOrder) {
  VariationState state = variation_state(1, 60, 0);
  const std::uint8_t roots[] = {60, 60, 60};
  const RootPartition partition = partition_by_root(roots, 60);
  std::vector<std::size_t> picks;
  for (int i = 0; i < 7; ++i) picks.push_back(pick_variant(state, partition, {}));
  EXPECT_EQ(picks, (std::vector<std::size_t>{0, 1, 2, 0, 1, 2, 0}));
}

TEST(VariantChoice, ASingleOwnVariantBorrowsWithoutDrawingThenReturns) {
  VariationState state = variation_state(1, 60, 0);
  state.last_source = kSourceOwn;
  // A snapshot of the generator word lets the next check prove that choosing the source consumed
  // no random draw.
  const std::uint64_t x = state.x;
  EXPECT_EQ(choose_variation_source(state, 1, 1, 0), kSourceAbove);
  EXPECT_EQ(state.x, x);  // no random draw was needed

  // Root 62 lies above the shared root 60, so index 1 is the only neighbour and index 0 the only
  // own variant.
  const std::uint8_t roots[] = {60, 62};  // own at 0, above at 1
  const RootPartition partition = partition_by_root(roots, 60);
  // The first pick borrows from above and records that source in last_source.
  EXPECT_EQ(pick_variant(state, partition, {}), 1u);
  EXPECT_EQ(state.last_source, kSourceAbove);
  EXPECT_EQ(pick_variant(state, partition, {}), 0u);  // the single neighbour may not repeat
}

// Roots 62 and 66 flank root 64, so indices 0 and 4 count as borrowed. Over 3000 strikes, the
// bounds 600 to 1200 bracket one in three, which is 1000. previous starts at 99, which no pick can
// equal, and any borrowed pick must differ from the pick just before it.
TEST(VariantChoice, OverManyStrikesAboutOneInThreeBorrowsAndNeverTheSameSingleNeighbourTwice) {
  VariationState state = variation_state(9, 64, 1);
  const std::uint8_t roots[] = {62, 64, 64, 64, 66};
  const RootPartition partition = partition_by_root(roots, 64);
  int borrowed = 0;
  std::size_t previous = 99;
  for (int i = 0; i < 3000; ++i) {
    const std::size_t pick = pick_variant(state, partition, {});
    if (pick == 0 || pick == 4) {
      ++borrowed;
      ASSERT_NE(pick, previous);
    }
    previous = pick;
  }
  EXPECT_GT(borrowed, 600);
  EXPECT_LT(borrowed, 1200);
}

TEST(TuningGroups, ClustersAndChoices) {
  const std::int32_t two[] = {1, -20};
  // The pair 1 and -20 yields a single group. With the in-tune group preferred, the group holding
  // index 0 (value 1, nearer zero) is chosen.
  EXPECT_EQ(split_tuning_groups(two, true, 123), (std::vector<std::size_t>{0}));
  // Without preferring the in-tune group, the seed decides once and for all.
  for (std::uint64_t seed : {1ull, 2ull, 77ull, 0xDEADBEEFull}) {
    const auto first = split_tuning_groups(two, false, seed);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(split_tuning_groups(two, false, seed), first);
  }
  // Values 0, 5, 30 and 31 come back as the chosen indices and 60 (index 4) is left out. The tight
  // values 3, -2 and 4 come back whole.
  const std::int32_t five[] = {0, 5, 30, 31, 60};
  EXPECT_EQ(split_tuning_groups(five, true, 1), (std::vector<std::size_t>{0, 1, 2, 3}));
  const std::int32_t tight[] = {3, -2, 4};
  EXPECT_EQ(split_tuning_groups(tight, true, 1), (std::vector<std::size_t>{0, 1, 2}));
  const std::int32_t one[] = {40};
  EXPECT_EQ(split_tuning_groups(one, true, 1), (std::vector<std::size_t>{0}));
  EXPECT_TRUE(split_tuning_groups({}, true, 1).empty());
  // Here -30 and -25 lose to the lone value 2. A single value forms its own group, and an empty
  // input gives an empty result.
  const std::int32_t high_wins[] = {-30, -25, 2};
  EXPECT_EQ(split_tuning_groups(high_wins, true, 1), (std::vector<std::size_t>{2}));
}

TEST(TuningGroups, ChosenPositionsIndexTheOwnList) {
  VariationState state = variation_state(2, 50, 0);
  const std::uint8_t roots[] = {48, 50, 50, 50};
  const RootPartition partition = partition_by_root(roots, 50);
  ASSERT_EQ(partition.own, (std::vector<std::size_t>{1, 2, 3}));
  ASSERT_EQ(partition.below, (std::vector<std::size_t>{0}));
  // chosen holds positions in partition.own, not variant indices: positions 0 and 2 map to
  // variants 1 and 3. Variant 2 is own but unchosen, so it must never appear; the below neighbour
  // 0 may still be borrowed.
  const std::size_t chosen[] = {0, 2};  // own variants 1 and 3 of the list
  for (int i = 0; i < 200; ++i) {
    const std::size_t pick = pick_variant(state, partition, chosen);
    EXPECT_TRUE(pick == 1 || pick == 3 || pick == 0) << pick;
  }
}

TEST(Accents, SpacingAndCooldown) {
  // accent_step returns only 0, 1 or 255, and no two non-zero results may be adjacent. A 255 must
  // follow the previous 255 by 3 to 7 steps, and a 1 must follow the previous 1 by at least 6.
  // Over 2000 steps there must be more than 300 of the former and more than 100 of the latter.
  AccentState state = accent_state(instrument_index(ToneId{ToneKind::AcousticGuitar, 0}));
  int last_soft = -1, last_loud = -1;
  std::uint8_t previous = 0;
  int softs = 0, louds = 0;
  for (int i = 0; i < 2000; ++i) {
    const std::uint8_t a = accent_step(state);
    ASSERT_TRUE(a == 0 || a == 1 || a == 255);
    if (a != 0) {
      ASSERT_EQ(previous, 0) << "two accents in a row at " << i;
    }
    if (a == 255) {
      if (last_soft >= 0) {
        ASSERT_GE(i - last_soft, 3);
        ASSERT_LE(i - last_soft, 7);
      }
      last_soft = i;
      ++softs;
    }
    if (a == 1) {
      if (last_loud >= 0) {
        ASSERT_GE(i - last_loud, 6);
      }
      last_loud = i;
      ++louds;
    }
    previous = a;
  }
  EXPECT_GT(softs, 300);
  EXPECT_GT(louds, 100);
  // accent_reset clears the counter and the cooldown flag.
  accent_reset(state);
  EXPECT_EQ(state.count_a, 0u);
  EXPECT_FALSE(state.cooldown);
}

TEST(GainVariation, WithinTwoDecibelsAndCalmAfterALargeStep) {
  GainVariationState state = gain_variation_state(4);
  int calm_left = 0;
  // Every step stays within ±2. calm_left is set only after the step is checked, so a step beyond
  // 1 in magnitude constrains the next two steps to ±0.4 but not itself.
  for (int i = 0; i < 5000; ++i) {
    const float d = gain_variation_step(state);
    ASSERT_LE(std::fabs(d), 2.0f);
    if (calm_left > 0) {
      ASSERT_LE(std::fabs(d), 0.4f);
      --calm_left;
    }
    if (std::fabs(d) > 1.0f) calm_left = 2;
  }
}

TEST(AntiMachineGun, StepsKeepTheirDistance) {
  for (std::uint64_t instrument : {0ull, 3ull, 150ull}) {
    AmgState state = amg_state(instrument);
    // The first strike of a recording returns 0 and the second returns -3, -4 or -5. Each later
    // step must move more than 2 away from the last one while staying in [-5, 0]. For example,
    // after -4 the next value must lie above -2.
    EXPECT_EQ(amg_step(state, "piano/C4.wav"), 0.0f);
    const float second = amg_step(state, "piano/C4.wav");
    EXPECT_TRUE(second == -3.0f || second == -4.0f || second == -5.0f) << second;
    float previous = second;
    for (int i = 0; i < 50; ++i) {
      const float next = amg_step(state, "piano/C4.wav");
      ASSERT_GT(std::fabs(next - previous), 2.0f);
      ASSERT_LE(next, 0.0f);
      ASSERT_GE(next, -5.0f);
      previous = next;
    }
    EXPECT_EQ(amg_step(state, "piano/D4.wav"), 0.0f);  // each recording keeps its own step
  }
}

TEST(Seeds, InstrumentIndexAndReproducibility) {
  // A Dynamic tone's index is its own number, 205. The piano index round-trips through
  // tone_from_id back to the Piano kind, and two accent states seeded alike produce identical
  // sequences.
  EXPECT_EQ(instrument_index(ToneId{ToneKind::Dynamic, 205}), 205u);
  const std::uint64_t piano = instrument_index(ToneId{ToneKind::Piano, 0});
  EXPECT_EQ(catalogue::tone_from_id(static_cast<std::uint16_t>(piano)).kind, ToneKind::Piano);
  AccentState a = accent_state(piano), b = accent_state(piano);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(accent_step(a), accent_step(b));
}

}  // namespace
}  // namespace quiravo::voice_manager
