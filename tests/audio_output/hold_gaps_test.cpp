// The hold bench's gap finder (bench/audio_output/hold_gaps.h): silent runs
// inside a recorded tone are found where they are and as long as they are, the
// tone's ends are left out, a recording with too little tone (a short run, a
// stream that hardly started) has nothing to count and is read within its
// bounds, and gaps of two recordings at the same moment are told as shared.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "bench/audio_output/hold_gaps.h"

namespace pulse_hold {
namespace {

constexpr std::uint32_t kRate = 48000;

// `seconds` of silence, then a 440 Hz tone over [from, to) seconds, with
// silent holes at the given (start, length) in seconds.
std::vector<float> recording(double seconds, double from, double to,
                             const std::vector<std::pair<double, double>>& holes = {}) {
  std::vector<float> samples(static_cast<std::size_t>(seconds * kRate), 0.0f);
  for (std::size_t i = static_cast<std::size_t>(from * kRate); i < static_cast<std::size_t>(to * kRate); ++i) {
    // Offset from zero, so the tone itself never reads as silence.
    samples[i] = static_cast<float>(0.3 * std::sin(2.0 * std::numbers::pi * 440.0 * i / kRate) + 0.35);
  }
  for (const auto& [start, length] : holes) {
    const auto first = static_cast<std::size_t>(start * kRate);
    for (std::size_t i = first; i < first + static_cast<std::size_t>(length * kRate); ++i) samples[i] = 0.0f;
  }
  return samples;
}

TEST(HoldGaps, SilentRunsInsideTheToneAreFoundWhereAndAsLongAsTheyAre) {
  const Gaps gaps = find_gaps(recording(3.0, 0.5, 2.5, {{1.0, 0.010}, {2.0, 0.025}}), kRate);
  ASSERT_EQ(gaps.count, 2);
  EXPECT_NEAR(gaps.runs[0].start_s, 1.0, 0.001);
  EXPECT_NEAR(gaps.runs[0].ms, 10.0, 0.1);
  EXPECT_NEAR(gaps.runs[1].start_s, 2.0, 0.001);
  EXPECT_NEAR(gaps.longest_ms, 25.0, 0.1);
  EXPECT_NEAR(gaps.total_ms, 35.0, 0.2);
  EXPECT_NEAR(gaps.tone_seconds, 1.8, 0.001) << "a tenth of a second left out at each end";
}

TEST(HoldGaps, TooLittleToneHasNothingToCount) {
  struct Case {
    const char* what;
    std::vector<float> samples;
  };
  const Case cases[] = {
      {"no tone", recording(1.0, 0.0, 0.0)},
      {"a tone shorter than its two left-out tenths", recording(1.0, 0.4, 0.55)},
      {"a tone ending within the recording's first tenth, then silence", recording(2.0, 0.0, 0.05)},
      {"a tone only in the recording's last tenth", recording(2.0, 1.95, 2.0)},
  };
  for (const Case& c : cases) {
    const Gaps gaps = find_gaps(c.samples, kRate);
    EXPECT_EQ(gaps.count, 0) << c.what;
    EXPECT_EQ(gaps.tone_seconds, 0.0) << c.what;
  }
}

TEST(HoldGaps, GapsAtTheSameMomentAreShared) {
  const Gaps ours = find_gaps(recording(3.0, 0.2, 2.8, {{1.00, 0.010}, {2.00, 0.010}}), kRate);
  const Gaps peer = find_gaps(recording(3.0, 0.2, 2.8, {{1.02, 0.005}}), kRate);
  EXPECT_EQ(shared_gaps(ours, peer), 1);
  EXPECT_EQ(shared_gaps(peer, ours), 1);
  EXPECT_EQ(shared_gaps(ours, Gaps{}), 0);
  const std::vector<Gap> alone = unshared_gaps(ours, peer);
  ASSERT_EQ(alone.size(), 1u);
  EXPECT_NEAR(alone[0].start_s, 2.0, 0.001) << "the gap the peer does not have";
}

}  // namespace
}  // namespace pulse_hold
