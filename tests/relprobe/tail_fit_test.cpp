// The robust fit of tail length against note, and the shortening of long tails.
#include "tail_fit.h"

#include <gtest/gtest.h>

namespace relprobe {
namespace {

SampleOutcome detected(std::uint8_t note, std::uint32_t frames, std::uint32_t tail) {
  SampleOutcome o;
  o.note = note;
  o.frame_count = frames;
  o.release_point = frames - tail;
  return o;
}

TEST(FitReleaseTails, OutlierTailIsShortenedToTheLine) {
  SampleOutcomes outcomes{{"060", detected(60, 100000, 20000)},
                          {"062", detected(62, 100000, 18000)},
                          {"064", detected(64, 100000, 16000)},
                          {"066", detected(66, 100000, 14000)},
                          {"068", detected(68, 100000, 30000)}};
  // median 18000, median deviation 2000: 0.6745 * 12000 / 2000 > 3.5 leaves 068 out;
  // the other four lie on tail = 80000 - 1000 * note.
  const auto line = fit_release_tails(outcomes, "lib/x");
  ASSERT_TRUE(line.has_value());
  EXPECT_EQ(*line, "  [FIT] lib/x: corrected 1 sample(s) (line: tail=80000 + -1000.0\u00b7midi, fit_n=4)\n");
  EXPECT_EQ(outcomes["068"].release_point, 100000u - 12000u);
  EXPECT_EQ(outcomes["060"].release_point, 80000u);  // on the line: unchanged
}

TEST(FitReleaseTails, TooFewPointsOrNothingToShortenGivesNoLine) {
  SampleOutcomes three{{"060", detected(60, 100000, 5000)},
                       {"062", detected(62, 100000, 5000)},
                       {"064", detected(64, 100000, 90000)}};
  const SampleOutcomes before = three;
  EXPECT_FALSE(fit_release_tails(three, "x").has_value());
  EXPECT_EQ(three["064"].release_point, before.at("064").release_point);

  // Skipped samples and samples without a note are not points.
  SampleOutcomes mixed = three;
  SampleOutcome skipped = detected(66, 100000, 1000);
  skipped.skip = SkipReason::HardEnd;
  mixed["066"] = skipped;
  SampleOutcome unnamed = detected(0, 100000, 1000);
  unnamed.note.reset();
  mixed["tail"] = unnamed;
  EXPECT_FALSE(fit_release_tails(mixed, "x").has_value());
}

TEST(FitReleaseTails, PredictedTailNeverBelowFloorAndTailsOnlyShrink) {
  // All four tails are 100 frames: the line predicts 100, raised to 2200, so no
  // tail is longer than allowed and nothing moves.
  SampleOutcomes short_tails;
  for (std::uint8_t note : {60, 61, 62, 63}) short_tails[std::to_string(note)] = detected(note, 50000, 100);
  EXPECT_FALSE(fit_release_tails(short_tails, "x").has_value());

  // Equal tails of 1000 and one of 9000: the floor of 2200 is what the long one gets.
  SampleOutcomes outcomes;
  for (std::uint8_t note : {60, 61, 62, 63}) outcomes[std::to_string(note)] = detected(note, 50000, 1000);
  outcomes["64"] = detected(64, 50000, 9000);
  ASSERT_TRUE(fit_release_tails(outcomes, "x").has_value());
  EXPECT_EQ(outcomes["64"].release_point, 50000u - 2200u);
  EXPECT_EQ(outcomes["60"].release_point, 49000u);
}

TEST(FitTailLine, FlatWhenAllNotesAreEqual) {
  SampleOutcomes outcomes{{"a", detected(60, 100000, 1000)},
                          {"b", detected(60, 100000, 2000)},
                          {"c", detected(60, 100000, 3000)},
                          {"d", detected(60, 100000, 4000)}};
  const auto line = fit_tail_line(outcomes);
  ASSERT_TRUE(line.has_value());
  EXPECT_EQ(line->slope, 0.0);
  EXPECT_EQ(line->intercept, 2500.0);
  EXPECT_EQ(line->points_used, 4u);
}

}  // namespace
}  // namespace relprobe
