// Level scans: peak, end point, first audible frame, the abrupt-end test, RMS
// windows against a direct computation, and the 6 dB loudness test.
#include "level_scan.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace relprobe {
namespace {

TEST(PeakLevel, LargestMagnitudeIgnoringNaN) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(peak_level(std::vector<float>{0.1f, -0.7f, nan, 0.3f}), 0.7f);
  EXPECT_EQ(peak_level(std::vector<float>{nan, -0.2f}), 0.2f);
  EXPECT_EQ(peak_level(std::vector<float>{}), 0.0f);
}

TEST(PeakLevel, AnyLengthAndPositionGivesTheLargestMagnitude) {
  // Lengths around the four-value steps, the peak (negative) and a NaN at every
  // position, including the tail past the last full step.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (std::size_t length = 1; length <= 13; ++length) {
    for (std::size_t at = 0; at < length; ++at) {
      std::vector<float> frames(length);
      for (std::size_t i = 0; i < length; ++i) frames[i] = (i % 2 == 0 ? 0.01f : -0.02f) * static_cast<float>(i + 1);
      frames[at] = -0.9f;
      frames[(at + 1) % length] = length > 1 ? nan : frames[(at + 1) % length];
      SCOPED_TRACE(::testing::Message() << "length " << length << ", peak at " << at);
      EXPECT_EQ(peak_level(frames), 0.9f);
    }
  }
}

TEST(EndPoint, OnePastLastFrameAboveHalfAPercentOfPeak) {
  const std::vector<float> frames{0.0f, 1.0f, 0.004f, 0.003f};
  EXPECT_EQ(end_point(frames, 1.0f), 2u);  // 0.004 is not above 0.005
  const std::vector<float> louder_tail{0.0f, 1.0f, 0.006f, 0.0f};
  EXPECT_EQ(end_point(louder_tail, 1.0f), 3u);
  // Below one millionth everything counts as sound.
  EXPECT_EQ(end_point(std::vector<float>(10, 0.0f), 0.0f), 10u);
}

TEST(FirstAudibleFrame, FirstFrameAtOrAboveTheStartLevel) {
  EXPECT_EQ(first_audible_frame(std::vector<float>{0.0f, 0.00009f, -0.0001f, 0.5f}), 2u);
  EXPECT_EQ(first_audible_frame(std::vector<float>{0.0f, 0.00005f}), std::nullopt);
}

std::vector<float> constant_then_zero(std::size_t frames, std::size_t stop, float level) {
  std::vector<float> out(frames, 0.0f);
  for (std::size_t i = 0; i < stop; ++i) out[i] = (i % 2 == 0) ? level : -level;
  return out;
}

TEST(FindEndTrim, AbruptStopBeforeSilence) {
  const auto frames = constant_then_zero(48000, 24000, 1.0f);
  const EndTrim trim = find_end_trim(frames, 48000);
  EXPECT_TRUE(trim.abrupt);
  EXPECT_EQ(trim.index, 24000u);
}

TEST(FindEndTrim, FadeOutIsNotAbrupt) {
  // A linear fade over 20000 frames: the 240 frames before the end point stay
  // below 2 % of the peak.
  std::vector<float> frames(48000, 0.0f);
  for (std::size_t i = 0; i < 20000; ++i) frames[i] = 1.0f;
  for (std::size_t i = 0; i < 20000; ++i) frames[20000 + i] = 1.0f - static_cast<float>(i) / 20000.0f;
  const EndTrim trim = find_end_trim(frames, 48000);
  EXPECT_FALSE(trim.abrupt);
  // Last frame above 0.005: 1 - i/20000 > 0.005  <=>  i < 19900, so frame 39899.
  EXPECT_EQ(trim.index, 39900u);
}

TEST(FindEndTrim, TooShortOrSilentIsNo) {
  EXPECT_FALSE(find_end_trim(constant_then_zero(900, 450, 1.0f), 48000).abrupt);  // fewer than 960 frames
  EXPECT_FALSE(find_end_trim(std::vector<float>(48000, 0.0f), 48000).abrupt);
  EXPECT_FALSE(find_end_trim(std::vector<float>{}, 48000).abrupt);
  // The end point lies within the first 10 ms: no.
  EXPECT_FALSE(find_end_trim(constant_then_zero(4800, 100, 1.0f), 48000).abrupt);
}

TEST(RmsWindows, MatchesDirectComputationOverFullWindowsOnly) {
  std::vector<float> frames(1050);
  for (std::size_t i = 0; i < frames.size(); ++i) frames[i] = std::sin(0.37f * static_cast<float>(i)) * 0.25f;
  const auto table = rms_windows(frames, 1050, 100);
  ASSERT_EQ(table.size(), 10u);  // the partial window at the end is left out
  for (std::size_t k = 0; k < table.size(); ++k) {
    double sum = 0.0;
    for (std::size_t i = 0; i < 100; ++i) sum += static_cast<double>(frames[k * 100 + i]) * frames[k * 100 + i];
    EXPECT_FLOAT_EQ(table[k], static_cast<float>(std::sqrt(sum / 100.0))) << k;
  }
  EXPECT_EQ(rms_windows(frames, 500, 100).size(), 5u);
}

TEST(LastLoudWindow, SixDecibelsBelowReferenceIsTheLimit) {
  const auto level = [](double db) { return static_cast<float>(std::pow(10.0, db / 20.0)); };
  std::vector<float> table{level(-10), level(-15.9), level(-16.1), level(-30)};
  EXPECT_EQ(last_loud_window(table, 0, 4, -10.0f), 1u);
  EXPECT_EQ(last_loud_window(table, 2, 4, -10.0f), std::nullopt);
  EXPECT_EQ(last_loud_window(table, 0, 1, -10.0f), 0u);
  // Silent windows count at the -180 dB floor.
  EXPECT_EQ(last_loud_window(std::vector<float>{0.0f}, 0, 1, -175.0f), 0u);
}

}  // namespace
}  // namespace relprobe
