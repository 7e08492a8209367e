// The amp-model calibration: the built-in test signal's levels and shape (four
// struck chords of tuned notes), the block loudness, the factory trims, pads
// and drives, the FFT convolution, and trims measured on models whose gain is
// known.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "common/frequency_probe.h"
#include "support/nam_fixtures.h"
#include "quiravo-fx/nam-inference/src/loader/block_loudness.h"
#include "quiravo-fx/nam-inference/src/loader/calibration.h"
#include "quiravo-fx/nam-inference/src/loader/dispatcher.h"

namespace {

using namespace quiravo::fx::nam_inference;

double db(double v) { return 20.0 * std::log10(v); }

std::vector<float> stereo(const std::vector<float>& mono) {
  std::vector<float> s;
  for (float v : mono) s.insert(s.end(), {v, v});
  return s;
}

TEST(CalibrationSignal, HasTheLengthLevelsAndFourChords) {
  const auto x = calibration_signal_floats();
  ASSERT_EQ(x.size(), 211200u);
  double peak = 0.0, sum = 0.0;
  for (float v : x) {
    peak = std::max(peak, static_cast<double>(std::fabs(v)));
    sum += static_cast<double>(v) * v;
  }
  EXPECT_NEAR(db(peak), -6.8, 0.05);
  EXPECT_NEAR(10.0 * std::log10(sum / static_cast<double>(x.size())), -22.4, 0.05);
  EXPECT_NEAR(measure_block_lufs(stereo(x)), -20.4, 0.05);
  // Four strikes about a second apart, each decaying: every second starts far
  // louder than it ends.
  for (int s = 0; s < 4; ++s) {
    auto rms = [&](double from, double to) {
      double e = 0.0;
      const auto a = static_cast<std::size_t>(from * 48000), b = static_cast<std::size_t>(to * 48000);
      for (std::size_t i = a; i < b; ++i) e += static_cast<double>(x[i]) * x[i];
      return 10.0 * std::log10(e / static_cast<double>(b - a));
    };
    SCOPED_TRACE(s);
    if (s > 0) {
      EXPECT_GT(rms(s + 0.05, s + 0.25), rms(s - 0.2, s) + 3.0);
    }
    EXPECT_GT(rms(s + 0.05, s + 0.25), rms(s + 0.75, s + 0.95) + 6.0);
    // Struck notes of a tuned instrument: the energy between 100 and 800 Hz
    // sits on the semitones of A 440, far above the quarter tones between.
    const std::span<const float> held(x.data() + static_cast<std::size_t>((s + 0.1) * 48000), 48000 * 7 / 10);
    double on = 0.0, between = 0.0;
    for (int note = 44; note <= 79; ++note) {
      on += quiravo::frequency_probe::power_at(held, 440.0 * std::pow(2.0, (note - 69) / 12.0), 48000.0);
      between += quiravo::frequency_probe::power_at(held, 440.0 * std::pow(2.0, (note - 68.5) / 12.0), 48000.0);
    }
    EXPECT_GT(on, 10.0 * between);
  }
}

TEST(BlockLoudness, SineSilenceAndShortBlocks) {
  std::vector<float> sine;
  for (int i = 0; i < 48000; ++i) {
    const float v = static_cast<float>(std::sin(2.0 * std::numbers::pi * 1000.0 * i / 48000.0));
    sine.insert(sine.end(), {v, v});
  }
  EXPECT_NEAR(measure_block_lufs(sine), 0.0f, 0.01f);
  // One channel alone is about 3 dB lower.
  std::vector<float> left = sine;
  for (std::size_t i = 1; i < left.size(); i += 2) left[i] = 0.0f;
  EXPECT_NEAR(measure_block_lufs(left), -3.01f, 0.02f);
  // An odd last sample is ignored.
  std::vector<float> odd = sine;
  odd.push_back(1.0f);
  EXPECT_EQ(measure_block_lufs(odd), measure_block_lufs(sine));
  EXPECT_EQ(measure_block_lufs(std::span<const float>(sine.data(), 4800)), -120.0f);  // 2400 frames
  EXPECT_GT(measure_block_lufs(std::span<const float>(sine.data(), 4802)), -120.0f);
  EXPECT_EQ(measure_block_lufs(std::vector<float>(96000, 0.0f)), -120.0f);
  EXPECT_EQ(measure_block_lufs(std::vector<float>{0.5f}), -120.0f);
}

TEST(CalibrationRules, FactoryTrimsPadsAndDrives) {
  EXPECT_EQ(factory_trim_db("01_Clean.nam"), 8.57f);
  EXPECT_EQ(factory_trim_db("09_Metal_80s.nam"), -7.49f + -2.0f);
  EXPECT_NEAR(*factory_trim_db("09_Metal_80s.nam"), -9.49f, 1e-5f);
  EXPECT_EQ(factory_trim_db("02_Clean_Vintage.nam"), 25.96f);
  EXPECT_EQ(factory_trim_db("13_Bass_Crunch.nam"), -10.0f);
  EXPECT_FALSE(factory_trim_db("01_clean.nam").has_value());
  EXPECT_EQ(input_pad_db("02_Clean_Vintage.nam"), -14.0f);
  EXPECT_EQ(input_pad_db("01_Clean.nam"), 0.0f);
  EXPECT_EQ(calibration_drive_db("01_clean.nam"), 0.0f);
  EXPECT_EQ(calibration_drive_db("My BASS amp.nam"), 0.0f);
  EXPECT_EQ(calibration_drive_db("a.nam"), -24.0f);
  EXPECT_EQ(calibration_drive_db(""), -24.0f);
  EXPECT_EQ(trim_gain(std::nullopt), 1.0f);
  EXPECT_NEAR(trim_gain(6.0206f), 2.0f, 1e-4f);
  EXPECT_EQ(trim_gain(80.0f), 1000.0f);
  EXPECT_EQ(trim_gain(-80.0f), 0.001f);
  EXPECT_EQ(trim_gain(std::nanf("")), 1.0f);
}

TEST(CalibrationRules, FftConvolutionMatchesTheDirectSum) {
  const auto x = nam_fixture::seeded_signal(3000, 4);
  const auto h = nam_fixture::seeded_weights(77, 5);
  const auto y = convolve_truncated(x, h);
  ASSERT_EQ(y.size(), x.size());
  for (std::size_t n = 0; n < x.size(); n += 13) {
    double acc = 0.0;
    for (std::size_t k = 0; k < h.size() && k <= n; ++k) acc += static_cast<double>(x[n - k]) * h[k];
    ASSERT_NEAR(y[n], acc, 1e-4) << n;
  }
}

NamModelPtr gain_model(float gain) {
  testing::internal::CaptureStderr();
  auto m = build_model(nam_fixture::lstm_data(0, 1, {gain, 0.0f}));
  testing::internal::GetCapturedStderr();
  return std::move(*m);
}

TEST(Calibration, MeasuresTheTrimOfAKnownGain) {
  NamModelPtr half = gain_model(0.5f);
  EXPECT_NEAR(*calibrate_trim_db(*half, "clean_a.nam", {}), 6.02f, 0.01f);
  const std::vector<float> impulse{1.0f};
  EXPECT_NEAR(*calibrate_trim_db(*half, "clean_a.nam", impulse), 16.02f, 0.01f);
  EXPECT_NEAR(*calibrate_trim_db(*half, "a.nam", {}), 30.02f, 0.01f);
  // A two-tap cabinet of 0.5 + 0.5 delayed is a gentle low-pass: a trim a little
  // above the impulse's.
  const std::vector<float> two{0.5f, 0.5f};
  const float soft = *calibrate_trim_db(*half, "clean_a.nam", two);
  EXPECT_GT(soft, 16.02f);
  EXPECT_LT(soft, 19.0f);
  // Silence is no measurement.
  NamModelPtr silent = gain_model(0.0f);
  EXPECT_FALSE(calibrate_trim_db(*silent, "clean_a.nam", {}).has_value());
  // Limited to +60 dB.
  NamModelPtr tiny = gain_model(1e-4f);
  EXPECT_EQ(calibrate_trim_db(*tiny, "clean_a.nam", {}), 60.0f);
}

TEST(Calibration, CacheKeepsOneTrimPerPathText) {
  CalibrationCache cache;
  EXPECT_FALSE(cache.find("/a/x.nam").has_value());
  cache.store("/a/x.nam", 3.0f);
  cache.store("/a//x.nam", 4.0f);
  cache.store("/a/x.nam", 5.0f);
  EXPECT_EQ(cache.find("/a/x.nam"), 5.0f);
  EXPECT_EQ(cache.find("/a//x.nam"), 4.0f);
}

}  // namespace
