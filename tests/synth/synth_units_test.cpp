// The synth voice's units on their own: the smoother's snap, the random
// source, oscillators (pulse width and its modulation, pitch, band limits of
// the table sets), the envelope's stages and curves, the ladder's responses and
// type crossfades, the LFO's fade and slew, and both noise forms.
#include "synth/synth_units.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <memory>
#include <numbers>
#include <vector>

#include "support/frequency_probe.h"
#include "synth/wavetables.h"

namespace quiravo::synth {
namespace {

// Sample rate shared by the tests: at 48 kHz a 50 Hz pulse lasts 960 samples, and a 4800-sample
// block gives spectrum bins 10 Hz wide.
constexpr float kRate = 48000.0f;

// Ticks the oscillator n times and returns the outputs in order; the oscillator advances in place,
// so a later call carries on from the same phase.
std::vector<float> render(SynthOsc& osc, std::size_t n) {
  std::vector<float> out(n);
  for (float& v : out) v = synth_osc_tick(osc);
  return out;
}

TEST(SmoothedValue, SnapsWhenCloseElseStepsOnePole) {
  // A gap of 0.1 at about 1000 is inside the snap threshold, so a single update lands exactly on
  // the target instead of stepping toward it.
  SmoothedValue near{1000.0f, 1000.1f};
  near.update(0.01f);
  EXPECT_EQ(near.current, 1000.1f);  // 0.1 <= 1001 * 0.0002

  SmoothedValue far{0.0f, 1.0f};
  // Far from the target, each update closes the coefficient's share of the remaining gap: 0 + 0.25
  // × 1 = 0.25, then 0.25 + 0.25 × 0.75 = 0.4375.
  EXPECT_FLOAT_EQ(far.update(0.25f), 0.25f);
  EXPECT_FLOAT_EQ(far.update(0.25f), 0.4375f);

  // A zero second argument gives a coefficient of 1, a jump straight to the target; with 0.001 and
  // 1000, whose product is 1, the expected coefficient is 1 − e^−1.
  EXPECT_FLOAT_EQ(smoothing_coef(0.005f, 0.0f), 1.0f);
  EXPECT_NEAR(smoothing_coef(0.001f, 1000.0f), 1.0f - std::exp(-1.0f), 1e-6f);
}

TEST(VoiceRandom, ReproducibleUniformAndSeedDependent) {
  VoiceRandom a{0x1234567ULL}, b{0x1234567ULL}, c{0x7654321ULL};
  double sum = 0.0;
  bool differs = false;
  // Two generators with the same seed must agree on every draw, and every draw must lie in [0, 1);
  // the third seed only has to differ somewhere in the run.
  for (int i = 0; i < 20000; ++i) {
    const float x = a.draw();
    ASSERT_EQ(x, b.draw());
    ASSERT_GE(x, 0.0f);
    ASSERT_LT(x, 1.0f);
    differs = differs || x != c.draw();
    sum += x;
  }
  EXPECT_TRUE(differs);
  EXPECT_NEAR(sum / 20000.0, 0.5, 0.01);
  VoiceRandom one{1};
  one.advance();
  // The expected state after one advance from 1 is a xor with its own 25-bit left shift, then a
  // xor with its 27-bit right shift; 2^25 + 1 shifted right by 27 is 0, so the result is 2^25 + 1.
  EXPECT_EQ(one.state, 1ULL ^ (1ULL << 25) ^ ((1ULL ^ (1ULL << 25)) >> 27));
}

// Fraction of a pulse's cycle spent above zero at a low pitch.
double high_fraction(float pw, float pw_mod) {
  SynthOsc osc = synth_osc_new(SynthWaveform::Square, 50.0f, 0.0f, pw, kRate);
  osc.pw_mod = pw_mod;
  const std::vector<float> y = render(osc, 9600);  // ten cycles
  // Counting over ten whole cycles keeps a partial cycle from biasing the fraction.
  return static_cast<double>(std::count_if(y.begin(), y.end(), [](float v) { return v > 0.0f; })) / 9600.0;
}

TEST(SynthOsc, PulseWidthAndItsModulation) {
  struct Case {
    float pw, pw_mod, expected_low;
  };
  // expected_low is the share of the cycle at or below zero, and pw plus pw_mod gives it directly
  // (0.2 + 0.1 = 0.3); sums outside the range stop at 0.05 and 0.95, so 0.5 + 0.9 gives 0.95.
  for (const Case c : {Case{0.5f, 0.0f, 0.5f}, Case{0.3f, 0.0f, 0.3f}, Case{0.5f, 0.9f, 0.95f},
                       Case{0.5f, -0.9f, 0.05f}, Case{0.2f, 0.1f, 0.3f}}) {
    EXPECT_NEAR(1.0 - high_fraction(c.pw, c.pw_mod), c.expected_low, 0.01) << c.pw << " + " << c.pw_mod;
  }
  SynthOsc square = synth_osc_new(SynthWaveform::Square, 50.0f, 0.0f, 0.5f, kRate);
  const std::vector<float> y = render(square, 9600);
  double high = 0.0, low = 0.0;
  // Each sample goes into the high or low total by its sign; at pw 0.5 each half holds 4800 of the
  // 9600 samples.
  for (float v : y) (v > 0.0f ? high : low) += v;
  EXPECT_NEAR(high / 4800.0, -low / 4800.0, 1e-3);  // same plateau on both half cycles
  // The plateau must also be above 0.5, so two equal halves cannot come from a near-silent output.
  EXPECT_GT(high / 4800.0, 0.5);
}

TEST(SynthOsc, PitchFollowsBaseDetuneAndRatios) {
  struct Case {
    SynthWaveform wave;
    float base, detune, mod_ratio, glide_ratio, expected;
  };
  // Expected pitch is base × 2^(detune/1200) × mod_ratio × glide_ratio: 440 Hz at +1200 cents
  // gives 880, 300 × 1.5 gives 450, and 200 Hz at −1200 cents gives 100, then × 2 × 2 gives 400.
  for (const Case c : {Case{SynthWaveform::Sine, 440.0f, 0.0f, 1.0f, 1.0f, 440.0f},
                       Case{SynthWaveform::Saw, 440.0f, 1200.0f, 1.0f, 1.0f, 880.0f},
                       Case{SynthWaveform::Triangle, 300.0f, 0.0f, 1.5f, 1.0f, 450.0f},
                       Case{SynthWaveform::Square, 200.0f, -1200.0f, 2.0f, 2.0f, 400.0f}}) {
    SynthOsc osc = synth_osc_new(c.wave, c.base, c.detune, 0.5f, kRate);
    osc.mod_ratio = c.mod_ratio;
    osc.glide_ratio = c.glide_ratio;
    const std::vector<float> y = render(osc, 24000);
    EXPECT_NEAR(test::peak_frequency(y, kRate, c.expected * 0.8, c.expected * 1.2, 0.5), c.expected, 1.0);
  }
}

TEST(SynthOsc, DetuneGlidesThroughItsSmoother) {
  SynthOsc osc = synth_osc_new(SynthWaveform::Sine, 440.0f, 0.0f, 0.5f, kRate);
  osc.detune.target = 100.0f;
  // After one tick the detune has left 0 but covered less than a tenth of the way, so the change
  // is smoothed and not jumped.
  synth_osc_tick(osc);
  EXPECT_GT(osc.detune.current, 0.0f);
  EXPECT_LT(osc.detune.current, 10.0f);
  // Within 4800 more ticks the smoother ends exactly on 100, which depends on its snap near the
  // target.
  for (int i = 0; i < 4800; ++i) synth_osc_tick(osc);
  EXPECT_EQ(osc.detune.current, 100.0f);
}

// Power spectrum with a 4-term Blackman-Harris window (sidelobes below -92 dB).
std::vector<double> spectrum(const std::vector<float>& x) {
  const std::size_t n = x.size();
  std::vector<std::complex<double>> w(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double t = 2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n);
    // Four-term Blackman–Harris coefficients; applied before the transform, they keep leakage from
    // the strong harmonics far below the −80 dB limit checked later.
    const double win = 0.35875 - 0.48829 * std::cos(t) + 0.14128 * std::cos(2 * t) - 0.01168 * std::cos(3 * t);
    w[i] = x[i] * win;
  }
  std::vector<double> power(n / 2 + 1);
  // Direct transform of each bin from 0 to n/2, costing n² complex multiplies; 4800 samples give
  // 2401 bins.
  for (std::size_t k = 0; k <= n / 2; ++k) {
    std::complex<double> acc = 0.0;
    const std::complex<double> step = std::polar(1.0, -2.0 * std::numbers::pi * static_cast<double>(k) / n);
    std::complex<double> rot = 1.0;
    for (std::size_t i = 0; i < n; ++i) {
      acc += w[i] * rot;
      rot *= step;
      // Every 256 multiplies the rotor is scaled back to unit length, because rounding in the
      // repeated products would otherwise let its magnitude drift.
      if ((i & 255) == 255) rot /= std::abs(rot);
    }
    // Squared magnitude, so a ratio of two entries is a power ratio and 10·log10 of it is in
    // decibels.
    power[k] = std::norm(acc);
  }
  return power;
}

TEST(Wavetables, FiveKilohertzSawHasNoComponentOffItsHarmonics) {
  for (SynthWaveform wave : {SynthWaveform::Saw, SynthWaveform::Triangle, SynthWaveform::Square}) {
    SynthOsc osc = synth_osc_new(wave, 5000.0f, 0.0f, 0.5f, kRate);
    // The first 1000 samples are discarded, and the analysed 4800 continue from there.
    render(osc, 1000);
    const std::vector<double> p = spectrum(render(osc, 4800));  // 10 Hz bins, harmonics every 500 bins
    const double fundamental = p[500];
    double worst = 0.0;
    std::size_t worst_bin = 0;
    for (std::size_t k = 0; k < p.size(); ++k) {
      // Distance to the nearest harmonic bin: bins 1003 and 997 are both 3 away from the harmonic
      // at bin 1000, and bin 0 also counts as a harmonic.
      const std::size_t off = std::min(k % 500, 500 - k % 500);
      if (off <= 6) continue;  // the window's main lobe around a harmonic
      if (p[k] > worst) worst = p[k], worst_bin = k;
    }
    // The strongest component off the harmonics must sit at least 80 dB below the fundamental; the
    // message reports its frequency as bin × 10 Hz.
    EXPECT_LT(10.0 * std::log10(worst / fundamental), -80.0)
        << static_cast<int>(wave) << " worst at " << worst_bin * 10 << " Hz";
  }
}

TEST(Wavetables, PicksStayInsideTheSetAcrossTheTop) {
  // Sweeps 14 to 18 kHz in 25 Hz steps, checking that both table indices stay below
  // kWavetableCount and that the blend stays within [0, 1].
  for (float f = 14000.0f; f <= 18000.0f; f += 25.0f) {
    const WavetablePick pick = wavetable_pick(f, 0);
    ASSERT_LT(pick.first, kWavetableCount) << f;
    ASSERT_LT(pick.second, kWavetableCount) << f;
    ASSERT_GE(pick.blend, 0.0f);
    ASSERT_LE(pick.blend, 1.0f);
  }
  const WavetablePick top = wavetable_pick(16000.0f, 39);
  EXPECT_EQ(top.first, kWavetableCount - 1);
  EXPECT_EQ(top.second, kWavetableCount - 1);
  const WavetablePick low = wavetable_pick(10.0f, 17);
  EXPECT_EQ(low.first, 1u);
  EXPECT_EQ(low.blend, 0.0f);
  // Between two fundamentals the reader uses the next two tables.
  const float f10 = 20.0f * std::exp2(10.0f / 4.0f);
  // The fundamentals used are 20 · 2^(n/4), so f10 ≈ 113.1 Hz, f11 ≈ 134.5 Hz, and the point
  // tested is about 123.8 Hz.
  const float f11 = 20.0f * std::exp2(11.0f / 4.0f);
  const WavetablePick mid = wavetable_pick(0.5f * (f10 + f11), 3);
  EXPECT_EQ(mid.first, 11u);
  EXPECT_EQ(mid.second, 12u);
  // A blend of 0.5 at the linear midpoint means the blend runs linearly in frequency between the
  // two fundamentals.
  EXPECT_NEAR(mid.blend, 0.5f, 1e-4f);
  EXPECT_EQ(mid.pair, 10u);

  // A 16 kHz oscillator and a sweep through the top plays a clean sine-like tone.
  SynthOsc osc = synth_osc_new(SynthWaveform::Saw, 16000.0f, 0.0f, 0.5f, kRate);
  float peak = 0.0f;
  for (int i = 0; i < 4800; ++i) {
    // The base frequency rises from 14.5 to 17.2 kHz across 4800 samples, so the table choice
    // changes while the oscillator runs.
    osc.base_freq = 14500.0f + 2700.0f * static_cast<float>(i) / 4800.0f;
    peak = std::max(peak, std::fabs(synth_osc_tick(osc)));
  }
  EXPECT_GT(peak, 0.05f);
  EXPECT_LE(peak, 1.0f);
}

TEST(Wavetables, WholeSetPeaksAtOneAndSharedOnce) {
  const WavetableSet& saw = wavetable_set(WavetableKind::Saw);
  // Both calls must return the same object, so the set is built once and then shared.
  EXPECT_EQ(&saw, &wavetable_set(WavetableKind::Saw));
  float peak = 0.0f;
  for (const Wavetable& t : saw.tables) {
    ASSERT_GE(t.mask + 1, 32u);
    ASSERT_LE(t.mask + 1, 8192u);
    // mask + 1 is the table length, and length & mask is zero only for a power of two; the length
    // must also be between 32 and 8192.
    ASSERT_EQ((t.mask + 1) & t.mask, 0u);
    for (float v : t.samples) peak = std::max(peak, std::fabs(v));
  }
  EXPECT_FLOAT_EQ(peak, 1.0f);
}

TEST(SynthEnvelope, StagesAndEdges) {
  SynthEnvelope zero = synth_env_new(0.0f, 0.01f, 0.5f, 0.0f, false, kRate);
  // With zero attack the first step is already at full level and moves on to the decay.
  EXPECT_EQ(synth_env_step(zero), 1.0f);
  EXPECT_EQ(zero.stage, EnvStage::Decay);
  synth_env_release(zero);
  // A zero release ends the envelope on the very next step.
  EXPECT_EQ(synth_env_step(zero), 0.0f);
  EXPECT_EQ(zero.stage, EnvStage::Done);

  SynthEnvelope curved = synth_env_new(2.0f / kRate, 0.1f, 0.5f, 0.1f, true, kRate);
  // A curved two-sample attack at its midpoint gives 7d / (6d + 1) with d = 0.5, which is 3.5 / 4
  // = 0.875.
  EXPECT_FLOAT_EQ(synth_env_step(curved), 0.875f);

  // Sustain 0 ends without a release once the decay is over.
  SynthEnvelope pluck = synth_env_new(0.0f, 10.0f / kRate, 0.0f, 1.0f, false, kRate);
  // The cap of 100 steps stops the loop if the envelope never finishes; ten decay samples must end
  // within 13 steps.
  int steps = 0;
  while (pluck.stage != EnvStage::Done && steps < 100) synth_env_step(pluck), ++steps;
  EXPECT_EQ(pluck.stage, EnvStage::Done);
  EXPECT_EQ(pluck.level, 0.0f);
  EXPECT_LE(steps, 13);

  // A sustain that is still gliding to 0 keeps the envelope going.
  SynthEnvelope gliding = synth_env_new(0.0f, 1.0f / kRate, 0.5f, 1.0f, false, kRate);
  synth_env_step(gliding);
  synth_env_step(gliding);
  // The sustain moves to 0 through its smoother target, so its current value is still above 0 on
  // the next step.
  gliding.sustain.target = 0.0f;
  synth_env_step(gliding);
  EXPECT_EQ(gliding.stage, EnvStage::Sustain);
}

TEST(SynthEnvelope, ReleaseFallsFromTheLevelItStartedAt) {
  for (bool log : {false, true}) {
    SynthEnvelope env = synth_env_new(0.0f, 1.0f, 0.5f, 0.0f, log, kRate);
    // Stage lengths are set in samples after construction, overriding the times passed in, so the
    // attack and release are each 100 samples.
    env.attack_len = env.release_len = 100.0f;
    for (int i = 0; i < 50; ++i) synth_env_step(env);  // halfway up the attack
    const float start = env.level;
    synth_env_release(env);
    for (int c = 1; c < 100; ++c) {
      const float d = static_cast<float>(c) / 100.0f;
      // Release shape at fraction d is d, or 7d / (6d + 1) when curved, and the level is start ×
      // (1 − shape); at d = 0.5 the curved level is start × 0.125.
      const float shape = log ? 7.0f * d / (6.0f * d + 1.0f) : d;
      ASSERT_NEAR(synth_env_step(env), start * (1.0f - shape), 1e-5f) << c;
    }
    EXPECT_EQ(synth_env_step(env), 0.0f);
    EXPECT_EQ(env.stage, EnvStage::Done);
  }
}

// Feeds the same input n times and returns only the final output.
float settle(SynthLadder& l, float x, int n) {
  float y = 0.0f;
  for (int i = 0; i < n; ++i) y = synth_ladder_tick(l, x);
  return y;
}

TEST(SynthLadder, ConstantInputThroughLowAndHighPass) {
  SynthLadder hp = synth_ladder_new(kRate, 1000.0f, 0.0f, 0.0f, SynthFilterType::Hp24);
  EXPECT_NEAR(settle(hp, 0.4f, 48000), 0.0f, 1e-5f);
  SynthLadder lp = synth_ladder_new(kRate, 1000.0f, 0.0f, 6.0f, SynthFilterType::Lp24);
  // The fourth argument of 6 becomes a gain of 10^(6/20) ≈ 1.995, so the settled output is
  // tanh(0.798) ≈ 0.663 divided by 1.995^0.6 ≈ 1.513, about 0.438.
  const float gain = std::pow(10.0f, 6.0f / 20.0f);
  EXPECT_NEAR(settle(lp, 0.4f, 48000), std::tanh(0.4f * gain) / std::pow(gain, 0.6f), 1e-5f);
  EXPECT_FLOAT_EQ(lp.output_gain, 1.0f / std::pow(gain, 0.6f));
}

TEST(SynthLadder, LowPassAttenuatesAboveCutoffMoreWithMorePoles) {
  auto level_at = [](SynthFilterType type, float hz) {
    SynthLadder l = synth_ladder_new(kRate, 500.0f, 0.0f, 0.0f, type);
    float peak = 0.0f;
    for (int i = 0; i < 9600; ++i) {
      // A sine of amplitude 0.1; the peak is read only after the first 4800 samples so that the
      // start transient is not counted.
      const float y = synth_ladder_tick(l, 0.1f * std::sin(2.0f * std::numbers::pi_v<float> * hz * i / kRate));
      if (i > 4800) peak = std::max(peak, std::fabs(y));
    }
    return peak;
  };
  const float lp12 = level_at(SynthFilterType::Lp12, 4000.0f);
  const float lp24 = level_at(SynthFilterType::Lp24, 4000.0f);
  const float lp48 = level_at(SynthFilterType::Lp48, 4000.0f);
  EXPECT_GT(lp12, lp24);
  EXPECT_GT(lp24, lp48);
  // The high-pass keeps a 4 kHz tone above 90% of the 0.1 input and cuts 60 Hz below 1% of it.
  EXPECT_GT(level_at(SynthFilterType::Hp24, 4000.0f), 0.09f);
  EXPECT_LT(level_at(SynthFilterType::Hp24, 60.0f), 0.001f);
}

TEST(SynthLadder, TypeCrossfadesKeepOrClearTheSecondSection) {
  SynthLadder l = synth_ladder_new(kRate, 800.0f, 0.3f, 0.0f, SynthFilterType::Lp12);
  settle(l, 0.3f, 1000);
  EXPECT_EQ(l.t1, 0.0f);
  synth_ladder_set_type(l, SynthFilterType::Lp48);
  // A type change starts a 240-sample crossfade, 5 ms at 48 kHz, and the old type stays recorded
  // until its last sample.
  EXPECT_EQ(l.xfade_left, 240u);
  settle(l, 0.3f, 239);
  EXPECT_EQ(l.prev_filter_type, SynthFilterType::Lp12);
  settle(l, 0.3f, 1);
  EXPECT_EQ(l.xfade_left, 0u);
  EXPECT_EQ(l.prev_filter_type, SynthFilterType::Lp48);
  EXPECT_NE(l.t1, 0.0f);  // the second section keeps its state

  // Switching back to Lp12 fades over the same 240 samples; one tick here plus 239 in the loop
  // completes it.
  synth_ladder_set_type(l, SynthFilterType::Lp12);
  float last = synth_ladder_tick(l, 0.3f);
  float biggest_step = 0.0f;
  for (int i = 1; i < 240; ++i) {
    const float y = synth_ladder_tick(l, 0.3f);
    biggest_step = std::max(biggest_step, std::fabs(y - last));
    last = y;
  }
  EXPECT_EQ(l.xfade_left, 0u);
  // After the fade out, the second section's state is cleared to exactly 0.
  EXPECT_EQ(l.t1, 0.0f);
  EXPECT_EQ(l.t4, 0.0f);
  EXPECT_LT(biggest_step, 0.01f);  // the fade is smooth
}

TEST(SynthLadder, TinyStatesFlushToZero) {
  SynthLadder l = synth_ladder_new(kRate, 5000.0f, 0.0f, 0.0f, SynthFilterType::Lp24);
  // 100 samples of a small input fill the states; 48000 samples of silence must then leave them
  // exactly 0 instead of decaying through tiny nonzero values.
  settle(l, 1e-3f, 100);
  settle(l, 0.0f, 48000);
  EXPECT_EQ(l.s1, 0.0f);
  EXPECT_EQ(l.s4, 0.0f);
}

TEST(SynthLfo, FadeReachesFullDepthAfterItsTime) {
  SynthLfo none = synth_lfo_new(LfoShape::Square, 1.0f, 0.0f, 99, kRate);
  EXPECT_EQ(synth_lfo_tick(none), 1.0f);  // square starts settled at +1, full depth

  // A 2 s fade is half done after 48000 samples, still short of 1 at 95000, and exactly 1 by
  // 96500, past the 96000 samples of two seconds.
  SynthLfo lfo = synth_lfo_new(LfoShape::Square, 1.0f, 2.0f, 99, kRate);
  for (int i = 0; i < 48000; ++i) synth_lfo_tick(lfo);
  EXPECT_NEAR(lfo.fade, 0.5f, 1e-3f);
  for (int i = 48000; i < 95000; ++i) synth_lfo_tick(lfo);
  EXPECT_LT(lfo.fade, 1.0f);
  for (int i = 95000; i < 96500; ++i) synth_lfo_tick(lfo);
  EXPECT_EQ(lfo.fade, 1.0f);
}

TEST(SynthLfo, ShapesAndLimits) {
  SynthLfo ramp = synth_lfo_new(LfoShape::RampUp, 20.0f, 0.0f, 5, kRate);
  float prev = synth_lfo_tick(ramp);
  float biggest = 0.0f;
  for (int i = 0; i < 9600; ++i) {
    const float y = synth_lfo_tick(ramp);
    biggest = std::max(biggest, std::fabs(y - prev));
    prev = y;
  }
  EXPECT_LE(biggest, ramp.slew_limit * 1.0001f);
  // The limit is 2/96, a full −1 to +1 swing spread over 96 samples, and no step, including the
  // ramp's wrap, may exceed it.
  EXPECT_NEAR(ramp.slew_limit, 2.0f / 96.0f, 1e-6f);

  // A 1 Hz rate at 4 samples per second makes each tick a quarter cycle, so the triangle reads 0,
  // 1, 0, −1.
  SynthLfo tri = synth_lfo_new(LfoShape::Triangle, 1.0f, 0.0f, 5, 4.0f);
  EXPECT_FLOAT_EQ(synth_lfo_tick(tri), 0.0f);
  EXPECT_FLOAT_EQ(synth_lfo_tick(tri), 1.0f);
  EXPECT_FLOAT_EQ(synth_lfo_tick(tri), 0.0f);
  EXPECT_FLOAT_EQ(synth_lfo_tick(tri), -1.0f);

  // Sample and hold changes only at the cycle's end; the rate is clamped.
  SynthLfo sh = synth_lfo_new(LfoShape::Sh, 100.0f, 0.0f, 5, 80.0f);
  // A 100 Hz request is held at 20 Hz here; at 80 samples per second a cycle is 4 ticks, so the
  // held value repeats for 4 ticks and changes on the fifth.
  EXPECT_FLOAT_EQ(sh.rate.current, 20.0f);
  const float first = synth_lfo_tick(sh);
  for (int i = 1; i < 4; ++i) EXPECT_EQ(synth_lfo_tick(sh), first);
  EXPECT_NE(synth_lfo_tick(sh), first);

  SynthLfo random = synth_lfo_new(LfoShape::Random, 1.0f, 0.0f, 5, 1024.0f);
  EXPECT_EQ(synth_lfo_tick(random), 0.0f);  // glides from 0 to its first value
  for (int i = 1; i < 1024; ++i) synth_lfo_tick(random);
  // At 1 Hz and 1024 samples per second one glide spans 1024 ticks, after which the output sits on
  // the held value.
  EXPECT_NEAR(synth_lfo_tick(random), random.held_prev, 1e-6f);
}

TEST(SynthNoise, ClipFormPlaysOnceGeneratedFormsStayBounded) {
  auto clip = std::make_shared<NoiseClip>();
  clip->samples = {0.0f, 1.0f, 2.0f, 3.0f};
  SynthNoise n;
  n.clip = clip;
  // A step of 0.5 reads half a sample per tick with linear interpolation, giving midpoints such as
  // 0.5 between 0 and 1.
  n.step = 0.5;
  std::vector<float> y;
  for (int i = 0; i < 10; ++i) y.push_back(synth_noise_tick(n));
  // Playback stops once the position reaches the last index, so 3.0 never sounds and every later
  // tick gives 0.
  EXPECT_EQ(y, (std::vector<float>{0.0f, 0.5f, 1.0f, 1.5f, 2.0f, 2.5f, 0.0f, 0.0f, 0.0f, 0.0f}));

  auto tiny = std::make_shared<NoiseClip>();
  tiny->samples = {0.7f};
  SynthNoise silent;
  silent.clip = tiny;
  // A clip of one sample plays silence.
  EXPECT_EQ(synth_noise_tick(silent), 0.0f);

  for (bool pink : {false, true}) {
    SynthNoise gen;
    gen.random.state = 0xABCDEF;
    gen.pink = pink;
    double energy = 0.0;
    for (int i = 0; i < 48000; ++i) {
      const float v = synth_noise_tick(gen);
      // White noise stays within ±1 and the pink form within ±3, and a mean power above 0.01 shows
      // that each one actually produces signal.
      ASSERT_LE(std::fabs(v), pink ? 3.0f : 1.0f);
      energy += v * v;
    }
    EXPECT_GT(energy / 48000.0, 0.01) << pink;
  }
}

}  // namespace
}  // namespace quiravo::synth
