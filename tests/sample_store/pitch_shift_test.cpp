// The Rubber Band shifter on its own: which shifters can be built, output that
// starts with the input and lasts input × time factor, the pitch of a shifted
// sine, channels kept apart, short channels padded, and one shifter serving
// several renders alike.
#include "sample_store/pitch_shift.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "support/frequency_probe.h"

namespace quiravo::sample_store::pitch_shift {
namespace {

// Sample rate of every test signal and of the frequency probe.
constexpr double kRate = 48000.0;

double rms(std::span<const float> x) {
  double sum = 0.0;
  for (float v : x) sum += static_cast<double>(v) * v;
  return x.empty() ? 0.0 : std::sqrt(sum / static_cast<double>(x.size()));
}

// A zero rate, or a channel count other than one or two, gives no shifter.
TEST(PitchShift, BuildsOnlyForARateAndOneOrTwoChannels) {
  EXPECT_EQ(make_rubberband_shifter(0, 1), nullptr);
  EXPECT_EQ(make_rubberband_shifter(48000, 0), nullptr);
  EXPECT_EQ(make_rubberband_shifter(48000, 3), nullptr);
  EXPECT_NE(make_rubberband_shifter(44100, 1), nullptr);
  EXPECT_NE(make_rubberband_shifter(96000, 2), nullptr);
}

TEST(PitchShift, ShiftsASineAndStretchesItsLength) {
  auto shifter = make_rubberband_shifter(48000, 1);
  ASSERT_NE(shifter, nullptr);
  const std::vector<std::vector<float>> input = {test::sine_wave(24000, 440.0, kRate)};
  struct Case {
    double semitones;
    double time_factor;
  };
  // Each ratio is 2^(s/12), so +7 semitones turns 440 Hz into about 659 Hz. A time factor of 1.2
  // turns 24000 frames into about 28800, within 64. Only the middle half is probed, searching
  // between 90 % and 110 % of the target, so the onset and tail do not count.
  for (const Case c : {Case{7.0, 1.0}, Case{-5.0, 1.2}, Case{12.0, 0.84}}) {
    SCOPED_TRACE(c.semitones);
    const auto out = shifter->render(input, std::pow(2.0, c.semitones / 12.0), c.time_factor);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_NEAR(static_cast<double>(out[0].size()), 24000.0 * c.time_factor, 64.0);
    const double expected = 440.0 * std::pow(2.0, c.semitones / 12.0);
    const std::size_t n = out[0].size();
    const std::span<const float> middle(out[0].data() + n / 4, n / 2);
    EXPECT_NEAR(test::peak_frequency(middle, kRate, expected * 0.9, expected * 1.1, 0.25), expected, expected * 0.003);
    EXPECT_NEAR(rms(middle), 0.5 / std::sqrt(2.0), 0.1);
  }
}

TEST(PitchShift, KeepsChannelsApartAndPadsAShortChannel) {
  auto shifter = make_rubberband_shifter(48000, 2);
  ASSERT_NE(shifter, nullptr);
  // The second channel is half as long and silent. Both output channels come back the same length,
  // about 24000, and the silent one stays quiet while the sine keeps its level.
  const std::vector<std::vector<float>> input = {test::sine_wave(24000, 300.0, kRate), std::vector<float>(12000, 0.0f)};
  const auto out = shifter->render(input, std::pow(2.0, 3.0 / 12.0), 1.0);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].size(), out[1].size());
  EXPECT_NEAR(static_cast<double>(out[0].size()), 24000.0, 64.0);
  EXPECT_GT(rms(out[0]), 0.2);
  EXPECT_LT(rms(out[1]), 0.02);
}

// A render with other input and factors in between must not change a repeat of the first, so no
// state carries over between renders. An empty channel renders empty.
TEST(PitchShift, OneShifterRendersAlikeEveryTime) {
  auto shifter = make_rubberband_shifter(48000, 1);
  ASSERT_NE(shifter, nullptr);
  const std::vector<std::vector<float>> a = {test::sine_wave(9000, 220.0, kRate, 0.5, 0.1)};
  const std::vector<std::vector<float>> b = {test::sine_wave(5000, 660.0, kRate)};
  const auto first = shifter->render(a, 1.5, 0.9);
  (void)shifter->render(b, 0.7, 1.3);
  EXPECT_EQ(shifter->render(a, 1.5, 0.9), first);
  const std::vector<std::vector<float>> empty(1);
  EXPECT_TRUE(shifter->render(empty, 1.5, 1.0)[0].empty());
}

}  // namespace
}  // namespace quiravo::sample_store::pitch_shift
