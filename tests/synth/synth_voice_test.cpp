// The synth voice as the voice engine plays it: reproducible seeding and
// analog drift, the note start's frequencies, levels, filter and envelope
// set-up, the per-sample modulation (routes, LFO depth, tremolo, bend modes,
// the walk), the release with the lift, hard sync, the filter bypass, and
// unison (slots, spread, detune, gain, stereo render).
#include "synth/synth_voice.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "support/frequency_probe.h"
#include "synth/expression_table.h"

namespace quiravo::synth {
namespace {

// Shared sample rate; in these tests note 69 plays at 440 Hz.
constexpr float kRate = 48000.0f;

// A plain patch: one saw through an open low-pass, no drift, no routes.
SynthParams plain_patch() {
  // With analog drift off every random offset stays neutral, so renders depend only on the
  // settings below.
  SynthParams p;
  p.analog_enabled = false;
  p.osc2_enabled = false;
  p.sub_enabled = false;
  p.noise_enabled = false;
  p.filter_cutoff = 20000.0f;
  p.filter_resonance = 0.0f;
  p.amp_attack = 0.0f;
  p.amp_sustain = 1.0f;
  return p;
}

// Starts a voice with the harmony flag off; the counter drives the voice's random draws, and equal
// counters render identically.
std::unique_ptr<SynthVoice> start(const SynthParams& p, std::uint8_t note = 60, std::uint8_t velocity = 127,
                                  std::uint64_t counter = 0, SynthExprSource expr = {}, float rate = kRate,
                                  NoiseClipPtr clip = nullptr) {
  auto v = std::make_unique<SynthVoice>();
  synth_voice_note_on(*v, note, velocity, p, expr, counter, clip, false, 0, rate);
  return v;
}

std::vector<float> render_mono(SynthVoice& v, std::size_t n) {
  std::vector<float> out(n);
  for (float& s : out) s = synth_voice_tick(v);
  return out;
}

// 64-bit FNV offset basis and prime folded over each sample's 32-bit pattern, so renders that
// differ in any bit almost surely hash differently.
std::uint64_t hash_of(const std::vector<float>& x) {
  std::uint64_t h = 1469598103934665603ULL;
  for (float f : x) {
    std::uint32_t bits;
    std::memcpy(&bits, &f, 4);
    h = (h ^ bits) * 1099511628211ULL;
  }
  return h;
}

// Interleaved output: frame i is at 2i (left) and 2i + 1 (right).
std::vector<float> render_stereo(SynthVoice& v, std::size_t frames) {
  std::vector<float> out;
  out.reserve(2 * frames);
  for (std::size_t i = 0; i < frames; ++i) {
    const auto [l, r] = synth_voice_tick_unison(v);
    out.push_back(l);
    out.push_back(r);
  }
  return out;
}

// RMS from index from to the end; from must be below x.size(), since an empty range divides by
// zero.
double rms(const std::vector<float>& x, std::size_t from = 0) {
  double s = 0.0;
  for (std::size_t i = from; i < x.size(); ++i) s += static_cast<double>(x[i]) * x[i];
  return std::sqrt(s / static_cast<double>(x.size() - from));
}

class SynthVoiceTest : public ::testing::Test {
 protected:
  // The expression table is shared by all voices, so it is cleared before and after each test to
  // keep bends, pressures and ranges from carrying into the next test.
  void SetUp() override { expression_table().reset(); }
  void TearDown() override { expression_table().reset(); }
};

TEST_F(SynthVoiceTest, SameNoteVelocityAndCounterRenderIdentically) {
  SynthParams p;  // the default patch: analog drift, sub, a detuned pair
  p.analog = 1.0f;
  // Both a single voice and eight unison slots must render bit for bit the same from the same
  // counter, and counter 8 must change both the render and the drawn pitch drift.
  for (std::uint8_t unison : {1, 8}) {
    p.unison_voices = unison;
    auto a = start(p, 57, 90, 7);
    auto b = start(p, 57, 90, 7);
    auto c = start(p, 57, 90, 8);
    const std::uint64_t ha = hash_of(render_mono(*a, 48000));
    EXPECT_EQ(ha, hash_of(render_mono(*b, 48000))) << int(unison);
    EXPECT_NE(ha, hash_of(render_mono(*c, 48000))) << int(unison);
    EXPECT_NE(a->modulation.pitch_drift, c->modulation.pitch_drift);
  }
  // Without analog nothing is drawn: every offset is exactly neutral.
  p.analog_enabled = false;
  auto plain = start(p, 57, 90, 7);
  EXPECT_EQ(plain->modulation.pitch_drift, 1.0f);
  EXPECT_EQ(plain->modulation.cutoff_drift, 1.0f);
  EXPECT_EQ(plain->modulation.gain_drift, 1.0f);
  EXPECT_FALSE(plain->modulation.drift_active);
}

TEST_F(SynthVoiceTest, OscillatorFrequenciesAndPair) {
  struct Case {
    float osc2_detune;
    bool pair;
    float detune;
  };
  // Oscillator 2's detune is split between osc2a (+) and osc2b (−) at its magnitude: −30 gives
  // ±30, 80 is capped at ±50, and 0 makes no pair.
  for (const Case c : {Case{-30.0f, true, 30.0f}, Case{80.0f, true, 50.0f}, Case{0.0f, false, 0.0f}}) {
    SynthParams p = plain_patch();
    p.osc2_detune = c.osc2_detune;
    auto v = start(p);
    EXPECT_EQ(v->osc2_pair, c.pair) << c.osc2_detune;
    EXPECT_FLOAT_EQ(v->osc2a.detune.current, c.detune);
    EXPECT_FLOAT_EQ(v->osc2b.detune.current, -c.detune);
  }
  SynthParams p = plain_patch();
  // +1 octave and −12 semitones cancel, so oscillator 1 stays at 440 Hz; oscillator 2's settings
  // come out five semitones down, 440 × 2^(−5/12) ≈ 329.6 Hz.
  p.osc1_oct = 1;
  p.osc1_semi = -12;
  p.osc2_oct = -1;
  p.osc2_octave = 7;
  // sub_octave 0, 1 and −1 all put the sub one octave down (220 Hz), while −2 and −3 both put it
  // two octaves down (110 Hz).
  for (const auto& [sub_octave, divisor] : {std::pair{0, 2.0f}, {1, 2.0f}, {-1, 2.0f}, {-2, 4.0f}, {-3, 4.0f}}) {
    p.sub_octave = sub_octave;
    auto v = start(p, 69);
    EXPECT_FLOAT_EQ(v->osc1.base_freq, 440.0f);
    EXPECT_NEAR(v->osc2a.base_freq, 440.0f * std::exp2(-5.0f / 12.0f), 1e-3f);
    EXPECT_FLOAT_EQ(v->sub.base_freq, 440.0f / divisor) << sub_octave;
  }
  auto harmony = std::make_unique<SynthVoice>();
  // With the flag set and 4 as the next argument, oscillator 2 moves up four semitones, 440 ×
  // 2^(4/12) ≈ 554.4 Hz.
  synth_voice_note_on(*harmony, 69, 100, plain_patch(), {}, 0, nullptr, true, 4, kRate);
  EXPECT_NEAR(harmony->osc2a.base_freq, 440.0f * std::exp2(4.0f / 12.0f), 1e-3f);
}

TEST_F(SynthVoiceTest, RenderedPitchFollowsTheNote) {
  SynthParams p = plain_patch();
  p.osc1_waveform = SynthWaveform::Sine;
  auto v = start(p, 69);
  const std::vector<float> y = render_mono(*v, 24000);
  EXPECT_NEAR(test::peak_frequency(y, kRate, 400.0, 480.0, 0.25), 440.0, 0.5);
}

TEST_F(SynthVoiceTest, CutoffKeytrackAndLimits) {
  SynthParams p = plain_patch();
  p.filter_cutoff = 1000.0f;
  p.filter_keytrack = 1.0f;
  // With full keytrack, one octave up doubles the cutoff, and a keytracked 15 kHz at note 84 is
  // held at 20 kHz.
  EXPECT_FLOAT_EQ(start(p, 72)->cutoff_hz, 2.0f * start(p, 60)->cutoff_hz);
  p.filter_cutoff = 15000.0f;
  EXPECT_FLOAT_EQ(start(p, 84)->cutoff_hz, 20000.0f);

  p.filter_cutoff = 20000.0f;
  p.filter_keytrack = 0.0f;
  p.filter_env_amount = 1.0f;
  // At 32 kHz the filter envelope pushes the cutoff to its top, which must land between 14000 and
  // 14400 Hz; 14400 is 0.45 of the rate.
  auto low_rate = start(p, 60, 127, 0, {}, 32000.0f);
  float highest = 0.0f;
  for (int i = 0; i < 3200; ++i) {
    synth_voice_tick(*low_rate);
    highest = std::max(highest, low_rate->ladder.cutoff);
  }
  EXPECT_LE(highest, 14400.0f);
  EXPECT_GT(highest, 14000.0f);
}

TEST_F(SynthVoiceTest, EnvelopeTimesClampOnlyWithDrift) {
  SynthParams p = plain_patch();
  p.amp_attack = 0.0f;
  p.amp_decay = 9.0f;
  // Without drift the times are used as given: zero attack and 9 s of decay, which is 432000
  // samples.
  EXPECT_EQ(start(p)->amp_env.attack_len, 0.0f);
  EXPECT_FLOAT_EQ(start(p)->amp_env.decay_len, 9.0f * kRate);
  p.analog_enabled = true;
  p.analog = 1.0f;
  for (std::uint64_t counter = 0; counter < 8; ++counter) {
    auto v = start(p, 60, 100, counter);
    // Counters whose drawn time factor is exactly 1 are skipped; for any other factor the attack
    // is raised to 1 ms and the decay lowered to 5 s.
    if (v->modulation.amp_time_factor == 1.0f) continue;
    EXPECT_FLOAT_EQ(v->amp_env.attack_len, 0.001f * kRate);
    EXPECT_FLOAT_EQ(v->amp_env.decay_len, 5.0f * kRate);
  }
}

TEST_F(SynthVoiceTest, VelocityToAmplitude) {
  struct Case {
    float vel_to_amp;
    std::uint8_t velocity;
    float expected_gain;
  };
  // Gain is 1 at velocity 127 and 1 − vel_to_amp at velocity 0; with vel_to_amp 0 the velocity has
  // no effect.
  for (const Case c : {Case{1.0f, 127, 1.0f}, Case{1.0f, 0, 0.0f}, Case{0.0f, 0, 1.0f}, Case{0.0f, 40, 1.0f},
                       Case{0.5f, 0, 0.5f}}) {
    SynthParams p = plain_patch();
    p.vel_to_amp = c.vel_to_amp;
    auto v = start(p, 60, c.velocity);
    EXPECT_FLOAT_EQ(v->modulation.amp_gain, c.expected_gain) << c.vel_to_amp << " " << int(c.velocity);
    auto full = start(plain_patch(), 60, 127);
    // The rendered RMS must scale by the same gain relative to a full-velocity voice.
    EXPECT_NEAR(rms(render_mono(*v, 4800)), c.expected_gain * rms(render_mono(*full, 4800)), 1e-4);
  }
}

TEST_F(SynthVoiceTest, NoiseClipFormAndPitch) {
  auto clip = std::make_shared<NoiseClip>();
  clip->samples.assign(48000, 0.25f);
  clip->root_note = 48;
  SynthParams p = plain_patch();
  p.osc1_enabled = false;
  p.noise_enabled = true;
  p.noise_level = 1.0f;
  p.noise_keytrack = true;
  // The clip's root is 48, so note 60 is an octave up and reads the clip twice as fast; after 1000
  // samples its position is twice note 48's.
  auto at60 = start(p, 60, 127, 0, {}, kRate, clip);
  auto at48 = start(p, 48, 127, 0, {}, kRate, clip);
  render_mono(*at60, 1000);
  render_mono(*at48, 1000);
  EXPECT_DOUBLE_EQ(at60->noise.position, 2.0 * at48->noise.position);

  // Without keytrack and without a clip name the generated noise plays.
  p.noise_keytrack = false;
  p.noise_sample = "  ";
  EXPECT_EQ(start(p, 60, 127, 0, {}, kRate, clip)->noise.clip, nullptr);
  p.noise_sample = "048_C3_white";
  EXPECT_EQ(start(p, 60, 127, 0, {}, kRate, clip)->noise.clip, clip);
  // A non-blank name takes the passed clip as it is, but a clip of a single frame is refused and
  // the clip stays null.
  auto one_frame = std::make_shared<NoiseClip>();
  one_frame->samples = {0.5f};
  EXPECT_EQ(start(p, 60, 127, 0, {}, kRate, one_frame)->noise.clip, nullptr);
}

TEST_F(SynthVoiceTest, LiftShapesTheReleaseOnlyWhenUsable) {
  struct Case {
    std::uint8_t lift;
    std::uint8_t bend_mode;
    float release_factor;
    float cutoff_octaves;
  };
  // Release velocity 64 leaves release and cutoff as they are, and so does 0; 127 quarters the
  // release and lowers the cutoff target two octaves; mode 2 ignores the lift; 1 on mode 1
  // lengthens the release by 2^(126/64) and raises the cutoff by 126/64 octaves.
  for (const Case c : {Case{64, 0, 1.0f, 0.0f}, Case{0, 0, 1.0f, 0.0f}, Case{127, 0, 0.25f, -2.0f},
                       Case{127, 2, 1.0f, 0.0f}, Case{1, 1, std::exp2(126.0f / 64.0f), 126.0f / 64.0f}}) {
    // The entry written here, [3][5], is the one the voice reads through SynthExprSource{3, 5,
    // mode}.
    expression_table().entries[3][5].release_velocity = c.lift;
    SynthParams p = plain_patch();
    p.filter_cutoff = 1000.0f;
    p.amp_release = 0.5f;
    p.lift_to_release = 1.0f;
    p.lift_to_cutoff = 1.0f;
    auto v = start(p, 60, 100, 0, SynthExprSource{3, 5, c.bend_mode});
    render_mono(*v, 100);
    synth_voice_apply_lift(*v);
    EXPECT_EQ(v->amp_env.stage, EnvStage::Release);
    EXPECT_EQ(v->filt_env.stage, EnvStage::Release);
    EXPECT_EQ(v->modulation.env1.stage, EnvStage::Release);
    EXPECT_NEAR(v->amp_env.release_len, 0.5f * kRate * c.release_factor, 0.5f) << int(c.lift);
    EXPECT_NEAR(v->cutoff_log2.target, std::log2(1000.0f) + c.cutoff_octaves, 1e-4f) << int(c.lift);
  }
}

TEST_F(SynthVoiceTest, SustainZeroEndsTheVoiceWithoutRelease) {
  SynthParams p = plain_patch();
  p.amp_sustain = 0.0f;
  p.amp_decay = 0.01f;
  auto v = start(p);
  render_mono(*v, 1000);
  // A 10 ms decay to sustain 0 finishes well inside 1000 samples, the voice switches itself off,
  // and later ticks return 0.
  EXPECT_EQ(v->active, 0);
  EXPECT_EQ(synth_voice_tick(*v), 0.0f);
}

TEST_F(SynthVoiceTest, HardSyncFollowsOscillatorOneEvenWhenSilent) {
  SynthParams p = plain_patch();
  p.filter_enabled = false;
  p.osc1_level = 0.0f;
  p.osc2_enabled = true;
  p.osc2_level = 1.0f;
  p.osc2_detune = 0.0f;
  p.osc2_waveform = SynthWaveform::Sine;
  p.osc2_semi = 7;  // about 1.5 times oscillator 1
  double synced_error = 0.0, free_error = 0.0;
  for (bool sync : {true, false}) {
    p.osc_sync = sync;
    auto v = start(p, 45);  // 110 Hz: a period of 436.36 samples
    const std::vector<float> y = render_mono(*v, 48000);
    const double period = kRate / 110.0;
    double err = 0.0;
    // Mid-period points, one period of oscillator 1 apart (436 of 436.36 samples).
    for (int k = 20; k < 80; ++k) {
      // Sample index 0.4 of the way into period k, rounded; starting at k = 20 skips the note's
      // start.
      const auto i = static_cast<std::size_t>(std::lround((k + 0.4) * period));
      // With sync, oscillator 2 restarts on every period of oscillator 1, so points one period
      // apart match; running free at about 1.5 times the pitch, they do not.
      err += std::fabs(y[i] - y[i + 436]);
    }
    (sync ? synced_error : free_error) = err / 60.0;
  }
  EXPECT_LT(synced_error, 0.02);
  EXPECT_GT(free_error, 0.1);
}

TEST_F(SynthVoiceTest, FilterSwitchedOffPassesTheDryMix) {
  SynthParams p = plain_patch();
  p.filter_cutoff = 200.0f;
  p.osc1_waveform = SynthWaveform::Sine;
  p.filter_enabled = false;
  // Note 81 plays at 880 Hz, more than two octaves above the 200 Hz cutoff, so the live filter
  // must cut the level below 10% of the dry mix.
  auto off = start(p, 81);
  EXPECT_FALSE(off->filter_live);
  p.filter_enabled = true;
  auto on = start(p, 81);
  const double dry = rms(render_mono(*off, 4800), 480);
  EXPECT_NEAR(dry, 0.5 / std::sqrt(2.0), 1e-3);  // the sine at half gain
  EXPECT_LT(rms(render_mono(*on, 4800), 480), 0.1 * dry);
  // Bypassed, the ladder's state stays at 0.
  EXPECT_EQ(off->ladder.s1, 0.0f);
}

TEST_F(SynthVoiceTest, NoRoutesLeaveTheOscillatorsAlone) {
  // The default patch with drift and velocity scaling off has no active routes, so the oscillators
  // keep neutral modulation and the pan stays centred.
  SynthParams p;
  p.analog_enabled = false;
  p.vel_to_amp = 0.0f;
  auto v = start(p);
  render_mono(*v, 2000);
  EXPECT_FALSE(v->modulation.any_mod);
  for (const SynthOsc* o : {&v->osc1, &v->osc2a, &v->osc2b, &v->sub}) {
    EXPECT_EQ(o->mod_ratio, 1.0f);
    EXPECT_EQ(o->pw_mod, 0.0f);
  }
  EXPECT_EQ(v->pan, 0.0f);

  // A bend and its return: modulation runs until the ratio is exactly 1 again, then stops.
  latest_expression().bend = 12288;
  render_mono(*v, 100);
  // A bend of 12288 raises the pitch ratio above 1 and turns modulation on.
  EXPECT_GT(v->osc1.mod_ratio, 1.0f);
  EXPECT_TRUE(v->mod_applied);
  latest_expression().bend = kBendCentre;
  // After the bend returns to kBendCentre, 48000 samples are enough for its smoother to reach
  // exactly 1, at which point modulation stops being applied.
  render_mono(*v, 48000);
  EXPECT_FALSE(v->mod_applied);
  EXPECT_EQ(v->osc1.mod_ratio, 1.0f);
  EXPECT_EQ(v->modulation.bend.current, 1.0f);
}

TEST_F(SynthVoiceTest, RouteGates) {
  SynthParams p = plain_patch();
  p.lfo1_enabled = false;
  p.lfo1_to_pitch = 1.0f;
  p.wheel_to_vibrato = 1.0f;
  p.osc2_enabled = false;
  p.lfo2_to_osc2_level = 1.0f;
  p.lfo2_to_sub_level = 5.0f;
  p.sub_enabled = true;
  auto v = start(p);
  EXPECT_EQ(synth_route(v->modulation, 0).current, 0.0f);
  EXPECT_EQ(synth_route(v->modulation, 7).current, 0.0f);
  EXPECT_EQ(synth_route(v->modulation, 21).current, 0.0f);
  EXPECT_EQ(synth_route(v->modulation, 22).current, 1.0f);  // clamped to 1
}

// One modulation update after `ticks` samples of a voice with analog off.
ModOutputs modulate_after(SynthVoice& v, int ticks) {
  for (int i = 1; i < ticks; ++i) synth_voice_modulate(v);
  return synth_voice_modulate(v);
}

TEST_F(SynthVoiceTest, LfoDepthTremoloAndCutoffRoutes) {
  // A square LFO starts settled at +1: a quarter cutoff route is one octave, scaled by G1.
  for (const auto& [depth, expected] : {std::pair{1.0f, 4.0f}, {-1.0f, 1.0f}, {0.0f, 2.0f}}) {
    SynthParams p = plain_patch();
    p.lfo1_shape = LfoShape::Square;
    p.lfo1_to_cutoff = 0.25f;
    p.wheel_to_lfo1_depth = depth;
    latest_expression().mod_wheel = 127;
    auto v = start(p);
    // Wheel at 127 scales the LFO depth: depth 1 doubles one octave to two (× 4), −1 cancels it (×
    // 1), and 0 leaves one octave (× 2).
    EXPECT_FLOAT_EQ(modulate_after(*v, 1).cutoff_mult, expected) << depth;
  }
  for (const auto& [route, expected] : {std::pair{0.25f, 2.0f}, {-0.25f, 0.5f}}) {
    SynthParams p = plain_patch();
    // At velocity 127 a route of ±0.25 moves the cutoff one octave up or down.
    p.vel_to_cutoff = route;
    auto v = start(p, 60, 127);
    EXPECT_FLOAT_EQ(modulate_after(*v, 1).cutoff_mult, expected);
  }
  // Tremolo: a sine LFO at 1 Hz and 400 Hz is at +1 on sample 101 and at -1 on sample 301.
  SynthParams p = plain_patch();
  p.lfo1_to_amp = 1.0f;
  p.lfo1_rate = 1.0f;
  auto v = start(p, 60, 127, 0, {}, 400.0f);
  EXPECT_NEAR(modulate_after(*v, 101).amp_mult, 1.0f, 1e-3f);
  // 200 more updates reach sample 301, where the sine is at −1 and full tremolo brings the
  // amplitude multiplier to 0.
  EXPECT_NEAR(modulate_after(*v, 200).amp_mult, 0.0f, 1e-3f);
}

TEST_F(SynthVoiceTest, BendModesAndRanges) {
  ChannelExpression& e = expression_table().entries[2][4];
  e.bend = 12288;  // n = 0.5
  e.bend_range_cents = 4800;
  struct Case {
    std::uint8_t mode;
    float range;
    float semitones;
  };
  // Mode 1 scales the channel's 4800-cent range (48 semitones) by n and the range, so 0.5 × 48 =
  // 24; mode 0 reads the range argument in semitones, so 0.5 × 1 = 0.5.
  for (const Case c : {Case{1, 1.0f, 24.0f}, Case{1, 0.5f, 12.0f}, Case{0, 1.0f, 0.5f}, Case{0, 0.5f, 0.25f}}) {
    EXPECT_FLOAT_EQ(expression_bend_ratio({2, 4, c.mode}, c.range), std::exp2(c.semitones / 12.0f))
        << int(c.mode) << " " << c.range;
  }
  // Channel range fallbacks: channel 0's, else 48 on channel 15, else channel 15's.
  ExpressionTable& t = expression_table();
  t.entries[2][7].bend = 12288;
  EXPECT_FLOAT_EQ(expression_bend_ratio({2, 7, 1}, 1.0f), 4.0f);  // nothing set: 48 semitones
  t.entries[2][15].bend_range_cents = 1200;
  // Channel 15's 1200 cents are 12 semitones, and n = 0.5 makes 6.
  EXPECT_FLOAT_EQ(expression_bend_ratio({2, 7, 1}, 1.0f), std::exp2(6.0f / 12.0f));
  t.entries[2][0].bend_range_cents = 200;
  // Channel 0's 200 cents now take precedence: 2 semitones × 0.5 = 1.
  EXPECT_FLOAT_EQ(expression_bend_ratio({2, 7, 1}, 1.0f), std::exp2(1.0f / 12.0f));
  // The MPE limit caps the patch range; an unreachable slot and mode 2 at rest give 1.
  t.set_mpe_bend_limit(0.5f);
  // A limit of 0.5 caps the patch range of 2, giving 0.25 semitone at n = 0.5; a negative limit is
  // stored as 24.
  EXPECT_FLOAT_EQ(expression_bend_ratio({2, 4, 0}, 2.0f), std::exp2(0.25f / 12.0f));
  t.set_mpe_bend_limit(-3.0f);
  EXPECT_EQ(t.mpe_bend_limit.load(), 24.0f);
  EXPECT_EQ(expression_bend_ratio({16, 4, 0}, 2.0f), 1.0f);
  EXPECT_EQ(expression_bend_ratio({2, 4, 2}, 2.0f), 1.0f);

  // Mode 2 ignores channel pressure.
  SynthParams p = plain_patch();
  p.press_to_cutoff = 1.0f;
  e.pressure = 127;
  auto global = start(p, 60, 100, 0, {2, 4, 2});
  // With pressure 127 on the voice's channel, mode 2 keeps the cutoff multiplier at exactly 1,
  // while mode 0 passes 10 after enough updates for the smoothing.
  EXPECT_EQ(modulate_after(*global, 2000).cutoff_mult, 1.0f);
  auto channel = start(p, 60, 100, 0, {2, 4, 0});
  EXPECT_GT(modulate_after(*channel, 10000).cutoff_mult, 10.0f);
}

TEST_F(SynthVoiceTest, WalkStaysWithinThreeCents) {
  SynthParams p = plain_patch();
  p.analog_enabled = true;
  p.analog = 1.0f;
  p.unison_voices = 4;
  auto v = start(p);
  float lo = 0.0f, hi = 0.0f;
  // 480000 updates are ten seconds at 48 kHz; the walk must stay within ±3 cents and still move
  // past ±0.1.
  for (int i = 0; i < 480000; ++i) {
    synth_voice_modulate(*v);
    lo = std::min(lo, v->modulation.drift_walk);
    hi = std::max(hi, v->modulation.drift_walk);
  }
  EXPECT_GE(lo, -3.0f);
  EXPECT_LE(hi, 3.0f);
  EXPECT_LT(lo, -0.1f);
  EXPECT_GT(hi, 0.1f);
  float slot_extreme = 0.0f;
  for (int i = 0; i < 96000; ++i) {
    synth_voice_tick_unison(*v);
    for (std::size_t s = 0; s < 4; ++s) slot_extreme = std::max(slot_extreme, std::fabs(v->unison.voices[s].drift));
  }
  EXPECT_LE(slot_extreme, 3.0f);
  EXPECT_GT(slot_extreme, 0.1f);

  // With analog 0 the walk does not reach the pitch.
  p.analog = 0.0f;
  auto still = start(p);
  // With analog at 0 the pitch ratio stays exactly 1 on every update.
  for (int i = 0; i < 5000; ++i) EXPECT_EQ(synth_voice_modulate(*still).pitch_ratio, 1.0f);
}

TEST_F(SynthVoiceTest, UnisonSlotsSpreadAndGain) {
  SynthParams p = plain_patch();
  // A single voice uses no unison slots, 12 is held at 8, and 3 is used as asked.
  for (const auto& [asked, used] : {std::pair{0, 0}, {1, 0}, {12, 8}, {3, 3}}) {
    p.unison_voices = static_cast<std::uint8_t>(asked);
    EXPECT_EQ(start(p)->unison_count, used) << asked;
  }
  p.unison_voices = 2;
  p.unison_detune = 10.0f;
  p.unison_spread = 1.0f;
  auto two = start(p, 69);
  const SynthUnisonVoice& s0 = two->unison.voices[0];
  const SynthUnisonVoice& s1 = two->unison.voices[1];
  EXPECT_NEAR(s0.osc1.base_freq, 440.0f * std::exp2(-10.0f / 1200.0f), 1e-3f);
  EXPECT_NEAR(s1.osc1.base_freq, 440.0f * std::exp2(10.0f / 1200.0f), 1e-3f);
  // Full spread pans the two slots hard apart, √2 on their own side and 0 on the other, matching
  // the pan law checked below.
  EXPECT_NEAR(s0.gain_left, std::sqrt(2.0f), 1e-6f);
  EXPECT_NEAR(s0.gain_right, 0.0f, 1e-6f);
  EXPECT_NEAR(s1.gain_left, 0.0f, 1e-6f);
  EXPECT_NEAR(s1.gain_right, std::sqrt(2.0f), 1e-6f);
  EXPECT_FALSE(two->unison.voices[2].in_use);
  // Unused slots have their oscillators off.
  EXPECT_EQ(two->unison.voices[2].osc1.source, OscSource::Off);

  p.unison_voices = 3;
  auto three = start(p, 69);
  // With three slots, slot 0 sits in the centre, undetuned and at unity gain on both sides.
  EXPECT_EQ(three->unison.voices[0].gain_left, 1.0f);
  EXPECT_EQ(three->unison.voices[0].gain_right, 1.0f);
  EXPECT_FLOAT_EQ(three->unison.voices[0].osc1.base_freq, 440.0f);

  p.unison_voices = 4;
  p.unison_spread = 0.0f;
  auto four = start(p, 69);
  // Four slots mix at 0.5 each; with spread 0 every slot stays centred, while slot 1's offset is
  // still 1/3.
  EXPECT_FLOAT_EQ(four->unison.gain, 0.5f);
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(four->unison.voices[i].gain_left, 1.0f);
    EXPECT_EQ(four->unison.voices[i].gain_right, 1.0f);
  }
  EXPECT_NEAR(four->unison.voices[1].offset, 1.0f / 3.0f, 1e-6f);
}

TEST_F(SynthVoiceTest, UnisonRendersStereoAndItsMonoIsTheMean) {
  SynthParams p = plain_patch();
  p.unison_voices = 2;
  p.unison_detune = 20.0f;
  p.unison_spread = 1.0f;
  auto stereo = start(p, 60);
  auto mono = start(p, 60);
  const std::vector<float> lr = render_stereo(*stereo, 4800);
  const std::vector<float> m = render_mono(*mono, 4800);
  double diff = 0.0;
  for (std::size_t i = 0; i < 4800; ++i) {
    // Each mono sample must equal the mean of the stereo frame's two channels.
    ASSERT_FLOAT_EQ(m[i], 0.5f * (lr[2 * i] + lr[2 * i + 1]));
    diff += std::fabs(lr[2 * i] - lr[2 * i + 1]);
  }
  EXPECT_GT(diff / 4800.0, 0.01);  // hard-panned, detuned slots differ
  SynthVoice none;
  synth_voice_note_on(none, 60, 100, plain_patch(), {}, 0, nullptr, false, 0, kRate);
  // The plain patch uses no unison slots, so the stereo tick gives silence.
  EXPECT_EQ(synth_voice_tick_unison(none), (std::pair<float, float>{0.0f, 0.0f}));
}

TEST_F(SynthVoiceTest, PanLaw) {
  // The centre gives unity on both sides and hard left gives √2 and 0, so the sum of squared gains
  // is 2 in both.
  EXPECT_EQ(synth_pan_gains(0.0f), (std::pair<float, float>{1.0f, 1.0f}));
  const auto [l, r] = synth_pan_gains(-2.0f);
  EXPECT_NEAR(l, std::sqrt(2.0f), 1e-6f);
  EXPECT_NEAR(r, 0.0f, 1e-6f);
  const auto [cl, cr] = synth_pan_gains(1e-9f);
  EXPECT_NEAR(cl, 1.0f, 1e-6f);
  EXPECT_NEAR(cr, 1.0f, 1e-6f);
}

}  // namespace
}  // namespace quiravo::synth
