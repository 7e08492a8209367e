// Release-point detection over generated envelopes (a drop, a slow fade, a held
// tone, a loud tail, short and silent sounds, loops), and notes from stems.
#include "release_detect.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "fixtures.h"
#include "level_scan.h"
#include "shapes.h"

namespace relprobe {
namespace {

using namespace test;
using namespace test::shapes;

ReleaseDetection detect(const std::vector<float>& frames, std::optional<std::uint32_t> loop_end = std::nullopt) {
  return detect_release_point(frames, kRate, end_point(frames, peak_level(frames)), loop_end);
}

void expect_release(const ReleaseDetection& d, std::size_t point, bool fallback) {
  ASSERT_FALSE(d.skip.has_value()) << skip_reason_text(*d.skip);
  EXPECT_EQ(d.release_point, point);
  EXPECT_EQ(d.fallback, fallback);
}

void expect_skip(const ReleaseDetection& d, SkipReason reason) {
  ASSERT_TRUE(d.skip.has_value()) << "release point " << d.release_point;
  EXPECT_EQ(skip_reason_text(*d.skip), skip_reason_text(reason));
}

TEST(DetectReleasePoint, DropMarksTheReleaseTwoWindowsBefore) {
  // The first window after the drop is 20 dB down; the release is the start of
  // the window two before it.
  expect_release(detect(drop_and_decay()), kDropAt - 2 * kWindow, false);
}

TEST(DetectReleasePoint, ShortSoundSearchesOnlyItsLastFifth) {
  // 0.8 s long: the search starts at 80 % of the end point, after the drop, and
  // no window there is loud, so the release falls back to the search start.
  const std::size_t start = static_cast<std::size_t>(0.8f * static_cast<float>(kShortDropCut));
  const std::size_t s = (start + kWindow - 1) / kWindow;
  expect_release(detect(short_drop()), s * kWindow, true);
}

TEST(DetectReleasePoint, LoopEndKeepsTheSearchAfterTheLoop) {
  // A loop ending one window after the drop hides the drop; nothing loud remains,
  // so the release falls back to the loop end (a window boundary here).
  const std::uint32_t loop_end = kDropAt + kWindow;
  expect_release(detect(drop_and_decay(), loop_end), loop_end, true);
  // A loop end in the last window leaves no room to search.
  const std::uint32_t late = (kDropCut / kWindow - 1) * kWindow + 10;
  expect_skip(detect(drop_and_decay(), late), SkipReason::TooShort);
}

TEST(DetectReleasePoint, QuietTailFallsBackBeforeTheEnd) {
  // A slow decay: no 8 dB step, no window of the last second within 6 dB of the
  // loudest, so the release sits 0.3 s before the end point (the cut).
  expect_release(detect(slow_decay()), kSlowCut - static_cast<std::size_t>(0.3f * kRate), true);
}

// RMS of window k of a tone held at full level until `from` and decaying with time
// constant tau after it, relative to the held level, in dB (a sine over whole
// periods: the mean square is half the envelope's).
double fade_window_db(std::size_t k, std::size_t from, double tau) {
  const double a = (static_cast<double>(k * kWindow) - static_cast<double>(from)) / kRate;
  const double w = static_cast<double>(kWindow) / kRate;
  if (a + w <= 0.0) return 0.0;
  const double mean = (tau / (2.0 * w)) * (std::exp(-2.0 * a / tau) - std::exp(-2.0 * (a + w) / tau));
  return 10.0 * std::log10(mean);
}

TEST(DetectReleasePoint, SlowFadeReleasesAtTheLastLoudWindow) {
  std::size_t last_loud = 0;
  for (std::size_t k = kFadeAt / kWindow; fade_window_db(k, kFadeAt, kFadeTau) > -6.0; ++k) last_loud = k;
  ASSERT_GT(last_loud * kWindow, kFadeCut - static_cast<std::size_t>(0.3f * kRate));  // beats the fallback
  expect_release(detect(hold_then_fade()), last_loud * kWindow, false);
}

TEST(DetectReleasePoint, SoundsWithoutADecayAreSkipped) {
  expect_skip(detect(abrupt_stop()), SkipReason::HardEnd);
  expect_skip(detect(held_to_end()), SkipReason::HardEnd);
  expect_skip(detect(std::vector<float>(kRate, 0.0f)), SkipReason::HardEnd);
  expect_skip(detect(loud_tail()), SkipReason::SustainedTail);
}

TEST(DetectReleasePoint, ShortSoundsAreSkipped) {
  expect_skip(detect(very_short()), SkipReason::TooShort);
  // 0.15 s: three windows only.
  expect_skip(detect(tone(7200, 0, 7200, [](std::size_t) { return 0.5; })), SkipReason::TooShort);
  expect_skip(detect_release_point(std::vector<float>(100, 0.1f), 0, 100, std::nullopt), SkipReason::TooShort);
}

TEST(MidiNoteFromStem, FirstThreeBytes) {
  const struct {
    const char* stem;
    std::optional<std::uint8_t> note;
  } cases[] = {
      {"060", 60}, {"+60x", 60}, {"60_a", std::nullopt}, {"256", std::nullopt}, {"1234", 123},
      {"127_rel", 127}, {"255", 255}, {"06", std::nullopt}, {"-60", std::nullopt}, {"._060", std::nullopt},
      {"\xC3\xA9" "0", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(midi_note_from_stem(c.stem), c.note) << c.stem;
}

TEST(ReleaseWindowLength, FiftyMillisecondsRounded) {
  EXPECT_EQ(release_window_length(48000), 2400u);
  EXPECT_EQ(release_window_length(44100), 2205u);
  EXPECT_EQ(release_window_length(22050), 1103u);  // 1102.5 rounds away from zero
  EXPECT_EQ(release_window_length(9), 0u);
}

}  // namespace
}  // namespace relprobe
