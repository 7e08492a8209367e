// The pitch probes over generated tones: the strongest frequency near a note,
// the voice measure on tones whose fundamental is faint or absent and whose
// octave below correlates as well, and the loudest stretch of a signal.
#include "common/frequency_probe.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace quiravo::frequency_probe {
namespace {

constexpr double kRate = 48000.0;

// A tone at `hz` with the given level per harmonic (the first is the
// fundamental), `frames` long.
std::vector<float> tone(double hz, const std::vector<double>& levels, std::size_t frames) {
  std::vector<float> x(frames);
  for (std::size_t i = 0; i < frames; ++i) {
    double v = 0.0;
    for (std::size_t k = 0; k < levels.size(); ++k)
      v += levels[k] * std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(k + 1) * static_cast<double>(i) / kRate + 0.3 * k);
    x[i] = static_cast<float>(0.2 * v);
  }
  return x;
}

double detuned(double hz, double cents) { return hz * std::pow(2.0, cents / 1200.0); }

TEST(FrequencyProbe, TheStrongestFrequencyNearANote) {
  const auto x = tone(detuned(440.0, 7.0), {1.0}, 24000);
  EXPECT_NEAR(pitch_offset_cents(x, 440.0, kRate), 7.0, 0.5);
  EXPECT_NEAR(peak_frequency(x, kRate, 400.0, 480.0, 0.05), detuned(440.0, 7.0), 0.1);
}

TEST(FrequencyProbe, TheVoiceMeasureFindsTheMeanPitchOfHarmonicTones) {
  struct Case {
    double note_hz;
    double cents;
    std::vector<double> levels;
  };
  const std::vector<Case> cases = {
      {55.0, -8.0, {0.02, 0.1, 0.6, 1.0, 0.7, 0.4, 0.2}},   // low, the fundamental all but gone
      {82.41, 9.0, {0.0, 1.0, 0.3, 0.8}},                    // no fundamental at all
      {261.63, -3.0, {1.0, 0.5, 0.25}},
      {1046.5, 4.5, {1.0, 0.2}},                            // a period of about 46 frames
  };
  for (const Case& c : cases) {
    const auto x = tone(detuned(c.note_hz, c.cents), c.levels, 9600);
    EXPECT_NEAR(periodic_pitch_offset_cents(x, c.note_hz, kRate), c.cents, 1.0) << c.note_hz;
  }
  // Too short a stretch for two periods gives no measure.
  EXPECT_EQ(periodic_pitch_offset_cents(std::vector<float>(100, 0.1f), 55.0, kRate), 0.0);
}

TEST(FrequencyProbe, TheLoudestStretch) {
  std::vector<float> x(48000, 0.01f);
  for (std::size_t i = 30000; i < 36000; ++i) x[i] = 0.5f;
  const std::size_t at = loudest_stretch(x, 4800);
  EXPECT_GE(at, 30000u - 1200u);
  EXPECT_LE(at + 4800, 36000u + 1200u);
  EXPECT_EQ(loudest_stretch(std::vector<float>(100, 1.0f), 4800), 0u);
}

}  // namespace
}  // namespace quiravo::frequency_probe
