// The loudness auto-trim: pure sines measured against the K-weighting filters'
// own frequency response, the trim's clamps, the figure of each role, silent
// patches and rates, repeatability, and patches that were never repaired
// (non-finite floats, octave offsets at the ends of their integer range).
#include "synth/loudness_trim.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <string>
#include <vector>

#include "common/json_read.h"
#include "quiravo-fx/src/lufs.h"
#include "synth/expression_table.h"
#include "synth/synth_params_json.h"

namespace quiravo::synth {
namespace {

constexpr double kPi = 3.14159265358979323846;

// One sine per note at a fixed level: oscillator 1 alone, no filter, no drift,
// full level at any velocity, every effect off.
SynthParams pure_sine_patch(float level) {
  SynthParams p;
  p.osc1_waveform = SynthWaveform::Sine;
  p.osc1_level = level;
  p.osc2_enabled = false;
  p.sub_enabled = false;
  p.noise_enabled = false;
  p.filter_enabled = false;
  p.analog_enabled = false;
  p.lfo1_enabled = false;
  p.lfo2_enabled = false;
  p.vel_to_amp = 0.0f;
  p.amp_attack = 0.0f;
  p.amp_sustain = 1.0f;
  p.reverb_enabled = false;
  return p;
}

double biquad_power_gain(const fx::biquad::Biquad& s, double f, double rate) {
  const std::complex<double> z1 = std::polar(1.0, -2.0 * kPi * f / rate);
  const std::complex<double> h = (s.b0 + s.b1 * z1 + s.b2 * z1 * z1) / (1.0 + s.a1 * z1 + s.a2 * z1 * z1);
  return std::norm(h);
}

// The loudness a held chord of pure sines of peak `amplitude` reads: each
// sine's mean square (amplitude^2 / 2) on both channels, weighted by the
// meter's shelf and high-pass at its frequency.
double analytic_lufs(const std::vector<int>& notes, double amplitude, float rate) {
  fx::lufs::LufsMeter meter;
  fx::lufs::lufs_meter_set_sample_rate(meter, rate);
  double energy = 0.0;
  for (int note : notes) {
    const double f = 440.0 * std::exp2((note - 69) / 12.0);
    const double weight = biquad_power_gain(meter.shelf[0], f, rate) * biquad_power_gain(meter.highpass[0], f, rate);
    energy += 2.0 * (amplitude * amplitude / 2.0) * weight;
  }
  return 10.0 * std::log10(energy) - 0.691;
}

class LoudnessTrim : public ::testing::Test {
 protected:
  void SetUp() override { expression_table().reset(); }
};

TEST_F(LoudnessTrim, PureSinesReadAsTheWeightingFiltersPredict) {
  // A voice at full level renders half scale (the voice's own 0.5).
  struct Case {
    std::uint8_t role;
    std::vector<int> notes;
    float rate;
  } cases[] = {
      {0, {48, 60, 64}, 48000.0f},
      {7, {48, 60, 64}, 48000.0f},  // a role past bass plays the chord figure
      {1, {64}, 48000.0f},
      {2, {48}, 48000.0f},
      {0, {48, 60, 64}, 44100.0f},
  };
  for (const Case& c : cases) {
    const float level = 0.3f;
    const double expected = analytic_lufs(c.notes, 0.5 * level, c.rate);
    const double measured = autotrim_loudness(pure_sine_patch(level), c.role, c.rate);
    EXPECT_NEAR(measured, expected, 0.05) << "role " << int(c.role) << " at " << c.rate;
    EXPECT_NEAR(synth_autotrim_db(pure_sine_patch(level), c.role, c.rate), -12.0 - expected, 0.05);
  }
}

TEST_F(LoudnessTrim, TrimBringsTheLoudnessToMinusTwelveWithinTwelveDecibels) {
  // Levels chosen from the analytic reading of the chord figure at 48 kHz.
  const double at_full_level = analytic_lufs({48, 60, 64}, 0.5, 48000.0f);
  struct Case {
    double loudness;  // what the patch should measure
    double trim;
  } cases[] = {{-20.0, 8.0}, {-30.0, 12.0}, {0.0, -12.0}, {3.0, -12.0}, {-12.0, 0.0}};
  for (const Case& c : cases) {
    const auto level = static_cast<float>(std::pow(10.0, (c.loudness - at_full_level) / 20.0));
    EXPECT_NEAR(synth_autotrim_db(pure_sine_patch(level), 0, 48000.0f), c.trim, 0.05) << c.loudness;
  }
}

TEST_F(LoudnessTrim, TrimOfAReading) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double lufs;
    double trim;
  } cases[] = {{-20.0, 8.0}, {-30.0, 12.0}, {0.0, -12.0}, {-60.0, 0.0}, {-59.5, 12.0},
               {-120.0, 0.0}, {-inf, 0.0},   {inf, 0.0},   {std::nan(""), 0.0}};
  for (const Case& c : cases) EXPECT_EQ(autotrim_db_for_loudness(c.lufs), c.trim) << c.lufs;
}

TEST_F(LoudnessTrim, SilentPatchesAndUnusableRatesAnswerZero) {
  SynthParams silent;  // the defaults, every source off
  silent.osc1_enabled = silent.osc2_enabled = silent.sub_enabled = silent.noise_enabled = false;
  for (std::uint8_t role : {0, 1, 2})
    EXPECT_EQ(synth_autotrim_db(silent, role, 48000.0f), 0.0) << int(role);
  // Quieter than -60 LUFS counts as silent too.
  EXPECT_EQ(synth_autotrim_db(pure_sine_patch(0.0005f), 1, 48000.0f), 0.0);
  for (float rate : {0.0f, -48000.0f, std::numeric_limits<float>::quiet_NaN()})
    EXPECT_EQ(synth_autotrim_db(pure_sine_patch(0.3f), 0, rate), 0.0) << rate;
}

TEST_F(LoudnessTrim, SamePatchAndRoleGiveTheSameAnswer) {
  SynthParams p;  // the defaults: saw and triangle pair, filter, reverb, analog drift
  p.unison_voices = 4;
  p.unison_detune = 20.0f;
  for (std::uint8_t role : {0, 1, 2}) {
    const double first = synth_autotrim_db(p, role, 48000.0f);
    EXPECT_EQ(synth_autotrim_db(p, role, 48000.0f), first) << int(role);
    EXPECT_GT(first, -12.0);
    EXPECT_LT(first, 12.0);
  }
}

TEST_F(LoudnessTrim, BassIsMeasuredWithoutTheEffectsChain) {
  SynthParams dry = pure_sine_patch(0.3f);
  SynthParams wet = dry;
  wet.reverb_enabled = true;
  wet.reverb_mix = 1.0f;
  wet.reverb_size = 1.0f;
  wet.reverb_trim = 12.0f;
  wet.auto_gain_db = 6.0f;
  EXPECT_EQ(autotrim_loudness(wet, 2, 48000.0f), autotrim_loudness(dry, 2, 48000.0f));
  // The other figures run through the chain: its reverb and loudness trim count.
  for (std::uint8_t role : {0, 1})
    EXPECT_GT(std::abs(autotrim_loudness(wet, role, 48000.0f) - autotrim_loudness(dry, role, 48000.0f)), 1.0) << int(role);
  SynthParams trimmed = dry;
  trimmed.auto_gain_db = -6.0f;
  EXPECT_NEAR(autotrim_loudness(trimmed, 1, 48000.0f), autotrim_loudness(dry, 1, 48000.0f) - 6.0, 0.01);
}

TEST_F(LoudnessTrim, RenderCopyRepairsOnlyWhatBreaksTheRender) {
  const float inf = std::numeric_limits<float>::infinity();
  SynthParams p;
  p.osc1_detune = inf;
  p.filter_cutoff = std::numeric_limits<float>::quiet_NaN();
  p.osc1_oct = 2147483647;
  p.osc2_oct = -2147483647 - 1;
  p.osc1_semi = -40;
  p.osc2_semi = 13;
  p.osc2_octave = 1000;
  p.osc1_level = 5.0f;     // out of range but finite: kept
  p.unison_voices = 0;     // kept
  p.lfo1_to_pitch = 3.0f;  // kept (the repairing clamp would make it 1)
  const SynthParams r = autotrim_render_patch(p);
  EXPECT_EQ(r.osc1_detune, 0.0f);
  EXPECT_EQ(r.filter_cutoff, 0.0f);
  EXPECT_EQ(r.osc1_oct, 2);
  EXPECT_EQ(r.osc2_oct, -2);
  EXPECT_EQ(r.osc1_semi, -12);
  EXPECT_EQ(r.osc2_semi, 12);
  EXPECT_EQ(r.osc2_octave, 24);
  EXPECT_EQ(r.osc1_level, 5.0f);
  EXPECT_EQ(r.unison_voices, 0);
  EXPECT_EQ(r.lfo1_to_pitch, 3.0f);
  SynthParams finite;
  finite.osc1_detune = -1e30f;
  EXPECT_EQ(autotrim_render_patch(finite).osc1_detune, -100.0f);
}

TEST_F(LoudnessTrim, UnrepairedPatchFromThePageAnswersAFiniteTrim) {
  // 1e40 does not fit a 32-bit float and reads as infinity.
  auto document = json::parse(
      R"({"osc1_detune": 1e40, "osc1_oct": 2147483647, "osc2_oct": -2147483648, "osc2_octave": 2147483647,
          "osc1_semi": 2147483647, "osc2_semi": -2147483648, "unison_voices": 8, "unison_detune": 1e40})");
  ASSERT_TRUE(document.ok());
  auto patch = synth_params_from_json(*document);
  ASSERT_TRUE(patch.ok()) << patch.error().message;
  ASSERT_TRUE(std::isinf(patch->osc1_detune));
  for (std::uint8_t role : {0, 1, 2}) {
    const double trim = synth_autotrim_db(*patch, role, 48000.0f);
    EXPECT_TRUE(std::isfinite(trim)) << int(role);
    EXPECT_GE(trim, -12.0);
    EXPECT_LE(trim, 12.0);
    EXPECT_NE(trim, 0.0) << "the patch still sounds";
  }
}

TEST_F(LoudnessTrim, FigureOfEachRole) {
  using Notes = std::vector<std::uint8_t>;
  auto figure = [](std::uint8_t role) {
    const auto notes = autotrim_figure(role);
    return Notes(notes.begin(), notes.end());
  };
  EXPECT_EQ(figure(0), (Notes{48, 60, 64}));
  EXPECT_EQ(figure(1), (Notes{64}));
  EXPECT_EQ(figure(2), (Notes{48}));
  EXPECT_EQ(figure(3), (Notes{48, 60, 64}));
  EXPECT_EQ(figure(255), (Notes{48, 60, 64}));
}

}  // namespace
}  // namespace quiravo::synth
