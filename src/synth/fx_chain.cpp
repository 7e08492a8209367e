/*
 * Runs the synth's stereo effects chain over interleaved blocks. A patch update turns SynthParams
 * into unit settings and targets for SmoothedValues. The control update adds offsets from the mod
 * wheel, pressure and an envelope to the drive and the three effect mixes. Processing then runs a
 * fixed sequence: input trim, pre distortion, mod effects, delay, delay ducking, reverb, post
 * distortion, morph trim, EQ, OTT, tape, loudness trim. A block with a non-finite sample is
 * silenced and the units restart. Meters go to a static block under an even/odd sequence counter,
 * and readers retry until they see the counter even and unchanged around their reads. synth_fx_new
 * runs one patch update and then snaps, so a new chain starts settled.
 */
#include "synth/fx_chain.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <thread>

#include "synth/fx_chain_params.h"

namespace quiravo::synth {

namespace fxd = fx::delay;
namespace fxm = fx::mastering;
namespace fxo = fx::ott;
namespace sp = fx::smoothed_param;

namespace {

// A mix or level at or below this counts as silent, which lets stages skip their work.
constexpr float kAudible = 0.001f;
// modfx_phase is pulled back by this amount each time it reaches it.
constexpr float kPhaseWrap = 16384.0f;
constexpr float kOttBandMakeup = 0.8709636f;  // -1.2 dB
// The starting size of the dry copy and the graph scratch. Blocks of up to 8192 samples (4096
// frames) need no growth.
constexpr std::size_t kInitialScratch = 8192;

// Checking both current and target keeps a stage running while it fades out, and starts it as soon
// as a rise is requested.
bool audible(const SmoothedValue& v) { return v.current > kAudible || v.target > kAudible; }
// Exact equality, so a trim is skipped only once its gain is fully at unity and will stay there.
bool settled_at_one(const SmoothedValue& v) { return v.current == 1.0f && v.target == 1.0f; }
float clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }
bool crush_type(DistortionStyle s) { return s == DistortionStyle::Crush || s == DistortionStyle::Down; }

// Keeps the per-second response of a 0.08 coefficient at 48 kHz. For example 96 kHz gives 1 -
// 0.92^0.5 ≈ 0.041. A non-positive rate uses 0.08.
float reverb_tone_coefficient(float sr) {
  if (sr == 48000.0f || sr <= 0.0f) return 0.08f;
  return clamp01(1.0f - std::pow(0.92f, 48000.0f / sr));
}

float dc_blocker_coefficient(float sr) {
  // The fallback equals the 10 Hz pole at 48 kHz, exp(-2π·10/48000). It covers zero, negative, NaN
  // and infinite rates.
  if (!(sr > 0.0f) || !std::isfinite(sr)) return 0.99869186f;
  return std::exp(-2.0f * std::numbers::pi_v<float> * 10.0f / sr);
}

SynthReverbChannel reverb_channel_new(std::uint64_t spread, float sr) {
  SynthReverbChannel ch;
  ch.reverb = freeverb_channel_new(spread, sr);
  // The size starts at 0.5 here and in ch.size, which apply_reverb compares against so it only
  // pushes real changes.
  synth_fx_set_reverb_size(ch.reverb, 0.5f);
  ch.size = 0.5f;
  ch.tone_coeff = reverb_tone_coefficient(sr);
  ch.dc_coeff = dc_blocker_coefficient(sr);
  return ch;
}

void reverb_channel_clear(SynthReverbChannel& ch) {
  freeverb_clear(ch.reverb);
  // Clears the signal memories only; the coefficients, size and tone stay.
  ch.tone_state = ch.dc_x1 = ch.dc_y1 = 0.0f;
}

void refresh_crush(DistortionUnit& u) {
  u.crush_levels = distortion_crush_levels(u.drive);
  u.hold_length = distortion_hold_length(u.drive);
  // Keeps the hold counter below a shortened hold length. For example a length that drops to 3
  // pulls a counter of 6 down to 2.
  u.hold_counter = std::min<std::int32_t>(u.hold_counter, static_cast<std::int32_t>(u.hold_length) - 1);
}

void set_unit_drive(DistortionUnit& u, float d) {
  u.drive = d;
  // The crush tables matter only when the current style crushes, or when the previous style
  // crushes while a style crossfade is still running.
  if (crush_type(u.style) || (u.xfade_pos < 1.0f && crush_type(u.prev_style))) refresh_crush(u);
}

void set_unit_tone(DistortionUnit& u, float t) {
  u.tone = t;
  u.tone_coeff = distortion_tone_coefficient(t, u.sample_rate);
}

// Every smoothed value that synth_fx_snap_params jumps to its target. A member left out of this
// list would still glide after a snap.
template <class F>
void for_each_smoothed(SynthFxSmoothed& s, F f) {
  for (SmoothedValue* v : {&s.pre_mix, &s.post_mix, &s.pre_on, &s.post_on, &s.modfx_mix, &s.delay_base_mix,
                           &s.reverb_base_mix, &s.delay_mix, &s.reverb_mix, &s.eq_on, &s.ott_on, &s.tape_on,
                           &s.tape_trim, &s.input_trim, &s.delay_trim, &s.reverb_trim, &s.eq_trim, &s.ott_trim,
                           &s.morph_trim, &s.loudness_trim, &s.pre_drive, &s.pre_tone, &s.post_drive, &s.post_tone}) {
    f(*v);
  }
}

// Step 23 of a patch update, also run by the control update: the drive and the
// three mixes from their raw values and the current modulation offsets.
void apply_effective_targets(SynthFxChain& c) {
  SynthFxSmoothed& s = c.smoothed;
  // With no active route the offsets are zeroed, so a later activation starts from none, and the
  // targets take the raw values as they are.
  if (!c.mod.active) {
    c.offsets = SynthFxOffsets{};
    s.pre_drive.target = s.post_drive.target = c.raw_drive;
    s.modfx_mix.target = c.raw_modfx_mix;
    s.delay_mix.target = c.raw_delay_mix;
    s.reverb_mix.target = c.raw_reverb_mix;
    return;
  }
  // A zero offset leaves the raw value untouched and unclamped. Otherwise the sum is clamped, so
  // raw 0.8 plus offset 0.4 gives 1.0.
  auto with = [](float raw, float offset) { return offset == 0.0f ? raw : clamp01(raw + offset); };
  s.pre_drive.target = s.post_drive.target = with(c.raw_drive, c.offsets.drive);
  s.modfx_mix.target = with(c.raw_modfx_mix, c.offsets.modfx);
  s.delay_mix.target = with(c.raw_delay_mix, c.offsets.delay);
  s.reverb_mix.target = with(c.raw_reverb_mix, c.offsets.reverb);
}

// ---- patch update, by concern

void apply_modfx(SynthFxChain& c, const SynthParams& p) {
  SynthFxUnits& u = *c.units;
  // A mode change starts a crossfade from 0 away from the previous mode. The new slot's graphs are
  // reset, so the new mode fades in from cleared state.
  if (p.modfx_mode != c.modfx_mode) {
    c.prev_modfx_mode = c.modfx_mode;
    c.modfx_mode = p.modfx_mode;
    c.modfx_xfade = 0.0f;
    c.modfx_xfade_frames = 0;
    const auto slot = static_cast<std::size_t>(p.modfx_mode);
    // A mode past the graph slots has no graphs to reset; modfx_run and modfx_fade_in hand that
    // mode to the chorus unit.
    if (slot < u.slots.size()) {
      u.slots[slot].left->reset();
      u.slots[slot].right->reset();
    }
  }
  *u.modfx_depth = clamp01(p.chorus_depth);
  c.modfx_rate = synth_fx_modulation_rate(c.modfx_mode, p.chorus_speed);
  u.chorus.speed = clamp01(0.55f * p.chorus_speed);
  // Chorus depth shrinks as speed rises, by a factor of max(1 - 0.825 * speed, 0). For example
  // speed 0.5 keeps 0.5875 of the depth, and speed 1 keeps 0.175.
  u.chorus.depth = clamp01(p.chorus_depth * std::max(1.0f - 1.5f * 0.55f * p.chorus_speed, 0.0f));
}

void apply_delay(SynthFxChain& c, const SynthParams& p) {
  fxd::Delay& d = c.units->delay;
  d.time = synth_fx_delay_time_setting(p.delay_time, c.sample_rate);
  // The raw values are kept so delay_duck_stage can restore the full feedback once the duck
  // counter runs out.
  c.duck.raw_time = p.delay_time;
  c.duck.raw_feedback = p.delay_feedback;
  d.feedback = clamp01(p.delay_feedback * (c.duck.counter != 0 ? kDelayDuckGain : 1.0f));
  d.ping_pong = p.delay_ping_pong;
}

void apply_reverb(SynthFxChain& c, const SynthParams& p) {
  const float size = clamp01(p.reverb_size);
  // Maps 0..1 to -1..1, so 0.5 gives 0, at which reverb_tick skips its tone filter.
  const float tone = 2.0f * (clamp01(p.reverb_tone) - 0.5f);
  for (SynthReverbChannel* ch : {&c.units->reverb_left, &c.units->reverb_right}) {
    if (ch->size != size) {
      ch->size = size;
      synth_fx_set_reverb_size(ch->reverb, size);
    }
    ch->tone = tone;
  }
}

// The low crossover first (raising the high one when they would come closer
// than 1.2 times), then the high one (lowering the low one likewise), each
// starting the ramps.
void ramp_crossovers(fxo::Ott& o, double lo, double hi) {
  // Two ramps in turn: first to the intermediate pair that keeps the crossovers apart, then to the
  // final pair.
  const SynthCrossovers x = synth_fx_crossovers(lo, hi, o.mid_high_freq);
  o.low_mid_freq = x.first_low;
  o.mid_high_freq = x.first_high;
  fxo::ott_ramp_crossovers(o);
  o.low_mid_freq = x.low;
  o.mid_high_freq = x.high;
  fxo::ott_ramp_crossovers(o);
}

void apply_ott(SynthFxChain& c, const SynthParams& p) {
  fxo::Ott& o = c.units->ott;
  fxo::ott_set_comp_depth(o, p.ott_depth);
  // The lift depth gets half the patch value.
  fxo::ott_set_lift_depth(o, 0.5f * p.ott_up);
  const std::array<std::pair<float, sp::SmoothedParam*>, 3> gains = {
      {{p.ott_lo, &o.lo_gain}, {p.ott_mid, &o.mid_gain}, {p.ott_hi, &o.hi_gain}}};
  for (const auto& [db, gain] : gains) {
    // Decibels clamped to ±24 and turned into linear gain, so 6 dB gives about 1.995. A NaN passes
    // the clamp and is rejected by isfinite.
    const float g = std::pow(10.0f, std::clamp(db, -24.0f, 24.0f) / 20.0f);
    // A target is set only when it changes, so an unchanged patch does not restart a running ramp.
    if (std::isfinite(g) && g != gain->target) gain->set_target(g);
  }
  const double lo = p.ott_xover_lo, hi = p.ott_xover_hi;
  // Crossovers are compared with the last patch values rather than the OTT's current ones, so
  // repeated updates do not restart the ramps.
  if (lo != c.last_xover_lo || hi != c.last_xover_hi) {
    ramp_crossovers(o, lo, hi);
    c.last_xover_lo = lo;
    c.last_xover_hi = hi;
  }
}

void apply_tape(SynthFxChain& c, const SynthParams& p) {
  fxm::MasteringStage& t = c.units->tape;
  const float drive = std::clamp(p.tape_drive, 0.0f, 1.0f);
  // A NaN drive survives std::clamp and is caught here; the stage then keeps its previous drive.
  if (std::isfinite(drive) && drive != t.drive_smooth.target) {
    t.drive = drive;
    t.drive_smooth.set_target(drive);
  }
}

void apply_trims(SynthFxChain& c, const SynthParams& p) {
  SynthFxSmoothed& s = c.smoothed;
  // Only the targets move here; trim_stage glides each gain towards its target frame by frame.
  s.tape_trim.target = synth_fx_trim_gain(p.tape_trim);
  s.input_trim.target = synth_fx_trim_gain(p.synth_in_trim);
  s.delay_trim.target = synth_fx_trim_gain(p.delay_trim);
  s.reverb_trim.target = synth_fx_trim_gain(p.reverb_trim);
  s.eq_trim.target = synth_fx_trim_gain(p.eq_trim);
  s.ott_trim.target = synth_fx_trim_gain(p.ott_trim);
  s.morph_trim.target = synth_fx_trim_gain(p.morph_trim);
  s.loudness_trim.target = synth_fx_trim_gain(p.auto_gain_db);
}

void apply_distortion(SynthFxChain& c, const SynthParams& p) {
  SynthFxSmoothed& s = c.smoothed;
  c.raw_drive = p.distortion_drive;
  s.pre_tone.target = s.post_tone.target = p.distortion_tone;
  if (p.dist_post_fx != c.post_placement) {
    c.post_placement = p.dist_post_fx;
    // A placement change starts a counter of 1.8 seconds of samples, for example 86400 at 48 kHz.
    // While it runs, processing moves the mixes with the 0.2 s coefficient, so the pre and post
    // mixes swap slowly.
    c.placement_counter = static_cast<std::uint32_t>(std::max(c.sample_rate, 1.0f) * 1.8000001f);
  }
  // A disabled section gives both placements a zero mix target.
  const float m = p.distortion_enabled ? p.distortion_mix : 0.0f;
  s.pre_mix.target = c.post_placement ? 0.0f : m;
  s.post_mix.target = c.post_placement ? m : 0.0f;
  // The on values follow their mixes: 1 for any positive mix, 0 otherwise.
  s.pre_on.target = s.pre_mix.target > 0.0f ? 1.0f : 0.0f;
  s.post_on.target = s.post_mix.target > 0.0f ? 1.0f : 0.0f;
  for (DistortionUnit& u : c.units->distortion) {
    // A unit's style is set, and its crush tables refreshed, only when it differs from the patch.
    if (u.style == p.distortion_style) continue;
    distortion_unit_set_style(u, p.distortion_style);
    refresh_crush(u);
  }
}

void apply_routes(SynthFxChain& c, const SynthParams& p) {
  SynthFxModulation& m = c.mod;
  const bool env = p.mod_env1_enabled;
  // Each route counts only while its section is enabled, and the envelope routes also need the
  // envelope enabled.
  auto route = [](bool section, float amount) { return section ? amount : 0.0f; };
  m.wheel_to_drive = route(p.distortion_enabled, p.wheel_to_dist_drive);
  m.wheel_to_modfx = route(p.chorus_enabled, p.wheel_to_chorus_mix);
  m.wheel_to_delay = route(p.delay_enabled, p.wheel_to_delay_mix);
  m.wheel_to_reverb = route(p.reverb_enabled, p.wheel_to_reverb_mix);
  m.env_to_drive = route(env && p.distortion_enabled, p.mod_env1_to_dist_drive);
  m.env_to_modfx = route(env && p.chorus_enabled, p.mod_env1_to_chorus_mix);
  m.env_to_delay = route(env && p.delay_enabled, p.mod_env1_to_delay_mix);
  m.env_to_reverb = route(env && p.reverb_enabled, p.mod_env1_to_reverb_mix);
  m.press_to_drive = route(p.distortion_enabled, p.press_to_dist_drive);
  // active is true when any route is nonzero. When it is false, synth_fx_update_controls returns
  // at once and the offsets stay zeroed.
  m.active = false;
  for (float r : {m.wheel_to_drive, m.wheel_to_modfx, m.wheel_to_delay, m.wheel_to_reverb, m.env_to_drive,
                  m.env_to_modfx, m.env_to_delay, m.env_to_reverb, m.press_to_drive}) {
    m.active = m.active || r != 0.0f;
  }
  m.attack = p.mod_env1_attack;
  m.decay = p.mod_env1_decay;
  m.sustain = p.mod_env1_sustain;
  m.release = p.mod_env1_release;
  m.curve_log = p.mod_env1_curve_log;
  // The sustain target is not moved during Release, so a release in progress is not pulled towards
  // a new sustain level.
  if (m.env.stage != EnvStage::Release) m.env.sustain.target = p.mod_env1_sustain;
}

// ---- processing

void dry_copy(SynthFxUnits& u, std::span<const float> block) { std::copy(block.begin(), block.end(), u.work.begin()); }

void trim_stage(SmoothedValue& trim, std::span<float> block, float k) {
  // A trim settled at unity is skipped, and its smoother is not stepped.
  if (settled_at_one(trim)) return;
  // One gain step per frame, applied to both channels of that frame.
  for (std::size_t i = 0; i + 1 < block.size(); i += 2) {
    const float g = trim.update(k);
    block[i] *= g;
    block[i + 1] *= g;
  }
}

// out = (1 - a) dry + a wet, a moving one step a frame.
void mix_wet(std::span<float> block, std::span<const float> dry, SmoothedValue& amount, float k) {
  for (std::size_t i = 0; i + 1 < block.size(); i += 2) {
    const float a = amount.update(k);
    block[i] = (1.0f - a) * dry[i] + a * block[i];
    block[i + 1] = (1.0f - a) * dry[i + 1] + a * block[i + 1];
  }
}

void distortion_stage(std::span<float> block, DistortionUnit& left, DistortionUnit& right, SmoothedValue& drive,
                      SmoothedValue& tone, SmoothedValue& mix, SmoothedValue& on, float k, float mix_k) {
  // When both levels are silent and neither drive nor tone is moving, the units' signal state is
  // cleared, so a later return starts from silence.
  const bool quiet = !audible(mix) && !audible(on);
  if (quiet && !drive.moving() && !tone.moving()) {
    distortion_unit_clear(left);
    distortion_unit_clear(right);
    return;
  }
  for (std::size_t i = 0; i + 1 < block.size(); i += 2) {
    // Drive and tone are stepped only while they move, and pushed to a unit only when the value
    // differs, because a drive change can rebuild the crush tables.
    if (drive.moving()) {
      const float d = clamp01(drive.update(k));
      for (DistortionUnit* u : {&left, &right}) {
        if (u->drive != d) set_unit_drive(*u, d);
      }
    }
    if (tone.moving()) {
      const float t = clamp01(tone.update(k));
      for (DistortionUnit* u : {&left, &right}) {
        if (u->tone != t) set_unit_tone(*u, t);
      }
    }
    const float m = mix.update(mix_k);
    const float o = on.update(mix_k);
    // A frame where both levels are silent passes through unchanged, and the units are not ticked.
    if (!(m > kAudible || o > kAudible)) continue;
    // out = m * wet + (1 - o) * in + max(o - m, 0) * delayed. For example o = 1 and m = 0.3 give
    // 0.3 of the wet signal plus 0.7 of the unit's delayed dry signal. With o = 0 and m = 0 the
    // input passes through.
    const float dry_share = std::max(o - m, 0.0f);
    for (std::size_t ch = 0; ch < 2; ++ch) {
      const float in = block[i + ch];
      const auto [delayed, wet] = distortion_unit_tick(ch == 0 ? left : right, in);
      block[i + ch] = m * wet + (1.0f - o) * in + dry_share * delayed;
    }
  }
}

void modfx_run(SynthFxChain& c, ModFxMode mode, std::span<float> block, float phase, float increment) {
  SynthFxUnits& u = *c.units;
  const auto index = static_cast<std::size_t>(mode);
  // A mode beyond the slots is handled by the chorus unit, which processes the whole block at
  // once.
  if (index >= u.slots.size()) {
    fx::chorus::chorus_process(u.chorus, block);
    return;
  }
  ModFxSlot& slot = u.slots[index];
  for (std::size_t i = 0; i + 1 < block.size(); i += 2) {
    *u.modfx_phase = phase;
    const float in_l = block[i], in_r = block[i + 1];
    const float y_l = slot.left->tick(in_l);
    const float y_r = slot.right->tick(in_r);
    // With a feedforward of 0 the output is the graph's output. With 1 it becomes 2y - in, before
    // the slot's output gain.
    block[i] = slot.output_gain * (y_l + slot.feedforward * (y_l - in_l));
    block[i + 1] = slot.output_gain * (y_r + slot.feedforward * (y_r - in_r));
    phase += increment;
  }
}

float xfade_position(const SynthFxChain& c, std::uint32_t frames) {
  // Reaches 1 after modfx_xfade_len frames, which is 5 ms, for example 240 frames at 48 kHz.
  return std::min(static_cast<float>(frames) / c.modfx_xfade_len, 1.0f);
}

// The new mode's output while it fades in: a graph is fed a rising share x of
// the input, and the dry weight keeps the sum level through the fade.
void modfx_fade_in(SynthFxChain& c, std::span<float> block, float phase, float increment) {
  SynthFxUnits& u = *c.units;
  const auto index = static_cast<std::size_t>(c.modfx_mode);
  if (index >= u.slots.size()) {
    fx::chorus::chorus_process(u.chorus, block);
    return;
  }
  ModFxSlot& slot = u.slots[index];
  // A local copy of the fade counter, so the fade-in walks the same positions that modfx_stage
  // then stores frame by frame.
  std::uint32_t n = c.modfx_xfade_frames;
  for (std::size_t i = 0; i + 1 < block.size(); i += 2) {
    const float x = xfade_position(c, ++n);
    *u.modfx_phase = phase;
    for (std::size_t ch = 0; ch < 2; ++ch) {
      const float in = block[i + ch];
      // The graph is fed only the rising share x of the input.
      const float y = (ch == 0 ? slot.left : slot.right)->tick(x * in);
      block[i + ch] = slot.output_gain * (in * slot.dry_weight * (1.0f - x) + y + slot.feedforward * (y - x * in));
    }
    phase += increment;
  }
}

void modfx_stage(SynthFxChain& c, std::span<float> block, std::size_t frames, float k) {
  SynthFxUnits& u = *c.units;
  // With the mix silent the graphs are not ticked and the phase restarts at 0.
  if (!audible(c.smoothed.modfx_mix)) {
    c.modfx_phase = 0.0f;
    return;
  }
  // The dry copy is taken before any graph runs, for the final blend in mix_wet.
  dry_copy(u, block);
  const float increment = c.modfx_rate / std::max(c.sample_rate, 1.0f);
  if (c.modfx_xfade >= 1.0f) {
    modfx_run(c, c.modfx_mode, block, c.modfx_phase, increment);
  } else {
    // The scratch buffer is moved out and back so its storage is reused. It grows only for a
    // longer block.
    std::vector<float> old = std::move(u.graph_scratch);
    if (old.size() < block.size()) old.resize(block.size());
    std::span<float> old_block(old.data(), block.size());
    std::copy(block.begin(), block.end(), old_block.begin());
    // The old mode runs on a copy and the new mode on the block, both from the same starting
    // phase.
    modfx_run(c, c.prev_modfx_mode, old_block, c.modfx_phase, increment);
    modfx_fade_in(c, block, c.modfx_phase, increment);
    for (std::size_t i = 0; i + 1 < block.size(); i += 2) {
      // The stored fade counter advances once per frame; the crossfade is complete when it reaches
      // 1.
      c.modfx_xfade = xfade_position(c, ++c.modfx_xfade_frames);
      block[i] = old_block[i] + (block[i] - old_block[i]) * c.modfx_xfade;
      block[i + 1] = old_block[i + 1] + (block[i + 1] - old_block[i + 1]) * c.modfx_xfade;
    }
    u.graph_scratch = std::move(old);
  }
  // Both runs took the phase by value, so the chain's phase advances here by the whole block.
  c.modfx_phase += static_cast<float>(frames) * increment;
  if (c.modfx_phase >= kPhaseWrap) c.modfx_phase -= kPhaseWrap;
  mix_wet(block, u.work, c.smoothed.modfx_mix, k);
}

void delay_stage(SynthFxChain& c, std::span<float> block, float k) {
  SynthFxSmoothed& s = c.smoothed;
  if (!audible(s.delay_base_mix) && !audible(s.delay_mix)) return;
  SynthFxUnits& u = *c.units;
  dry_copy(u, block);
  fxd::delay_process(u.delay, block);
  // The trim applies to the delay's output only, before the blend with the dry copy.
  trim_stage(s.delay_trim, block, k);
  for (std::size_t i = 0; i + 1 < block.size(); i += 2) {
    const float a = s.delay_base_mix.update(k);
    const float b = s.delay_mix.update(k);
    // The dry share follows the smaller of the base and the modulated mix, while the wet share
    // follows the modulated mix. For example base 0.5 with mix 0.8 gives 0.5 dry and 0.8 wet, and
    // with mix 0.2 it gives 0.8 dry and 0.2 wet.
    const float dry = 1.0f - std::min(a, b);
    block[i] = dry * u.work[i] + b * block[i];
    block[i + 1] = dry * u.work[i + 1] + b * block[i + 1];
  }
}

void delay_duck_stage(SynthFxChain& c, std::size_t frames) {
  SynthDelayDuck& duck = c.duck;
  if (duck.counter == 0) return;
  // The counter counts down by whole blocks and stops at 0. For example 100 remaining with a
  // 256-frame block gives 0.
  duck.counter = frames > duck.counter ? 0 : duck.counter - static_cast<std::uint32_t>(frames);
  // The ducked gain holds while the counter runs; once it reaches 0 the full raw feedback returns.
  const float feedback = clamp01(duck.raw_feedback * (duck.counter != 0 ? kDelayDuckGain : 1.0f));
  if (c.units->delay.feedback != feedback) c.units->delay.feedback = feedback;
}

float reverb_tick(SynthReverbChannel& ch, float in) {
  // A one-pole DC blocker ahead of the reverb. The tiny-value flushes below keep subnormal numbers
  // out of the recursions.
  float y = in - ch.dc_x1 + ch.dc_coeff * ch.dc_y1;
  if (std::fabs(y) < 1e-25f) y = 0.0f;
  ch.dc_x1 = in;
  ch.dc_y1 = y;
  // The reverb is fed the DC-blocked signal and its output is halved.
  float s = 0.5f * freeverb_channel_tick(ch.reverb, y);
  if (ch.tone != 0.0f) {
    ch.tone_state += ch.tone_coeff * (s - ch.tone_state);
    if (std::fabs(ch.tone_state) < 1e-25f) ch.tone_state = 0.0f;
    // A negative tone blends towards the one-pole lowpass, and a positive tone towards s + (s -
    // lowpass), which lifts the highs. |tone| sets the blend, so -1 gives the pure lowpass.
    const float z = ch.tone < 0.0f ? ch.tone_state : 2.0f * s - ch.tone_state;
    s += std::fabs(ch.tone) * (z - s);
  }
  return s;
}

void reverb_stage(SynthFxChain& c, std::span<float> block, float k) {
  SynthFxSmoothed& s = c.smoothed;
  SynthFxUnits& u = *c.units;
  if (!audible(s.reverb_base_mix) && !audible(s.reverb_mix)) {
    // The tails are cleared once when the reverb goes silent, so an old tail does not return when
    // it is raised again.
    if (c.reverb_active) {
      reverb_channel_clear(u.reverb_left);
      reverb_channel_clear(u.reverb_right);
      c.reverb_active = false;
    }
    return;
  }
  c.reverb_active = true;
  const bool trimmed = !settled_at_one(s.reverb_trim);
  for (std::size_t i = 0; i + 1 < block.size(); i += 2) {
    const float a = s.reverb_base_mix.update(k);
    const float b = s.reverb_mix.update(k);
    const float r = trimmed ? s.reverb_trim.update(k) : 1.0f;
    // Frames with both mixes silent are left dry and the reverb is not ticked, although the
    // smoothers still step.
    if (!(a > kAudible || b > kAudible)) continue;
    const float dry = 1.0f - std::min(a, b);
    // Each reverb_tick reads the frame's input before it is overwritten, so no dry copy is needed.
    block[i] = dry * block[i] + b * r * reverb_tick(u.reverb_left, block[i]);
    block[i + 1] = dry * block[i + 1] + b * r * reverb_tick(u.reverb_right, block[i + 1]);
  }
}

void eq_stage(SynthFxChain& c, std::span<float> block, float k) {
  SynthFxSmoothed& s = c.smoothed;
  // eq_on is both the switch and the wet amount, so toggling the EQ crossfades it over the
  // smoothing time.
  if (!audible(s.eq_on)) return;
  SynthFxUnits& u = *c.units;
  dry_copy(u, block);
  fx::eq_parametric::parametric_eq_process(u.eq, block);
  trim_stage(s.eq_trim, block, k);
  mix_wet(block, u.work, s.eq_on, k);
}

void ott_stage(SynthFxChain& c, std::span<float> block, float k) {
  SynthFxSmoothed& s = c.smoothed;
  SynthFxUnits& u = *c.units;
  // The OTT state is cleared once when it falls silent. ott_active then tells processing whether
  // OTT meters were produced.
  if (!(std::max(s.ott_on.current, s.ott_on.target) > kAudible)) {
    if (c.ott_active) {
      fxo::ott_clear_state(u.ott);
      c.ott_active = false;
    }
    return;
  }
  c.ott_active = true;
  dry_copy(u, block);
  fxo::ott_process(u.ott, block);
  trim_stage(s.ott_trim, block, k);
  mix_wet(block, u.work, s.ott_on, k);
}

void tape_stage(SynthFxChain& c, std::span<float> block, float k) {
  SynthFxSmoothed& s = c.smoothed;
  if (!audible(s.tape_on)) return;
  SynthFxUnits& u = *c.units;
  dry_copy(u, block);
  fxm::tapehack2_process(u.tape, block);
  trim_stage(s.tape_trim, block, k);
  mix_wet(block, u.work, s.tape_on, k);
}

void clear_eq_state(fx::eq_parametric::ParametricEq& eq) {
  // Only the filter memories of the mid and side sections of each filter are cleared; the designs
  // and coefficients stay.
  auto clear = [](fx::eq_parametric::SectionPair& pair) {
    pair.mid.clear();
    pair.side.clear();
  };
  clear(eq.hpf);
  clear(eq.lpf);
  for (auto& band : eq.bands) clear(band);
}

// After a non-finite block every unit restarts from its just-built signal
// state; parameters and smoothed values stay.
void restart_units(SynthFxChain& c) {
  SynthFxUnits& u = *c.units;
  for (DistortionUnit& d : u.distortion) distortion_unit_clear(d);
  fx::chorus::chorus_reset(u.chorus, c.sample_rate);
  for (ModFxSlot& slot : u.slots) {
    slot.left->reset();
    slot.right->reset();
  }
  fxd::delay_reset(u.delay, c.sample_rate);
  reverb_channel_clear(u.reverb_left);
  reverb_channel_clear(u.reverb_right);
  clear_eq_state(u.eq);
  fxo::ott_clear_state(u.ott);
  fxm::mastering_set_sample_rate(u.tape, c.sample_rate);
}

void publish_meters(SynthFxChain& c, std::span<const float> block, bool ott_ran) {
  // The first three values are the bands' compression meters and the next three their lift meters;
  // all six are zero when OTT did not run.
  std::array<float, 6> v{};
  if (ott_ran) {
    for (std::size_t b = 0; b < 3; ++b) {
      v[b] = c.units->ott.bands[b].comp_meter;
      v[3 + b] = c.units->ott.bands[b].lift_meter;
    }
  }
  float peak = 0.0f;
  for (float x : block) peak = std::max(peak, std::fabs(x));
  SynthMeterBlock& m = synth_meter_block();
  // An odd sequence marks a write in progress, and readers retry until they see it even and
  // unchanged.
  m.sequence.fetch_add(1, std::memory_order_acq_rel);
  for (std::size_t i = 0; i < v.size(); ++i) {
    m.values[i].store(v[i], std::memory_order_relaxed);
    c.meters[i] = v[i];
  }
  m.values[6].store(peak, std::memory_order_relaxed);
  c.meters[6] = peak;
  m.sequence.fetch_add(1, std::memory_order_acq_rel);
  // The held peak sits outside the sequence bracket. It only ever rises here, and
  // publish_zero_meters is what lowers it.
  float held = m.values[7].load(std::memory_order_relaxed);
  // On failure compare_exchange_weak reloads held. The loop ends once the peak is stored or a
  // larger value is already there.
  while (peak > held && !m.values[7].compare_exchange_weak(held, peak, std::memory_order_relaxed)) {
  }
  // The chain's own copy of the held peak, which likewise only rises.
  c.meters[7] = std::max(c.meters[7], peak);
}

}  // namespace

// ---- construction

SynthFxUnits::SynthFxUnits(float sr)
    : graph_scratch(kInitialScratch, 0.0f),
      reverb_left(reverb_channel_new(0, sr)),
      reverb_right(reverb_channel_new(23, sr)),
      eq(sr),
      work(kInitialScratch, 0.0f),
      chorus(sr),
      tape(sr),
      ott(sr),
      modfx_phase(graph::make_cell(0.0f)),
      modfx_depth(graph::make_cell(0.0f)) {
  // The chorus runs fully wet at unity gain, because mix_wet supplies the dry share.
  chorus.dry_wet = 1.0;
  chorus.wet_gain = {1.0, 1.0};
  chorus.output_gain = {1.0, 1.0};

  // One ramp length, from the sample rate, serves both the delay's dry/wet smoothing and the OTT
  // band makeup.
  const std::uint32_t ramp = sp::standard_ramp_len(sr);
  delay.sample_rate = sr;
  delay.cycle_end = fxd::delay_cycle_end(sr);
  delay.time = 0.67f;
  delay.feedback = 0.5f;
  // The delay output is fully wet, because delay_stage blends it with the dry copy. The time,
  // feedback and ping-pong settings here give way to the patch update in synth_fx_new.
  delay.dry_wet = 1.0f;
  delay.tone = 0.36f;
  delay.resonance = 0.5f;
  delay.flutter = 0.7f;
  delay.ping_pong = false;
  delay.dry_wet_smooth = sp::SmoothedParam(0.2f, ramp);

  for (fxo::OttBand& b : ott.bands) {
    b.transient_detect = true;
    b.band_makeup = sp::SmoothedParam(kOttBandMakeup, ramp);
  }
  // The crossovers start ramping to 350 and 1000 Hz; the snap in synth_fx_new then finishes the
  // ramps.
  ramp_crossovers(ott, 350.0, 1000.0);

  // Units 0 and 1 are the pre pair and units 2 and 3 the post pair, as processing and snapping
  // index them.
  for (DistortionUnit& d : distortion) d = distortion_unit_new(sr);

  // Slot indices follow the ModFxMode values cast to an index. All six graphs share the phase and
  // depth cells, and each right graph gets channel 1 or a 0.25 offset.
  slots[0] = ModFxSlot{std::make_unique<Chorus2Graph>(chorus2_graph_new(0, modfx_phase, modfx_depth)),
                       std::make_unique<Chorus2Graph>(chorus2_graph_new(1, modfx_phase, modfx_depth)), 3.0f, 0.2f,
                       0.0f};
  slots[1] = ModFxSlot{std::make_unique<FlangerGraph>(flanger_graph_new(modfx_phase, modfx_depth, 0.0f)),
                       std::make_unique<FlangerGraph>(flanger_graph_new(modfx_phase, modfx_depth, 0.25f)), 1.0f,
                       1.0f, 0.0f};
  slots[2] = ModFxSlot{std::make_unique<PhaserGraph>(phaser_graph_new(modfx_phase, modfx_depth, 0.0f)),
                       std::make_unique<PhaserGraph>(phaser_graph_new(modfx_phase, modfx_depth, 0.25f)), 1.0f, 1.0f,
                       1.0f};
  for (ModFxSlot& slot : slots) {
    for (ModFxGraph* g : {slot.left.get(), slot.right.get()}) {
      g->set_sample_rate(sr);
      g->reset();
    }
  }
}

SynthFxChain synth_fx_new(float sr) {
  SynthFxChain c;
  c.units = std::make_unique<SynthFxUnits>(sr);
  c.sample_rate = sr;
  // The mode crossfade lasts 5 ms of frames, at least 0.005 for a zero rate.
  c.modfx_xfade_len = std::max(sr, 1.0f) * 0.005f;
  // 0.2 s is used for the mixes during a placement change, and 5 ms for everything else.
  c.slow_coeff = smoothing_coef(0.2f, sr);
  c.smoothing_coeff = smoothing_coef(0.005f, sr);

  SynthFxModulation& m = c.mod;
  m.sample_rate = sr;
  // The wheel and pressure follow their MIDI values with a 25 ms smoothing.
  m.controller_coeff = smoothing_coef(0.025f, sr);
  m.env.sustain.set(0.5f);
  m.env.attack_len = 0.001f * sr;
  m.env.decay_len = 0.3f * sr;
  m.env.release_len = m.env.release_base_len = 0.15f * sr;
  m.env.sustain_smoothing = smoothing_coef(0.005f, sr);
  // The envelope starts as Done, so it rests until the first rising gate.
  m.env.stage = EnvStage::Done;

  for (SmoothedValue* trim : {&c.smoothed.tape_trim, &c.smoothed.input_trim, &c.smoothed.delay_trim,
                              &c.smoothed.reverb_trim, &c.smoothed.eq_trim, &c.smoothed.ott_trim,
                              &c.smoothed.morph_trim, &c.smoothed.loudness_trim}) {
    // Trims start at unity because the snap copies targets into the current values.
    trim->set(1.0f);
  }
  // Default parameters, then a snap, so a new chain starts at its targets with nothing gliding.
  update_synth_fx_chain(c, SynthParams{});
  synth_fx_snap_params(c);
  return c;
}

// ---- patch update

void update_synth_fx_chain(SynthFxChain& c, const SynthParams& p) {
  // A chain without units, such as a default-constructed one, ignores updates.
  if (!c.units) return;
  apply_modfx(c, p);
  apply_delay(c, p);
  apply_reverb(c, p);
  apply_ott(c, p);
  // The band designs are recomputed only when the bands change.
  if (p.eq_bands != c.units->applied_bands) {
    synth_fx_apply_eq_bands(c.units->eq, p.eq_bands);
    c.units->applied_bands = p.eq_bands;
  }
  apply_tape(c, p);
  apply_trims(c, p);
  apply_distortion(c, p);
  SynthFxSmoothed& s = c.smoothed;
  c.raw_modfx_mix = p.chorus_enabled ? p.chorus_mix : 0.0f;
  c.raw_delay_mix = p.delay_enabled ? p.delay_mix : 0.0f;
  c.raw_reverb_mix = p.reverb_enabled ? p.reverb_mix : 0.0f;
  // The base mixes never carry modulation; only delay_mix and reverb_mix receive offsets.
  s.delay_base_mix.target = c.raw_delay_mix;
  s.reverb_base_mix.target = c.raw_reverb_mix;
  s.eq_on.target = p.eq_enabled ? 1.0f : 0.0f;
  s.ott_on.target = p.ott_enabled ? 1.0f : 0.0f;
  s.tape_on.target = p.tape_enabled ? 1.0f : 0.0f;
  // The routes and effective targets must come last, because they read raw_drive and the raw mixes
  // set above.
  apply_routes(c, p);
  apply_effective_targets(c);
}

void synth_fx_snap_params(SynthFxChain& c) {
  // Ends every glide, the slow placement mixing and any mode crossfade at once.
  for_each_smoothed(c.smoothed, [](SmoothedValue& v) { v.current = v.target; });
  c.placement_counter = 0;
  c.modfx_xfade = 1.0f;
  if (!c.units) return;
  SynthFxUnits& u = *c.units;
  fxo::Ott& o = u.ott;
  for (fxo::OttBand& b : o.bands) {
    for (sp::SmoothedParam* p : {&b.band_drive, &b.band_makeup, &b.comp_depth, &b.lift_depth, &b.depth}) {
      p->force_jump();
    }
  }
  for (sp::SmoothedParam* p : {&o.lo_gain, &o.mid_gain, &o.hi_gain}) p->force_jump();
  bool ramping = false;
  // The crossover glides are ended, and the filters are redesigned only if one of them was still
  // ramping.
  for (fxo::Glide* g : {&o.low_mid, &o.mid_high}) {
    ramping = ramping || g->steps_left > 0;
    g->current = g->target;
    g->ratio = 1.0;
    g->steps_left = 0;
  }
  if (ramping) fxo::ott_design_crossovers(o);
  u.tape.drive_smooth.force_jump();
  u.tape.output_smooth.force_jump();
  const SynthFxSmoothed& s = c.smoothed;
  for (std::size_t i = 0; i < u.distortion.size(); ++i) {
    DistortionUnit& d = u.distortion[i];
    const bool pre = i < 2;
    // The pre units take the pre drive and tone and the post units the post ones, and their style
    // crossfades are ended.
    d.drive = clamp01(pre ? s.pre_drive.current : s.post_drive.current);
    set_unit_tone(d, clamp01(pre ? s.pre_tone.current : s.post_tone.current));
    d.xfade_pos = 1.0f;
    refresh_crush(d);
  }
}

// ---- controls

void synth_fx_update_controls(SynthFxChain& c, std::uint64_t frames, std::uint8_t mod_wheel, std::uint8_t pressure,
                              bool gate) {
  SynthFxModulation& m = c.mod;
  // With no active route nothing is tracked, not even the gate.
  if (!m.active) return;
  if (gate != m.gate) {
    m.gate = gate;
    SynthEnvelope& env = m.env;
    // A rising gate reloads the envelope from the patch, converting times into samples, and
    // restarts it from 0 in Attack. A falling gate starts Release unless the envelope is already
    // releasing or done.
    if (gate) {
      env.sustain.set(m.sustain);
      env.attack_len = m.attack * m.sample_rate;
      env.decay_len = m.decay * m.sample_rate;
      env.release_len = env.release_base_len = m.release * m.sample_rate;
      env.curve_log = m.curve_log;
      env.counter = env.level = 0.0f;
      env.stage = EnvStage::Attack;
    } else if (!env.releasing_or_done()) {
      env.stage = EnvStage::Release;
      env.counter = 0.0f;
    }
  }
  // MIDI 0..127 maps to 0..1, so 64 gives about 0.504.
  m.wheel.target = static_cast<float>(mod_wheel) / 127.0f;
  m.pressure.target = static_cast<float>(pressure) / 127.0f;
  float e = 0.0f;
  // The envelope is stepped only when an envelope route is nonzero; otherwise it stays frozen and
  // e stays 0.
  if (m.env_to_drive != 0.0f || m.env_to_modfx != 0.0f || m.env_to_delay != 0.0f || m.env_to_reverb != 0.0f) {
    for (std::uint64_t i = 0; i < frames; ++i) {
      m.wheel.update(m.controller_coeff);
      m.pressure.update(m.controller_coeff);
      synth_env_step(m.env);
    }
    e = m.env.level;
  } else {
    // Once a value reaches its target further steps leave it there.
    for (std::uint64_t i = 0; i < frames && (m.wheel.moving() || m.pressure.moving()); ++i) {
      m.wheel.update(m.controller_coeff);
      m.pressure.update(m.controller_coeff);
    }
  }
  const float w = m.wheel.current, pr = m.pressure.current;
  // For example the wheel at 1 with wheel_to_delay 0.3, plus the envelope at 0.5 with env_to_delay
  // 0.2, gives a delay offset of 0.4.
  const SynthFxOffsets next{m.env_to_drive * e + m.wheel_to_drive * w + m.press_to_drive * pr,
                            m.env_to_modfx * e + m.wheel_to_modfx * w, m.wheel_to_delay * w + m.env_to_delay * e,
                            m.wheel_to_reverb * w + m.env_to_reverb * e};
  // Targets are recomputed only when an offset actually changes.
  if (next == c.offsets) return;
  c.offsets = next;
  apply_effective_targets(c);
}

// ---- processing

void synth_fx_process(SynthFxChain& c, std::span<float> samples) {
  // Blocks of fewer than two samples, and chains without units, pass through untouched.
  if (samples.size() < 2 || !c.units) return;
  SynthFxUnits& u = *c.units;
  const std::size_t frames = samples.size() / 2;
  // An odd trailing sample is left out of the stages, but it is still checked for finiteness and
  // included in the meters.
  const std::span<float> block = samples.first(2 * frames);
  // Clearing idle makes the next synth_fx_reset do its work again.
  c.idle = false;
  if (u.work.size() < block.size()) u.work.resize(block.size());
  SynthFxSmoothed& s = c.smoothed;
  const float k = c.smoothing_coeff;
  // While a placement change runs, the mixes and on values move with the slow coefficient.
  const float mix_k = c.placement_counter != 0 ? c.slow_coeff : k;

  trim_stage(s.input_trim, block, k);
  distortion_stage(block, u.distortion[0], u.distortion[1], s.pre_drive, s.pre_tone, s.pre_mix, s.pre_on, k, mix_k);
  modfx_stage(c, block, frames, k);
  delay_stage(c, block, k);
  delay_duck_stage(c, frames);
  reverb_stage(c, block, k);
  distortion_stage(block, u.distortion[2], u.distortion[3], s.post_drive, s.post_tone, s.post_mix, s.post_on, k,
                   mix_k);
  // The placement counter counts down by blocks and stops at 0.
  c.placement_counter = frames > c.placement_counter ? 0 : c.placement_counter - static_cast<std::uint32_t>(frames);
  trim_stage(s.morph_trim, block, k);
  eq_stage(c, block, k);
  ott_stage(c, block, k);
  // Read after ott_stage, so the meters show only OTT values produced in this block.
  const bool ott_ran = c.ott_active;
  tape_stage(c, block, k);
  trim_stage(s.loudness_trim, block, k);

  // Any non-finite sample silences the block, and every unit restarts its signal state.
  if (!std::all_of(samples.begin(), samples.end(), [](float x) { return std::isfinite(x); })) {
    std::fill(block.begin(), block.end(), 0.0f);
    restart_units(c);
  }
  if (c.meter_publish) publish_meters(c, samples, ott_ran);
}

void synth_fx_reset(SynthFxChain& c) {
  // After one reset, further resets do nothing until the next block is processed. Only the OTT,
  // delay and reverb states are cleared here.
  if (c.idle || !c.units) return;
  c.idle = true;
  SynthFxUnits& u = *c.units;
  fxo::ott_clear_state(u.ott);
  c.ott_active = false;
  fxd::delay_reset(u.delay, c.sample_rate);
  reverb_channel_clear(u.reverb_left);
  reverb_channel_clear(u.reverb_right);
  c.reverb_active = false;
}

// ---- the voice engine's view

bool synth_fx_delay_sounding(const SynthFxChain& c) {
  // Uses the same test as delay_stage, so it tells whether the delay would run.
  return audible(c.smoothed.delay_base_mix) || audible(c.smoothed.delay_mix);
}

float synth_fx_delay_feedback(const SynthFxChain& c) { return c.units ? c.units->delay.feedback : 0.0f; }

void synth_fx_set_delay_feedback(SynthFxChain& c, float feedback) {
  // The next apply_delay, or a duck step that changes the value, overwrites this.
  if (c.units) c.units->delay.feedback = feedback;
}

// ---- meters

SynthMeterBlock& synth_meter_block() {
  static SynthMeterBlock block;
  return block;
}

namespace {

// One read of the block: whether the counter was even and unchanged around
// the value reads. The second look at the counter is a read-modify-write, so
// it stays after the value reads (its release half) and sees the writer's
// latest increment, without a standalone fence, which the thread sanitizer
// cannot follow.
bool read_meters_once(SynthMeterBlock& m, std::array<float, 8>& out) {
  const std::uint32_t before = m.sequence.load(std::memory_order_acquire);
  // An odd value means a write is in progress.
  if (before % 2 != 0) return false;
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = m.values[i].load(std::memory_order_relaxed);
  return m.sequence.fetch_add(0, std::memory_order_acq_rel) == before;
}

}  // namespace

std::array<float, 8> read_synth_meters() {
  SynthMeterBlock& m = synth_meter_block();
  std::array<float, 8> out{};
  while (!read_meters_once(m, out)) std::this_thread::yield();
  return out;
}

std::array<float, 8> read_synth_meters(int tries) {
  SynthMeterBlock& m = synth_meter_block();
  std::array<float, 8> out{};
  // After tries failures, out holds the values from the last attempt, or zeros if no attempt got
  // past the counter check. A tries of zero or less returns zeros.
  for (int attempt = 0; attempt < tries; ++attempt) {
    if (read_meters_once(m, out)) break;
  }
  return out;
}

void publish_zero_meters(SynthFxChain& c) {
  SynthMeterBlock& m = synth_meter_block();
  m.sequence.fetch_add(1, std::memory_order_acq_rel);
  // All eight values are zeroed, including the held peak, inside the sequence bracket.
  for (auto& value : m.values) value.store(0.0f, std::memory_order_relaxed);
  c.meters.fill(0.0f);
  m.sequence.fetch_add(1, std::memory_order_acq_rel);
}

}  // namespace quiravo::synth
