// The synth's oversampled distortion unit: the half-band designs, the shared
// 20-sample latency of the dry, 4x and base-rate paths, each style's shape on
// rendered output, the drive-dependent values and the 5 ms style crossfade.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <numeric>
#include <set>
#include <vector>

#include "synth/oversample.h"

namespace quiravo::synth {
namespace {

// A unit whose tone filter passes the shaped signal unchanged (wet = u / (1 + drive/2)).
DistortionUnit open_unit(DistortionStyle style, float drive) {
  DistortionUnit u = distortion_unit_new(48000.0f);
  u.style = u.prev_style = style;
  u.drive = drive;
  u.tone = 1.0f;
  u.tone_coeff = 1.0f;
  u.crush_levels = distortion_crush_levels(drive);
  u.hold_length = distortion_hold_length(drive);
  return u;
}

std::vector<float> sine(std::size_t n, double hz, double amplitude) {
  std::vector<float> x(n);
  for (std::size_t i = 0; i < n; ++i) {
    x[i] = static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(i) / 48000.0));
  }
  return x;
}

TEST(HalfBand, EachSideSumsToAQuarter) {
  const auto a = halfband_design<9>(17, 7.5);
  const auto b = halfband_design<3>(5, 7.0);
  const auto c = halfband_design<4>(7, 7.0);
  EXPECT_NEAR(std::accumulate(a.begin(), a.end(), 0.0), 0.25, 1e-7);
  EXPECT_NEAR(std::accumulate(b.begin(), b.end(), 0.0), 0.25, 1e-7);
  EXPECT_NEAR(std::accumulate(c.begin(), c.end(), 0.0), 0.25, 1e-7);
  EXPECT_GT(a[0], 0.0f);  // the innermost tap leads, the next alternates
  EXPECT_LT(a[1], 0.0f);
  EXPECT_GT(std::fabs(a[0]), 50.0f * std::fabs(a[8]));  // the window tapers the outer taps
}

TEST(Distortion, StartValues) {
  const DistortionUnit u = distortion_unit_new(48000.0f);
  EXPECT_NEAR(u.tone_coeff, 0.525f, 1e-7f);
  EXPECT_EQ(u.style, DistortionStyle::Soft);
  EXPECT_FLOAT_EQ(u.xfade_step, 1.0f / 240.0f);
  EXPECT_EQ(distortion_crush_levels(0.0f), 2048.0f);
  EXPECT_EQ(distortion_crush_levels(1.0f), 2.0f);
  EXPECT_EQ(distortion_hold_length(0.0f), 1u);
  EXPECT_EQ(distortion_hold_length(1.0f), 32u);
  EXPECT_FLOAT_EQ(distortion_tone_coefficient(0.5f, 48000.0f), 0.525f);
  EXPECT_NEAR(distortion_tone_coefficient(0.5f, 96000.0f), 1.0f - std::pow(0.475f, 0.5f), 1e-6f);
}

TEST(Distortion, DryAndWetShareTheLatency) {
  DistortionUnit u = open_unit(DistortionStyle::Hard, 0.0f);
  const std::vector<float> x = sine(2000, 200.0, 0.8);  // well inside ±1: "hard" passes it
  for (std::size_t i = 0; i < x.size(); ++i) {
    const auto [dry, wet] = distortion_unit_tick(u, x[i]);
    const float before = i >= 20 ? x[i - 20] : 0.0f;
    EXPECT_EQ(dry, before) << i;
    if (i >= 60) {
      EXPECT_NEAR(wet, before, 2e-3f) << i;
    }
  }
}

TEST(Distortion, StylesShapeTheSignal) {
  // "fold" of 1.5 folds back to 0.5.
  DistortionUnit fold = open_unit(DistortionStyle::Fold, 0.0f);
  float wet = 0.0f;
  for (int i = 0; i < 200; ++i) wet = distortion_unit_tick(fold, 1.5f).second;
  EXPECT_NEAR(wet, 0.5f, 1e-5f);

  // "crush" at drive 1 keeps two levels a side.
  DistortionUnit crush = open_unit(DistortionStyle::Crush, 1.0f);
  std::set<float> levels;
  for (const float s : sine(4800, 110.0, 0.3)) levels.insert(distortion_unit_tick(crush, s).second * 1.5f);
  EXPECT_EQ(levels, (std::set<float>{-1.0f, -0.5f, 0.0f, 0.5f, 1.0f}));

  // "down" at drive 1 holds each value for 32 samples.
  DistortionUnit down = open_unit(DistortionStyle::Down, 1.0f);
  std::vector<float> out;
  for (int i = 0; i < 4800; ++i) out.push_back(distortion_unit_tick(down, -0.05f + 0.1f * i / 4800.0f).second);
  std::vector<std::size_t> changes;
  for (std::size_t i = 1; i < out.size(); ++i)
    if (std::fabs(out[i] - out[i - 1]) > 1e-5f) changes.push_back(i);
  ASSERT_GT(changes.size(), 100u);
  for (std::size_t k = 1; k < changes.size(); ++k) EXPECT_EQ(changes[k] - changes[k - 1], 32u);

  // The tone low-pass darkens: a bright input loses level with tone 0.
  DistortionUnit dark = distortion_unit_new(48000.0f);
  dark.style = dark.prev_style = DistortionStyle::Hard;
  dark.tone = 0.0f;
  dark.tone_coeff = distortion_tone_coefficient(0.0f, 48000.0f);
  double bright = 0.0;
  for (const float s : sine(4800, 9000.0, 0.5)) {
    bright = std::max<double>(bright, std::fabs(distortion_unit_tick(dark, s).second));
  }
  EXPECT_LT(bright, 0.15);
}

TEST(Distortion, AStyleChangeCrossfadesOverFiveMilliseconds) {
  DistortionUnit u = open_unit(DistortionStyle::Soft, 1.0f);
  const float x = 0.02f;  // gained to 0.4: soft gives tanh 0.4, crush at 2 levels gives 0.5
  const float soft = std::tanh(0.4f), crush = 0.5f;
  for (int i = 0; i < 200; ++i) distortion_unit_tick(u, x);
  u.crush_levels = 2.0f;
  distortion_unit_set_style(u, DistortionStyle::Crush);
  EXPECT_EQ(u.prev_style, DistortionStyle::Soft);
  std::vector<float> out;
  for (int i = 0; i < 400; ++i) out.push_back(distortion_unit_tick(u, x).second * 1.5f);
  // The 4x path weighs its shapes half way through its latency and the
  // base-rate path before it, so the crossfade dips a little at its start.
  EXPECT_NEAR(out[5], soft, 1e-5f);  // the change reaches the output after the latency
  EXPECT_GT(out[140], soft + 0.02f);  // half way: both shapes sound
  EXPECT_LT(out[140], crush - 0.02f);
  EXPECT_LT(out[250], crush - 0.01f);  // still fading after 5 ms less the latency
  for (int i = 30; i < 250; ++i) EXPECT_GE(out[i] + 1e-6f, out[i - 1]) << i;
  for (int i = 275; i < 400; ++i) EXPECT_NEAR(out[i], crush, 1e-6f) << i;
}

TEST(Distortion, ClearForgetsTheHistoryOfAUnitThatRan) {
  DistortionUnit u = open_unit(DistortionStyle::Hard, 0.5f);
  for (int i = 0; i < 50; ++i) distortion_unit_tick(u, 0.7f);
  distortion_unit_clear(u);
  EXPECT_FALSE(u.ran);
  const auto [dry, wet] = distortion_unit_tick(u, 0.0f);
  EXPECT_EQ(dry, 0.0f);
  EXPECT_EQ(wet, 0.0f);
}

}  // namespace
}  // namespace quiravo::synth
