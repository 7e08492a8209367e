// The synth effects chain: how a built chain stands, how a patch lands on its
// units (crossovers, EQ bands, delay time, trims, distortion placement, mode
// changes), the control update, and the per-block processing: stages skipped
// bit-exactly, the mode crossfade, the delay duck, the reverb's one clear, the
// non-finite guard and the meter block (also read against a publishing thread).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <thread>
#include <vector>

#include "synth/fx_chain.h"

namespace quiravo::synth {
namespace {

constexpr float kRate = 48000.0f;

// Every section off: the chain must leave audio alone.
SynthParams dry_patch() {
  SynthParams p;
  // The default patch leaves the reverb on (the build test reads a 0.5 reverb mix from it), so it
  // is the one section that has to be switched off here.
  p.reverb_enabled = false;
  return p;
}

// Every section on, with a mix of each.
SynthParams full_patch(ModFxMode mode) {
  // The chained assignment turns on the four sections named in it; the line below turns on the
  // other three.
  SynthParams p;
  p.distortion_enabled = p.chorus_enabled = p.delay_enabled = p.reverb_enabled = true;
  p.eq_enabled = p.ott_enabled = p.tape_enabled = true;
  p.modfx_mode = mode;
  p.distortion_mix = 0.4f;
  p.chorus_mix = 0.5f;
  p.delay_mix = 0.3f;
  p.reverb_mix = 0.3f;
  p.tape_drive = 0.4f;
  // The seventh field set to true keeps each band on, so the EQ has an 80 Hz high-pass and a +3 dB
  // peak at 2 kHz to design.
  p.eq_bands = {SynthEqBand{"hpf", 80.0f, 0.0f, 0.7f, "filter", "stereo", true, false},
                SynthEqBand{"peak", 2000.0f, 3.0f, 1.0f, "filter", "stereo", true, false}};
  // Non-zero trims make the input and loudness gains differ from exactly 1.0, so those stages run
  // rather than being skipped.
  p.synth_in_trim = -1.0f;
  p.auto_gain_db = -2.0f;
  return p;
}

SynthFxChain chain_for(const SynthParams& p, float rate = kRate) {
  SynthFxChain c = synth_fx_new(rate);
  update_synth_fx_chain(c, p);
  // Snapping moves every smoothed value and the distortion placement fade straight to its target,
  // so each test reads settled values at once rather than values part way along a ramp.
  synth_fx_snap_params(c);
  return c;
}

// A reproducible stereo test signal: two detuned saws plus a little noise.
std::vector<float> signal(std::size_t frames, std::uint32_t seed = 1) {
  std::vector<float> out(2 * frames);
  // The same seed always gives the same samples, so two chains fed copies of one signal can be
  // compared for exact equality.
  std::uint32_t state = seed;
  for (std::size_t i = 0; i < frames; ++i) {
    state = state * 1664525u + 1013904223u;
    // The top 24 bits of the state divided by 2^24 give a value in [0, 1), so the noise lies in
    // [-0.5, 0.5).
    const float noise = static_cast<float>(state >> 8) / 16777216.0f - 0.5f;
    const float t = static_cast<float>(i);
    // The interleaved saw runs from -0.2 to 0.2 and the noise adds at most 0.025. The right
    // channel subtracts the same noise, so the two channels never match.
    out[2 * i] = 0.4f * (std::fmod(t * 220.0f / kRate, 1.0f) - 0.5f) + 0.05f * noise;
    out[2 * i + 1] = 0.4f * (std::fmod(t * 221.5f / kRate, 1.0f) - 0.5f) - 0.05f * noise;
  }
  return out;
}

void process(SynthFxChain& c, std::vector<float>& block) { synth_fx_process(c, block); }

bool all_zero(const std::vector<float>& v) {
  return std::all_of(v.begin(), v.end(), [](float x) { return x == 0.0f; });
}

// Only the comb buffers and the DC-blocker and tone filter states are checked; the allpass buffers
// are not looked at.
bool reverb_silent(const SynthReverbChannel& ch) {
  for (const FreeverbComb& comb : ch.reverb.combs) {
    if (!std::all_of(comb.buffer.begin(), comb.buffer.end(), [](float x) { return x == 0.0f; })) return false;
  }
  return ch.dc_x1 == 0.0f && ch.dc_y1 == 0.0f && ch.tone_state == 0.0f;
}

bool delay_silent(const fx::delay::Delay& d) {
  auto zero = [](const std::vector<double>& t) { return std::all_of(t.begin(), t.end(), [](double x) { return x == 0.0; }); };
  return zero(d.left.tape) && zero(d.right.tape);
}

TEST(SynthFxChainBuild, ABuiltChainStandsOnItsDefaults) {
  const SynthFxChain c = synth_fx_new(kRate);
  ASSERT_TRUE(c.units);
  const SynthFxUnits& u = *c.units;
  EXPECT_TRUE(c.idle);
  EXPECT_FALSE(c.meter_publish);
  EXPECT_EQ(c.modfx_mode, ModFxMode::Chorus1);
  EXPECT_EQ(c.modfx_xfade, 1.0f);
  EXPECT_EQ(u.chorus.dry_wet, 1.0);
  // The graph scratch buffer is sized once at build time.
  EXPECT_EQ(u.graph_scratch.size(), 8192u);
  for (const fx::ott::OttBand& b : u.ott.bands) {
    EXPECT_TRUE(b.transient_detect);
    EXPECT_FLOAT_EQ(b.band_makeup.current, 0.8709636f);
  }
  EXPECT_DOUBLE_EQ(u.ott.low_mid.current, 350.0);
  EXPECT_DOUBLE_EQ(u.ott.mid_high.current, 1000.0);
  // Integer arithmetic sets the comb length for 48 kHz: 1116 × 48000 / 44100 = 1214.69, truncated
  // to 1214.
  EXPECT_EQ(u.reverb_left.reverb.combs[0].buffer.size(), 1116u * 48000u / 44100u);
  // The right channel adds a spread of 23 before scaling: 1139 × 48000 / 44100 = 1239.73,
  // truncated to 1239.
  EXPECT_EQ(u.reverb_right.reverb.combs[0].buffer.size(), 1239u);  // spread 23
  EXPECT_EQ(u.reverb_left.tone_coeff, 0.08f);
  EXPECT_NEAR(u.reverb_left.dc_coeff, 0.99869186f, 1e-7f);
  // The default patch (reverb on at 0.5, delay off) applied and snapped.
  EXPECT_EQ(c.smoothed.reverb_mix.current, 0.5f);
  EXPECT_EQ(c.smoothed.delay_mix.current, 0.0f);
  // The delay time matches the setting the parameter tests give for 0.5 s at 48 kHz.
  EXPECT_NEAR(u.delay.time, 0.5719f, 1e-4f);
  EXPECT_FLOAT_EQ(u.delay.feedback, 0.45f);
  EXPECT_EQ(c.smoothed.input_trim.current, 1.0f);
  EXPECT_EQ(c.smoothed.loudness_trim.target, 1.0f);
  EXPECT_EQ(u.distortion[0].style, DistortionStyle::Soft);
  EXPECT_EQ(u.distortion[0].tone, 0.5f);
  // An unset rate falls back to 48 kHz coefficients and no smoothing.
  const SynthFxChain z = synth_fx_new(0.0f);
  EXPECT_EQ(z.units->reverb_left.tone_coeff, 0.08f);
  EXPECT_NEAR(z.units->reverb_left.dc_coeff, 0.99869186f, 1e-7f);
  // A coefficient of 1 means each smoother jumps to its target in one step.
  EXPECT_EQ(z.smoothing_coeff, 1.0f);
  EXPECT_EQ(z.slow_coeff, 1.0f);
}

TEST(SynthFxChainUpdate, CrossoversAreClampedAndKeptApart) {
  struct Case {
    float lo, hi;
    double low, high;
  };
  // The first case asks for a low crossover above the high one, so the low one is pulled down to
  // 1000 / 1.2 = 833.33 Hz. The second is clamped into 40 Hz to 10 kHz, and the third already fits
  // and passes unchanged.
  for (const Case& k : {Case{1900, 1000, 1000.0 / 1.2, 1000}, Case{30, 20000, 40, 10000},
                        Case{500, 3000, 500, 3000}}) {
    SynthParams p = dry_patch();
    p.ott_xover_lo = k.lo;
    p.ott_xover_hi = k.hi;
    const SynthFxChain c = chain_for(p);
    EXPECT_NEAR(c.units->ott.low_mid.current, k.low, 1e-9) << k.lo << " " << k.hi;
    EXPECT_NEAR(c.units->ott.mid_high.current, k.high, 1e-9) << k.lo << " " << k.hi;
    // The raw value the patch asked for is stored, not the clamped one: the 30 Hz case keeps 30
    // here while the unit runs at 40 Hz.
    EXPECT_EQ(c.last_xover_lo, k.lo);
  }
}

TEST(SynthFxChainUpdate, EqBandsMapOnceAndAtMostTwelvePeaks) {
  SynthFxChain c = chain_for(dry_patch());
  SynthParams p = dry_patch();
  // The 13 peaks run from 100 Hz to 1300 Hz, all on the mid channel.
  for (int i = 0; i < 13; ++i) {
    p.eq_bands.push_back(SynthEqBand{"peak", 100.0f * static_cast<float>(i + 1), 2.0f, 1.5f, "filter", "mid", true, false});
  }
  p.eq_bands.push_back(SynthEqBand{"hpf", 300.0f, 0.0f, 0.9f, "filter", "stereo", false, false});
  update_synth_fx_chain(c, p);
  const fx::eq_parametric::ParametricEq& eq = c.units->eq;
  EXPECT_EQ(eq.band_params[11].freq, 1200.0);  // the 12th peak; the 13th is skipped
  // Channel value 1 is the mid channel, the same mapping the parameter tests read for a "mid"
  // band.
  EXPECT_EQ(eq.band_channels[11], 1);
  // The "hpf" entry is the 14th, still walked, and off: a 20 Hz high-pass.
  EXPECT_EQ(eq.hpf_freq, 20.0);
  EXPECT_EQ(eq.hpf_gain, 0.0);
  EXPECT_EQ(eq.hpf_q, 0.707);
  EXPECT_FALSE(eq.hpf_mode);
  // The stored copy holds the whole list, including the skipped 13th peak, so the next update
  // compares against exactly what the patch sent.
  EXPECT_EQ(c.units->applied_bands, p.eq_bands);

  // An equal list redesigns nothing: a coefficient changed by hand stays.
  c.units->eq.bands[0].mid.b0 = 42.0;
  update_synth_fx_chain(c, p);
  EXPECT_EQ(c.units->eq.bands[0].mid.b0, 42.0);
  p.eq_bands[0].gain = 3.0f;
  update_synth_fx_chain(c, p);
  EXPECT_NE(c.units->eq.bands[0].mid.b0, 42.0);
}

TEST(SynthFxChainUpdate, DelayTrimsAndDistortionTargets) {
  SynthParams p = dry_patch();
  p.delay_time = 0.5f;
  p.delay_feedback = 0.6f;
  p.synth_in_trim = 0.0f;
  p.reverb_trim = -6.0f;
  p.distortion_enabled = false;
  p.distortion_mix = 0.8f;
  SynthFxChain c = chain_for(p);
  EXPECT_NEAR(c.units->delay.time, 0.5719f, 1e-4f);
  EXPECT_FLOAT_EQ(c.units->delay.feedback, 0.6f);
  // The duck keeps the delay time in seconds, separate from the unit's rate-dependent setting.
  EXPECT_EQ(c.duck.raw_time, 0.5f);
  EXPECT_EQ(c.smoothed.input_trim.target, 1.0f);  // exactly, so the stage is skipped
  EXPECT_NEAR(c.smoothed.reverb_trim.target, 0.5011872f, 1e-6f);
  // With distortion off, all four placement targets are 0 even though the mix is 0.8.
  for (const SmoothedValue* v : {&c.smoothed.pre_mix, &c.smoothed.post_mix, &c.smoothed.pre_on, &c.smoothed.post_on}) {
    EXPECT_EQ(v->target, 0.0f);
  }

  p.distortion_enabled = true;
  p.dist_post_fx = true;
  p.distortion_style = DistortionStyle::Crush;
  p.distortion_drive = 1.0f;
  update_synth_fx_chain(c, p);
  EXPECT_EQ(c.smoothed.pre_mix.target, 0.0f);
  EXPECT_EQ(c.smoothed.post_mix.target, 0.8f);
  EXPECT_EQ(c.smoothed.post_on.target, 1.0f);
  // 86400 frames is 1.8 s at 48 kHz, the length of the placement move.
  EXPECT_EQ(c.placement_counter, 86400u);  // the 1.8 s slow window
  // The unit at index 2 receives the new style at once, but its own style crossfade starts from 0.
  EXPECT_EQ(c.units->distortion[2].style, DistortionStyle::Crush);
  EXPECT_EQ(c.units->distortion[2].xfade_pos, 0.0f);
  // Snapping ends the placement window and completes the style crossfade, so drive and the
  // crush-derived values read at their final settings.
  synth_fx_snap_params(c);
  EXPECT_EQ(c.placement_counter, 0u);
  EXPECT_EQ(c.units->distortion[2].xfade_pos, 1.0f);
  EXPECT_EQ(c.units->distortion[2].drive, 1.0f);
  EXPECT_EQ(c.units->distortion[2].crush_levels, 2.0f);
  EXPECT_EQ(c.units->distortion[2].hold_length, 32u);
}

TEST(SynthFxChainUpdate, ModeChangesCrossfadeAndResetOnlyTheNewGraphs) {
  SynthParams p = dry_patch();
  p.chorus_enabled = true;
  p.chorus_mix = 1.0f;
  p.modfx_mode = ModFxMode::Flanger;
  SynthFxChain c = chain_for(p);
  std::vector<float> block = signal(512);
  process(c, block);
  // Slot 1 holds the flanger graphs. Its feedback state, non-zero after 512 frames, shows whether
  // a later update reset the graph.
  auto& flanger = static_cast<FlangerGraph&>(*c.units->slots[1].left);
  const float fed_back = flanger.feedback();
  ASSERT_NE(fed_back, 0.0f);

  update_synth_fx_chain(c, p);  // the same mode: nothing restarts
  EXPECT_EQ(c.modfx_xfade, 1.0f);
  EXPECT_EQ(flanger.feedback(), fed_back);

  // Chorus1 has a modulation rate of 0 and runs without these graphs, so switching to it only
  // starts the crossfade from the previous mode.
  p.modfx_mode = ModFxMode::Chorus1;  // to chorus1: a crossfade, no graph reset
  update_synth_fx_chain(c, p);
  EXPECT_EQ(c.modfx_xfade, 0.0f);
  EXPECT_EQ(c.prev_modfx_mode, ModFxMode::Flanger);
  EXPECT_EQ(flanger.feedback(), fed_back);
  EXPECT_EQ(c.modfx_rate, 0.0f);

  // Entering a graph mode restarts that mode's graphs, clearing the feedback left from before, and
  // sets the flanger rate for the patch's rate of 0.5.
  p.modfx_mode = ModFxMode::Flanger;  // back to a graph mode: its graphs restart
  update_synth_fx_chain(c, p);
  EXPECT_EQ(flanger.feedback(), 0.0f);
  EXPECT_FLOAT_EQ(c.modfx_rate, 0.02f + 0.98f * 0.25f);
  EXPECT_FLOAT_EQ(*c.units->modfx_depth, 0.5f);
}

TEST(SynthFxChainControls, InactiveModulationChangesNothing) {
  SynthFxChain c = chain_for(dry_patch());
  // The dry patch routes no wheel or envelope to any mix, so the modulation block stays inactive
  // and the control update must return before touching anything.
  ASSERT_FALSE(c.mod.active);
  synth_fx_update_controls(c, 256, 127, 127, true);
  EXPECT_FALSE(c.mod.gate);
  EXPECT_EQ(c.mod.wheel.target, 0.0f);
  EXPECT_EQ(c.offsets, SynthFxOffsets{});
}

TEST(SynthFxChainControls, TheWheelRaisesTheReverbMixAboveItsBase) {
  SynthParams p = dry_patch();
  p.reverb_enabled = true;
  p.reverb_mix = 0.2f;
  p.wheel_to_reverb_mix = 0.5f;
  p.mod_env1_enabled = true;
  p.mod_env1_to_delay_mix = 0.7f;  // delay off: the route counts for nothing
  SynthFxChain c = chain_for(p);
  ASSERT_TRUE(c.mod.active);
  // A route to a disabled section is stored as 0, so the envelope cannot raise the delay mix.
  EXPECT_EQ(c.mod.env_to_delay, 0.0f);
  // 40 updates of 256 frames are 10240 frames (about 213 ms at 48 kHz), long enough for the wheel
  // smoother to settle within 1e-3.
  for (int i = 0; i < 40; ++i) synth_fx_update_controls(c, 256, 127, 0, true);
  EXPECT_TRUE(c.mod.gate);
  EXPECT_NEAR(c.offsets.reverb, 0.5f, 1e-3f);
  // The wet mix target is the base plus the offset: 0.2 + 0.5 × full wheel = 0.7.
  EXPECT_NEAR(c.smoothed.reverb_mix.target, 0.7f, 1e-3f);
  EXPECT_EQ(c.smoothed.reverb_base_mix.target, 0.2f);  // the dry share keeps following the base

  // The wheel back at 0 brings the offset back to nothing.
  for (int i = 0; i < 80; ++i) synth_fx_update_controls(c, 256, 0, 0, false);
  EXPECT_FALSE(c.mod.gate);
  EXPECT_EQ(c.smoothed.reverb_mix.target, 0.2f);
}

TEST(SynthFxChainControls, TheEnvelopeFollowsTheGate) {
  SynthParams p = dry_patch();
  p.delay_enabled = true;
  p.delay_mix = 0.1f;
  p.mod_env1_enabled = true;
  p.mod_env1_to_delay_mix = 0.5f;
  p.mod_env1_attack = 0.01f;
  p.mod_env1_sustain = 0.4f;
  SynthFxChain c = chain_for(p);
  // 480 frames at 48 kHz are 10 ms, exactly the 0.01 s attack, so the envelope moves on to decay.
  synth_fx_update_controls(c, 480, 0, 0, true);  // the whole attack
  EXPECT_EQ(c.mod.env.stage, EnvStage::Decay);
  // The delay mix target is the base mix plus route depth × envelope level.
  EXPECT_NEAR(c.smoothed.delay_mix.target, 0.1f + 0.5f * c.mod.env.level, 1e-6f);
  // A further second of frames is long enough for the decay to reach the 0.4 sustain.
  synth_fx_update_controls(c, 48000, 0, 0, true);
  EXPECT_NEAR(c.offsets.delay, 0.2f, 1e-4f);  // sustain 0.4 x 0.5
  // One frame with the gate off is enough to enter release.
  synth_fx_update_controls(c, 1, 0, 0, false);
  EXPECT_EQ(c.mod.env.stage, EnvStage::Release);
}

TEST(SynthFxChainProcess, EverySectionOffIsBitTransparent) {
  SynthFxChain c = chain_for(dry_patch());
  std::vector<float> block = signal(300);
  // The 601 values leave half a frame at the end, which the chain must pass untouched.
  block.push_back(0.123f);  // an odd count: the last value passes
  const std::vector<float> input = block;
  for (int i = 0; i < 3; ++i) process(c, block);
  EXPECT_EQ(std::memcmp(block.data(), input.data(), block.size() * sizeof(float)), 0);
  // Processing a block clears the idle flag even when no section is on.
  EXPECT_FALSE(c.idle);

  // Fewer than two values: untouched, and the chain stays idle.
  SynthFxChain fresh = chain_for(full_patch(ModFxMode::Phaser));
  // Blocks of 0 or 1 values are returned before any processing, so even a chain with every section
  // on changes nothing and stays idle.
  for (std::size_t n : {0u, 1u}) {
    std::vector<float> tiny(n, 0.7f);
    synth_fx_process(fresh, tiny);
    EXPECT_TRUE(std::all_of(tiny.begin(), tiny.end(), [](float x) { return x == 0.7f; }));
    EXPECT_TRUE(fresh.idle);
  }
}

TEST(SynthFxChainProcess, ModeCrossfadeLasts240FramesAt48k) {
  SynthParams p = dry_patch();
  p.chorus_enabled = true;
  p.chorus_mix = 1.0f;
  SynthFxChain c = chain_for(p);
  // The reference chain never leaves chorus1, so any difference from it comes from the mode
  // change.
  SynthFxChain reference = chain_for(p);  // stays on chorus1
  const std::vector<float> input = signal(2048);
  std::vector<float> warm(input.begin(), input.begin() + 1024);
  std::vector<float> warm_ref = warm;
  process(c, warm);
  process(reference, warm_ref);
  ASSERT_EQ(warm, warm_ref);

  p.modfx_mode = ModFxMode::Flanger;
  update_synth_fx_chain(c, p);
  std::vector<float> out, ref;
  // Processing one stereo frame per call lets the crossfade position be read after every frame.
  for (std::size_t f = 0; f < 300; ++f) {
    std::vector<float> frame = {input[1024 + 2 * f], input[1025 + 2 * f]};
    std::vector<float> frame_ref = frame;
    process(c, frame);
    process(reference, frame_ref);
    out.push_back(frame[0]);
    ref.push_back(frame_ref[0]);
    if (f == 99) {
      // After 100 frames the crossfade stands at 100 / 240.
      EXPECT_FLOAT_EQ(c.modfx_xfade, 100.0f / 240.0f);
    } else if (f == 238) {
      EXPECT_LT(c.modfx_xfade, 1.0f);
    } else if (f == 239) {
      EXPECT_EQ(c.modfx_xfade, 1.0f);  // the 240th frame ends it
    }
  }
  // The first frame is nearly the chorus alone, the last ones the flanger alone.
  EXPECT_NEAR(out[0], ref[0], 0.01f);
  double apart = 0.0;
  for (std::size_t f = 240; f < 300; ++f) apart += std::fabs(out[f] - ref[f]);
  // Over the last 60 frames, now the flanger alone, the summed difference from the chorus-only
  // output must exceed 0.1.
  EXPECT_GT(apart, 0.1);
}

TEST(SynthFxChainProcess, TheDelayDuckRunsOutAndRestoresTheFeedback) {
  SynthParams p = dry_patch();
  p.delay_enabled = true;
  p.delay_feedback = 0.5f;
  SynthFxChain c = chain_for(p);
  // The duck is started by hand: a 600-frame counter and the feedback lowered by the duck gain.
  c.duck.counter = 600;
  synth_fx_set_delay_feedback(c, 0.5f * kDelayDuckGain);
  std::vector<float> block = signal(256);
  process(c, block);
  // One 256-frame block takes the counter from 600 to 344, and the feedback stays ducked while it
  // runs.
  EXPECT_EQ(c.duck.counter, 344u);
  EXPECT_FLOAT_EQ(synth_fx_delay_feedback(c), 0.5f * kDelayDuckGain);
  process(c, block);
  // The next two blocks would take the counter past zero (88 − 256), but it stops at 0 and the
  // patch feedback of 0.5 comes back.
  process(c, block);
  EXPECT_EQ(c.duck.counter, 0u);
  EXPECT_EQ(synth_fx_delay_feedback(c), 0.5f);
  EXPECT_TRUE(synth_fx_delay_sounding(c));
  // While the counter runs a new patch keeps the feedback ducked.
  c.duck.counter = 10;
  update_synth_fx_chain(c, p);
  EXPECT_FLOAT_EQ(synth_fx_delay_feedback(c), 0.5f * kDelayDuckGain);
}

TEST(SynthFxChainProcess, AFadingReverbRunsUntilQuietThenClearsOnce) {
  SynthParams p = dry_patch();
  p.reverb_enabled = true;
  p.reverb_mix = 0.5f;
  SynthFxChain c = chain_for(p);
  std::vector<float> block = signal(512);
  process(c, block);
  ASSERT_TRUE(c.reverb_active);
  // Setting the mix to 0 starts a smoothed fade rather than a jump, so the stage keeps running for
  // a few blocks.
  p.reverb_mix = 0.0f;
  update_synth_fx_chain(c, p);
  int blocks = 0;
  for (; blocks < 100; ++blocks) {
    // The stage runs while either mix started the block above 0.001.
    const bool running = c.smoothed.reverb_mix.current > 0.001f || c.smoothed.reverb_base_mix.current > 0.001f;
    std::vector<float> quiet = signal(256);
    process(c, quiet);
    EXPECT_EQ(c.reverb_active, running) << blocks;
    if (!running) break;
  }
  EXPECT_GT(blocks, 2);  // the 5 ms fade takes a few blocks of 256 frames
  EXPECT_FALSE(c.reverb_active);
  // Once the stage stops, both channels' comb and filter states have been cleared.
  EXPECT_TRUE(reverb_silent(c.units->reverb_left));
  EXPECT_TRUE(reverb_silent(c.units->reverb_right));
}

TEST(SynthFxChainProcess, ANonFiniteSampleSilencesItsBlockAndTheNextStartsClean) {
  for (ModFxMode mode : {ModFxMode::Chorus1, ModFxMode::Chorus2, ModFxMode::Flanger, ModFxMode::Phaser}) {
    const SynthParams p = full_patch(mode);
    SynthFxChain c = chain_for(p);
    std::vector<float> block = signal(1024);
    process(c, block);
    std::vector<float> bad = signal(256, 7);
    // The NaN sits in the middle of the block (the right channel of frame 150), yet the whole
    // block must come out as zeros.
    bad[301] = std::numeric_limits<float>::quiet_NaN();
    process(c, bad);
    EXPECT_TRUE(all_zero(bad)) << static_cast<int>(mode);
    // Silence in gives silence out: no delay, reverb or graph state survived.
    std::vector<float> silence(512, 0.0f);
    process(c, silence);
    EXPECT_TRUE(all_zero(silence)) << static_cast<int>(mode);
    EXPECT_TRUE(delay_silent(c.units->delay));
  }
  // With the chorus unit, the next block is exactly what a fresh chain makes of it.
  const SynthParams p = full_patch(ModFxMode::Chorus1);
  SynthFxChain c = chain_for(p);
  // The fresh chain never saw the earlier blocks. Exact equality shows the infinity at index 0
  // returned every state the output depends on to the built one.
  SynthFxChain fresh = chain_for(p);
  std::vector<float> block = signal(1024);
  process(c, block);
  std::vector<float> bad = signal(256, 3);
  bad[0] = std::numeric_limits<float>::infinity();
  process(c, bad);
  std::vector<float> next = signal(512, 5);
  std::vector<float> next_fresh = next;
  process(c, next);
  process(fresh, next_fresh);
  EXPECT_EQ(next, next_fresh);
}

TEST(SynthFxChainProcess, TheIdleResetClearsOnceAfterAProcessedBlock) {
  SynthFxChain c = chain_for(full_patch(ModFxMode::Chorus2));
  std::vector<float> block = signal(2048);
  process(c, block);
  ASSERT_FALSE(delay_silent(c.units->delay));
  ASSERT_TRUE(c.ott_active);
  // The reset clears delay, reverb and OTT state and sets the OTT band peak back to its -100 dB
  // floor.
  synth_fx_reset(c);
  EXPECT_TRUE(c.idle);
  EXPECT_TRUE(delay_silent(c.units->delay));
  EXPECT_TRUE(reverb_silent(c.units->reverb_left));
  EXPECT_FALSE(c.reverb_active);
  EXPECT_FALSE(c.ott_active);
  EXPECT_EQ(c.units->ott.bands[0].peak_db, -100.0f);
  // A second reset while idle touches nothing.
  c.units->delay.left.tape[5] = 1.0;
  synth_fx_reset(c);
  EXPECT_EQ(c.units->delay.left.tape[5], 1.0);
}

TEST(SynthFxChainMeters, PublishedOnlyWhenAskedWithThePeakAndItsHold) {
  SynthFxChain c = chain_for(full_patch(ModFxMode::Chorus1));
  // The meter block is a single shared object, read here before and after processing.
  SynthMeterBlock& m = synth_meter_block();
  const std::uint32_t before = m.sequence.load();
  std::vector<float> block = signal(512);
  process(c, block);
  EXPECT_EQ(m.sequence.load(), before);  // publishing off: never written

  // Between this zeroing and one processed block the sequence counter moves on by four.
  publish_zero_meters(c);
  c.meter_publish = true;
  block = signal(512);
  process(c, block);
  float peak = 0.0f;
  for (float x : block) peak = std::max(peak, std::fabs(x));
  EXPECT_EQ(m.sequence.load(), before + 4);
  const std::array<float, 8> read = read_synth_meters();
  // Slot 6 holds the block's peak and slot 7 its hold; after one loud block both equal the largest
  // absolute output sample.
  EXPECT_EQ(read[6], peak);
  EXPECT_EQ(read[7], peak);
  EXPECT_EQ(c.meters[6], peak);
  EXPECT_LE(read[0], 0.0f);  // a downward gain
  EXPECT_GE(read[3], 0.0f);  // an upward gain
  // Slots 0 to 6 of the read must match the chain's own meter array exactly.
  for (std::size_t i = 0; i < 7; ++i) EXPECT_EQ(read[i], c.meters[i]) << i;

  // A quieter block lowers the peak but not the hold.
  std::vector<float> quiet(512, 0.01f);
  process(c, quiet);
  const std::array<float, 8> later = read_synth_meters();
  // The quieter block lowers the peak while the hold keeps the earlier maximum.
  EXPECT_LT(later[6], peak);
  EXPECT_EQ(later[7], peak);
  publish_zero_meters(c);
  // Zeroing clears all eight slots, the hold included.
  EXPECT_EQ(read_synth_meters(), (std::array<float, 8>{}));
}

TEST(SynthFxChainMeters, AReaderSeesOneBlocksValuesWhileBlocksPublish) {
  constexpr int kBlocks = 3000;
  SynthFxChain c = chain_for(full_patch(ModFxMode::Chorus1));
  c.meter_publish = true;
  publish_zero_meters(c);
  std::vector<std::array<float, 7>> published;
  published.reserve(kBlocks + 1);
  // The zero publication is included because the reader may catch it before the first block.
  published.push_back({});
  std::atomic<bool> done{false};
  std::vector<std::array<float, 7>> seen;
  std::thread reader([&] {
    while (!done.load()) {
      const std::array<float, 8> v = read_synth_meters();
      std::array<float, 7> first{};
      std::copy(v.begin(), v.begin() + 7, first.begin());
      // The reader stops storing after 200000 reads to bound memory; it keeps reading until the
      // writer is done.
      if (seen.size() < 200000) seen.push_back(first);
    }
  });
  for (int b = 0; b < kBlocks; ++b) {
    std::vector<float> block = signal(64, static_cast<std::uint32_t>(b + 1));
    // The block gain steps through 17 levels, so consecutive blocks publish different meter values
    // and a read that mixes fields from two blocks shows up.
    for (float& x : block) x *= 0.2f + 0.8f * static_cast<float>(b % 17) / 16.0f;
    process(c, block);
    std::array<float, 7> values{};
    std::copy(c.meters.begin(), c.meters.begin() + 7, values.begin());
    published.push_back(values);
  }
  done = true;
  reader.join();
  const std::set<std::array<float, 7>> known(published.begin(), published.end());
  ASSERT_FALSE(seen.empty());
  std::size_t torn = 0;
  // A read counts as torn when it matches no set of values that any block published.
  for (const auto& v : seen) torn += known.count(v) == 0 ? 1 : 0;
  EXPECT_EQ(torn, 0u) << "of " << seen.size() << " reads";
}

}  // namespace
}  // namespace quiravo::synth
