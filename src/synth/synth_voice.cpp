/*
 * Builds one synth voice from a patch, a note, its velocity and an expression source, then renders
 * it one sample per tick, mono or as a unison stereo pair. Each render first advances glide and
 * runs synth_voice_modulate, which writes pitch and pulse-width modulation into every oscillator;
 * after that come the oscillators, the filter smoothers, the amp envelope and cutoff, the filter,
 * and the final gain, and that order must hold. Wheel, pressure, bend and release velocity are
 * read with relaxed atomic loads from the shared expression table: either a per-note slot and
 * channel, or the latest global values in bend mode 2. synth_voice_apply_patch only moves smoother
 * targets, so a sounding voice glides into patch edits, and synth_voice_apply_lift starts the
 * release. All of the voice's random sources are seeded from its note, velocity and note counter.
 */
#include "synth/synth_voice.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <numbers>

#include "synth/expression_table.h"

namespace quiravo::synth {
namespace {

// log2 of 20 Hz and of 20 kHz: the limits for cutoff_log2 targets, matching the 20..20000 Hz clamp
// on cutoff_hz.
constexpr float kLog2Of20 = 4.321928f;
constexpr float kLog2Of20000 = 14.287712f;

// Skips exp2 for a zero exponent, so an untransposed or undrifted value is exactly 1.
float pow2_or_one(float exponent) { return exponent == 0.0f ? 1.0f : std::exp2(exponent); }

// Indices outside the table mean there is no per-note source; the readers then return 0, or a bend
// ratio of 1.
bool expression_reachable(const SynthExprSource& e) { return e.slot < kExpressionSlots && e.channel < kExpressionChannels; }

// Does no bounds check of its own; callers test expression_reachable first.
const ChannelExpression& entry_of(std::uint64_t slot, std::uint8_t channel) {
  return expression_table().entries[slot][channel];
}

// The route amounts a patch asks for, gated by the switches of their sources.
std::array<float, kRouteCount> patch_routes(const SynthParams& p) {
  // Short names for the four source switches. A route stays live only when every source it reads
  // is switched on.
  const bool l1 = p.lfo1_enabled, l2 = p.lfo2_enabled, e1 = p.mod_env1_enabled, e2 = p.mod_env2_enabled;
  // Each amount is clamped to -1..1. A switched-off source gives exactly 0, and
  // synth_voice_update_route_flags reads 0 as unused.
  const auto gate = [](bool on, float v) { return on ? std::clamp(v, -1.0f, 1.0f) : 0.0f; };
  // The position in this list is the route index, and synth_voice_modulate reads routes by index
  // (0 LFO1 to pitch, 7 wheel vibrato, 33 LFO2 to osc2 detune), so reordering entries changes
  // which amount drives which target. Level routes also need their layer enabled, so modulation
  // never keeps a disabled oscillator, sub or noise ticking.
  return {gate(l1, p.lfo1_to_pitch),
          gate(l1, p.lfo1_to_cutoff),
          gate(l2, p.lfo2_to_pwm),
          gate(l2, p.lfo2_to_pan),
          gate(true, p.vel_to_amp),
          gate(true, p.vel_to_cutoff),
          gate(true, p.wheel_to_cutoff),
          gate(l1, p.wheel_to_vibrato),
          gate(true, p.press_to_cutoff),
          gate(true, p.press_to_amp),
          gate(e1, p.mod_env1_to_pitch),
          gate(e1, p.mod_env1_to_cutoff),
          gate(e1, p.mod_env1_to_pwm),
          gate(e2, p.mod_env2_to_pitch),
          gate(e2, p.mod_env2_to_cutoff),
          gate(e2, p.mod_env2_to_pwm),
          gate(l1, p.lfo1_to_amp),
          gate(l1, p.lfo1_to_pan),
          gate(l1, p.lfo1_to_osc1_pwm),
          gate(l2, p.lfo2_to_osc2_pitch),
          gate(l2, p.lfo2_to_osc2_pwm),
          gate(l2 && p.osc2_enabled, p.lfo2_to_osc2_level),
          gate(l2 && p.sub_enabled, p.lfo2_to_sub_level),
          gate(l2 && p.noise_enabled, p.lfo2_to_noise_level),
          gate(e2 && p.osc2_enabled, p.mod_env2_to_osc2_level),
          gate(e2 && p.sub_enabled, p.mod_env2_to_sub_level),
          gate(e2 && p.noise_enabled, p.mod_env2_to_noise_level),
          gate(l1, p.wheel_to_lfo1_depth),
          gate(l2, p.wheel_to_lfo2_depth),
          gate(l1, p.press_to_lfo1_depth),
          gate(l2, p.press_to_lfo2_depth),
          gate(e1 && l1, p.mod_env1_to_lfo1_depth),
          gate(e1 && l2, p.mod_env1_to_lfo2_depth),
          gate(l2, p.lfo2_to_osc2_detune)};
}

// Bend mode 2 reads the global wheel. Otherwise the result is the channel's wheel, or the amount
// cc74 has risen above note_cc74 when that is larger; a fall below note_cc74 counts as 0. Callers
// divide by 127.
float wheel_reading(const SynthExprSource& e) {
  if (e.bend_mode == 2) return static_cast<float>(latest_expression().mod_wheel.load(std::memory_order_relaxed));
  if (!expression_reachable(e)) return 0.0f;
  const ChannelExpression& entry = entry_of(e.slot, e.channel);
  const int timbre = static_cast<int>(entry.cc74.load(std::memory_order_relaxed)) -
                     static_cast<int>(entry.note_cc74.load(std::memory_order_relaxed));
  return static_cast<float>(std::max<int>(entry.mod_wheel.load(std::memory_order_relaxed), std::max(timbre, 0)));
}

// Bend mode 2 has no pressure source and yields 0; callers divide the raw reading by 127.
float pressure_reading(const SynthExprSource& e) {
  if (e.bend_mode == 2 || !expression_reachable(e)) return 0.0f;
  return static_cast<float>(entry_of(e.slot, e.channel).pressure.load(std::memory_order_relaxed));
}

// A channel's own bend range in semitones, with the fallbacks for a channel that never set one.
float channel_bend_range(std::uint64_t slot, std::uint8_t channel) {
  const auto range_of = [slot](std::uint8_t ch) {
    return entry_of(slot, ch).bend_range_cents.load(std::memory_order_relaxed);
  };
  // A channel's own non-zero range wins. Cents divided by 100 give semitones, so 4800 becomes 48.
  if (const std::uint16_t own = range_of(channel); own != 0) return static_cast<float>(own) / 100.0f;
  const auto or_48 = [](std::uint16_t r) { return r != 0 ? static_cast<float>(r) / 100.0f : 48.0f; };
  // Fallback order: channel 0 looks at channel 15; every other channel looks at channel 0, then
  // channel 15. Channel 15 stops after channel 0. When nothing is set the result is 48 semitones.
  if (channel == 0) return or_48(range_of(15));
  if (const std::uint16_t first = range_of(0); first != 0) return static_cast<float>(first) / 100.0f;
  if (channel == 15) return 48.0f;
  return or_48(range_of(15));
}

// A 0.1% dead band. At 1000 Hz, a move under 1 Hz does not call synth_ladder_set_cutoff.
void set_voice_cutoff(SynthVoice& v, float fc) {
  if (std::fabs(fc - v.ladder.cutoff) > 0.001f * v.ladder.cutoff) synth_ladder_set_cutoff(v.ladder, fc);
}

// The filter envelope's reach in octaves. A positive amount scales the distance up to 20 kHz and a
// negative one the distance down to 20 Hz, so at amount ±1 a full envelope lands on that limit.
// For example, 0.5 at 1250 Hz gives 0.5·log2(16) = 2 octaves, and -1 at 1250 Hz gives about -5.97,
// which a full envelope turns into 20 Hz.
float env_octaves_for(float amount, float cutoff_hz) {
  if (amount == 0.0f) return 0.0f;
  return std::fabs(amount) * std::log2((amount > 0.0f ? 20000.0f : 20.0f) / cutoff_hz);
}

// The two osc2 partners share one pulse-width offset; only their ratios differ.
void write_oscillator_modulation(SynthOsc& o1, SynthOsc& o2a, SynthOsc& o2b, float ratio, float osc2a_ratio,
                                 float osc2b_ratio, float pw1, float pw2) {
  o1.mod_ratio = ratio;
  o2a.mod_ratio = osc2a_ratio;
  o2b.mod_ratio = osc2b_ratio;
  o1.pw_mod = pw1;
  o2a.pw_mod = pw2;
  o2b.pw_mod = pw2;
}

// The sub and the noise follow osc1's ratio. A detuned pair is spread symmetrically by the LFO2
// detune factor: at a factor of 1.01, osc2a gets ×1.01 and osc2b gets ÷1.01. Only the active
// unison slots are written.
void apply_modulation(SynthVoice& v, float ratio, float osc2_ratio, float detune_factor, float pw1, float pw2) {
  const bool spread = v.osc2_pair && detune_factor != 1.0f;
  const float r2a = spread ? osc2_ratio * detune_factor : osc2_ratio;
  const float r2b = spread ? osc2_ratio / detune_factor : osc2_ratio;
  write_oscillator_modulation(v.osc1, v.osc2a, v.osc2b, ratio, r2a, r2b, pw1, pw2);
  v.sub.mod_ratio = ratio;
  v.noise.mod_ratio = ratio;
  for (std::size_t i = 0; i < v.unison_count; ++i) {
    SynthUnisonVoice& s = v.unison.voices[i];
    write_oscillator_modulation(s.osc1, s.osc2a, s.osc2b, ratio, r2a, r2b, pw1, pw2);
  }
  // Tells synth_voice_modulate that modulation has been written, so it resets the oscillators once
  // when modulation goes idle.
  v.mod_applied = true;
}

// Unison spread positions by voice count (slot 0 first).
constexpr std::array<std::array<float, kMaxUnison>, kMaxUnison + 1> kSpreadOffsets = {{
    {},
    {},
    {-1.0f, 1.0f},
    {0.0f, -1.0f, 1.0f},
    {-1.0f / 3.0f, 1.0f / 3.0f, -1.0f, 1.0f},
    {0.0f, -0.5f, 0.5f, -1.0f, 1.0f},
    {-0.2f, 0.2f, -0.6f, 0.6f, -1.0f, 1.0f},
    {0.0f, -1.0f / 3.0f, 1.0f / 3.0f, -2.0f / 3.0f, 2.0f / 3.0f, -1.0f, 1.0f},
    {-1.0f / 7.0f, 1.0f / 7.0f, -3.0f / 7.0f, 3.0f / 7.0f, -5.0f / 7.0f, 5.0f / 7.0f, -1.0f, 1.0f},
}};

// Detune in cents is scaled by the slot's offset and added to its random drift. Detune 20 at
// offset -1 with no drift lowers the slot by 20 cents, a ratio of about 0.9885. Pan uses the same
// offset times spread, so the outermost slots sit hardest left and right.
void retune_slot(SynthUnisonVoice& s, float detune, float spread) {
  const float u = std::exp2((detune * s.offset + s.drift) / 1200.0f);
  s.osc1.base_freq = s.osc1_freq * u;
  s.osc2a.base_freq = s.osc2_freq * u;
  s.osc2b.base_freq = s.osc2_freq * u;
  // synth_pan_gains returns (1, 1) at centre, so a centred slot is not attenuated.
  const std::pair<float, float> gains = synth_pan_gains(spread * s.offset);
  s.gain_left = gains.first;
  s.gain_right = gains.second;
}

// Copies the voice's finished osc1, osc2a, osc2b and ladder into the slots. It must therefore run
// after note-on has built them.
void create_unison(SynthVoice& v, std::size_t n, std::uint64_t key, const SynthParams& p) {
  SynthUnison& u = v.unison;
  u.detune.set(std::clamp(p.unison_detune, 0.0f, 50.0f));
  u.spread.set(std::clamp(p.unison_spread, 0.0f, 1.0f));
  for (std::size_t i = 0; i < kMaxUnison; ++i) {
    SynthUnisonVoice& s = u.voices[i];
    // Every slot is reset, unused ones too, so nothing from an earlier note survives.
    s = SynthUnisonVoice{};
    if (i >= n) continue;
    s.osc1 = v.osc1;
    s.osc2a = v.osc2a;
    s.osc2b = v.osc2b;
    // Slot 0 keeps the voice's phases. The other slots draw random start phases, so the copies do
    // not start in step.
    if (i == 0) {
      s.random.state = key ^ 0x6EED0D5FCD7608BBULL;
      s.random.advance();
      s.random.advance();
    } else {
      // Each slot's seed mixes its index with the note key, which gives every slot its own
      // repeatable drift stream. The two advances warm the state before the first draw.
      s.random.state = (((i + 1) * 0xBF58476D1CE4E5B9ULL) & ~1ULL) ^ key ^ 0xD1B54A32D192ED03ULL;
      s.random.advance();
      s.random.advance();
      s.osc1.phase = s.random.draw();
      s.osc2a.phase = s.random.draw();
      s.osc2b.phase = s.random.draw();
    }
    s.in_use = true;
    s.osc1_freq = v.osc1.base_freq;
    s.osc2_freq = v.osc2a.base_freq;
    // The offset comes from the row for n voices. With n = 3, slots 0, 1 and 2 sit at 0, -1 and
    // +1.
    s.offset = kSpreadOffsets[n][i];
    retune_slot(s, u.detune.current, u.spread.current);
  }
  // The unison gain is 1/sqrt(n); four slots get 0.5 each.
  u.gain = 1.0f / std::sqrt(static_cast<float>(n));
  // The counter counts down to the first drift step, which happens after 256 samples.
  u.retune_counter = 256;
  // The right channel's filter starts as an exact copy of the left ladder.
  u.ladder_right = v.ladder;
  v.unison_count = static_cast<std::uint8_t>(n);
}

// Must run after pitch_drift, cutoff_drift and gain_drift are set, because the flag update at its
// end reads them for drift_active.
void init_modulation(SynthVoice& v, const SynthParams& p, const SynthExprSource& expr, std::uint64_t key,
                     std::uint8_t velocity, float sr) {
  SynthModulation& m = v.modulation;
  // The seed constant depends on whether the shape is Random. OR-ing in 1 keeps the seed odd and
  // so non-zero, which xorshift needs.
  const std::uint64_t c1 = p.lfo1_shape == LfoShape::Random ? 0xE4D18F79FD328C36ULL : 0x517CC1B727220A95ULL;
  const std::uint64_t c2 = p.lfo2_shape == LfoShape::Random ? 0x2B9A3777A55AFAB5ULL : 0x9E3779B97F4A7C16ULL;
  m.lfo1 = synth_lfo_new(p.lfo1_shape, p.lfo1_rate, p.lfo1_fade, (c1 ^ key) | 1ULL, sr);
  m.lfo2 = synth_lfo_new(p.lfo2_shape, p.lfo2_rate, p.lfo2_fade, (c2 ^ key) | 1ULL, sr);
  const std::array<float, kRouteCount> routes = patch_routes(p);
  // Routes start at their patch values with no glide.
  for (std::size_t i = 0; i < kRouteCount; ++i) synth_route(m, i).set(routes[i]);
  m.analog.set(p.analog_enabled ? std::clamp(p.analog, 0.0f, 1.0f) : 0.0f);
  m.expr = expr;
  // Velocity 0..127 is mapped to 0..1.
  m.velocity = static_cast<float>(velocity) / 127.0f;
  m.bend_range = std::clamp(p.vib_range_semis, 0.0f, 12.0f);
  m.pressure.set(0.0f);
  // Wheel and bend start at their current readings, so a wheel or bend that is already held does
  // not sweep in. Pressure starts at 0 and is smoothed up.
  m.wheel.set(wheel_reading(expr) / 127.0f);
  m.bend.set(expression_bend_ratio(expr, m.bend_range));
  m.drift_walk = 0.0f;
  m.walk_cents = 0.0f;
  m.walk_counter = 256;
  // Time constants are 5 ms for routes, 25 ms for wheel and pressure, and 12 ms for bend.
  m.route_smoothing = smoothing_coef(0.005f, sr);
  m.expr_smoothing = smoothing_coef(0.025f, sr);
  m.bend_smoothing = smoothing_coef(0.012f, sr);
  m.env1 = synth_env_new(p.mod_env1_attack, p.mod_env1_decay, p.mod_env1_sustain, p.mod_env1_release,
                         p.mod_env1_curve_log, sr);
  m.env2 = synth_env_new(p.mod_env2_attack, p.mod_env2_decay, p.mod_env2_sustain, p.mod_env2_release,
                         p.mod_env2_curve_log, sr);
  // Routes were set, not targeted, so the per-sample route glide is skipped until apply_patch
  // starts it.
  m.routes_moving = false;
  m.mod_active = false;
  synth_voice_update_route_flags(m);
}

// Attack and decay scaled by the note's time drift (clamped only when it drifts).
SynthEnvelope drifted_env(float attack, float decay, float sustain, float release, bool curve, float factor, float sr) {
  // A factor of exactly 1 (no analog drift) leaves the times as they are, even outside 0.001..5 s.
  // Any other factor scales the time and clamps it, so attack 2 s with factor 1.08 gives 2.16 s.
  const auto scaled = [factor](float t) { return factor == 1.0f ? t : std::clamp(t * factor, 0.001f, 5.0f); };
  return synth_env_new(scaled(attack), scaled(decay), sustain, release, curve, sr);
}

bool names_a_clip(const std::string& text) {
  // True when any character is not whitespace; an empty or blank name counts as no clip.
  return std::any_of(text.begin(), text.end(), [](char c) { return !std::isspace(static_cast<unsigned char>(c)); });
}

// Glide, then the per-sample modulation: the start of every render.
ModOutputs begin_sample(SynthVoice& v) {
  // Glide runs first, so glide_ratio is current before the oscillators tick this sample.
  if (v.glide_semis.moving()) {
    v.glide_semis.update(v.glide_smoothing);
    synth_voice_update_pitch_ratio(v);
  }
  return synth_voice_modulate(v);
}

float add_level(SmoothedValue& level, float k, bool mod_on, float offset) {
  // Smooths the level. When a level route is on, the offset is added and the sum clamped to 0..1,
  // so level 0.3 plus offset 0.9 gives 1.
  float a = level.moving() ? level.update(k) : level.current;
  if (mod_on) a = std::clamp(a + offset, 0.0f, 1.0f);
  return a;
}

// Records where in the current sample osc1 wrapped, as a fraction from 0 to 1. found stays false
// on samples without a wrap.
struct SyncPoint {
  bool found = false;
  float x = 0.0f;
};

// Oscillator 1 of the voice or of a unison slot, noting where it wrapped for hard sync.
float tick_master(SynthOsc& osc, float level, bool sync, SyncPoint& point) {
  // A silent osc1 without sync is not ticked, and its phase holds; only its smoothers move. With
  // sync on it must still run, because its wraps reset the slaves.
  if (!(level > 0.0f) && !sync) {
    synth_osc_advance_smoothers(osc);
    return 0.0f;
  }
  const float p0 = osc.phase;
  const float y = synth_osc_tick(osc);
  // A wrap shows as a drop in phase. x is the fraction of the sample before the wrap: p0 = 0.98
  // with inc = 0.04 gives 0.5.
  if (sync && osc.phase < p0) {
    const float inc = synth_osc_frequency(osc) / osc.sample_rate;
    // An increment of zero or less records no sync point.
    if (inc > 0.0f) point = {true, std::clamp((1.0f - p0) / inc, 0.0f, 1.0f)};
  }
  return level * y;
}

float tick_slave(SynthOsc& osc, const SyncPoint& point) {
  return point.found ? synth_osc_sync_reset(osc, point.x) : synth_osc_tick(osc);
}

// The pair is averaged, so a detuned pair peaks no higher than one oscillator. Active level
// modulation keeps the pair running even at level 0, because an offset may raise it.
float tick_osc2(SynthOsc& a, SynthOsc& b, bool pair, float level, bool mod_on, const SyncPoint& point) {
  if (!mod_on && !(level > 0.0f)) {
    synth_osc_advance_smoothers(a);
    synth_osc_advance_smoothers(b);
    return 0.0f;
  }
  const float y = pair ? 0.5f * (tick_slave(a, point) + tick_slave(b, point)) : tick_slave(a, point);
  return level * y;
}

// The sub and the noise are ticked once per sample, even in unison. Each is skipped when its level
// is 0 and no level route drives it.
float sub_and_noise(SynthVoice& v, const ModOutputs& mo) {
  float mix = 0.0f;
  const float a3 = add_level(v.sub_level, v.level_smoothing, mo.sub_level_mod_on, mo.sub_level_mod);
  if (mo.sub_level_mod_on || a3 > 0.0f) mix += a3 * synth_osc_tick(v.sub);
  const float a4 = add_level(v.noise_level, v.level_smoothing, mo.noise_level_mod_on, mo.noise_level_mod);
  if (mo.noise_level_mod_on || a4 > 0.0f) mix += a4 * synth_noise_tick(v.noise);
  return mix;
}

// Moves the cutoff, resonance and drive smoothers; true when the cutoff moved.
bool update_filter_params(SynthVoice& v) {
  bool cutoff_moved = false;
  // Cutoff is smoothed in log2, so sweeps move evenly in octaves. The Hz value is clamped to
  // 20..20000.
  if (v.cutoff_log2.moving()) {
    v.cutoff_log2.update(v.filter_smoothing);
    v.cutoff_hz = std::clamp(std::exp2(v.cutoff_log2.current), 20.0f, 20000.0f);
    cutoff_moved = true;
  }
  if (v.resonance.moving()) {
    v.resonance.update(v.filter_smoothing);
    synth_ladder_set_resonance(v.ladder, v.resonance.current);
    // Resonance and drive go to both ladders when there is a right-hand one.
    if (v.has_unison()) synth_ladder_set_resonance(v.unison.ladder_right, v.resonance.current);
  }
  if (v.drive_db.moving()) {
    v.drive_db.update(v.filter_smoothing);
    synth_ladder_set_drive(v.ladder, v.drive_db.current);
    if (v.has_unison()) synth_ladder_set_drive(v.unison.ladder_right, v.drive_db.current);
  }
  return cutoff_moved;
}

// Steps 9 to 11 of a sample: the amplitude envelope, the filter envelope's
// depth and the cutoff in force. Returns the envelope level.
float envelope_and_cutoff(SynthVoice& v, const ModOutputs& mo, bool cutoff_moved) {
  // The amp envelope steps once per sample, after the oscillators.
  const float env = synth_env_step(v.amp_env);
  bool amount_moved = false;
  if (v.env_amount.moving()) {
    v.env_amount.update(v.level_smoothing);
    amount_moved = true;
  }
  // env_octaves depends on both the cutoff and the amount, so it is recomputed only when one of
  // them moved.
  if (cutoff_moved || amount_moved) v.env_octaves = env_octaves_for(v.env_amount.current, v.cutoff_hz);
  const float p = v.env_octaves == 0.0f ? 1.0f : std::exp2(mo.filt_env_level * v.env_octaves);
  // The upper limit is 0.45 times the voice's rate, capped at 20 kHz and never below 20 Hz; at
  // 44.1 kHz it is 19845 Hz.
  const float top = std::max(20.0f, std::min(0.45f * v.sample_rate, 20000.0f));
  // For example, cutoff_mult 2 and an envelope factor of 1 turn 1000 Hz into 2000 Hz.
  float fc = std::clamp(mo.cutoff_mult * p * v.cutoff_hz, 20.0f, top);
  // Limited again by the ladder's own sample rate.
  fc = std::min(fc, 0.45f * v.ladder.sample_rate);
  set_voice_cutoff(v, fc);
  if (v.has_unison()) {
    SynthLadder& right = v.unison.ladder_right;
    const float fr = std::min(fc, 0.45f * right.sample_rate);
    if (std::fabs(fr - right.cutoff) > 0.001f * right.cutoff) synth_ladder_set_cutoff(right, fr);
  }
  return env;
}

// True when the filter is switched off and settled: the dry mix passes.
bool filter_bypassed(SynthVoice& v) {
  // Bypass needs both the current and the target mix at or below 0.001, so a fade-out finishes
  // through the filter first. The first bypassed sample clears the ladder state, so turning the
  // filter back on starts from silence.
  if (v.filter_mix.current > 0.001f || v.filter_mix.target > 0.001f) return false;
  if (v.filter_live) {
    synth_ladder_clear(v.ladder);
    if (v.has_unison()) synth_ladder_clear(v.unison.ladder_right);
    v.filter_live = false;
  }
  return true;
}

// Marks the filter live, so filter_bypassed clears it later. Once the mix has settled at 1 it
// returns exactly 1, and blend_filtered then takes the pure filtered path.
float filter_mix_now(SynthVoice& v) {
  if (v.filter_mix.moving()) v.filter_mix.update(v.level_smoothing);
  v.filter_live = true;
  const float mix = v.filter_mix.current;
  return (mix == v.filter_mix.target && mix >= 1.0f) ? 1.0f : mix;
}

float blend_filtered(SynthLadder& ladder, float x, float mix) {
  const float f = synth_ladder_tick(ladder, x);
  return mix >= 1.0f ? f : x + (f - x) * mix;
}

void finish_sample(SynthVoice& v) {
  // Done is reached inside synth_env_step. Marking the voice inactive makes later ticks return 0
  // at once, while this last sample is still returned.
  if (v.amp_env.stage == EnvStage::Done) v.active = 0;
}

}  // namespace

// Index 0 is the amp envelope, 1 the filter envelope, 2 modulation envelope 1. Any index above 2
// gives modulation envelope 2.
SynthEnvelope& synth_voice_envelope(SynthVoice& voice, std::size_t index) {
  switch (index) {
    case 0:
      return voice.amp_env;
    case 1:
      return voice.filt_env;
    case 2:
      return voice.modulation.env1;
    default:
      return voice.modulation.env2;
  }
}

std::pair<float, float> synth_pan_gains(float pan) {
  // Constant-power pan, scaled so that centre is unity. Theta runs from 0 to π/2 and the gains are
  // √2·cos and √2·sin, so pan -1 gives about (1.414, 0) and pan 1 gives about (0, 1.414).
  // Out-of-range pans are clamped.
  if (pan == 0.0f) return {1.0f, 1.0f};
  const float theta = (std::clamp(pan, -1.0f, 1.0f) + 1.0f) * std::numbers::pi_v<float> / 4.0f;
  return {std::numbers::sqrt2_v<float> * std::cos(theta), std::numbers::sqrt2_v<float> * std::sin(theta)};
}

// Turns a bend reading centred on 8192 into a frequency ratio. In global mode, a reading of 12288
// with range 2 gives +1 semitone, a ratio of about 1.0595.
float expression_bend_ratio(const SynthExprSource& e, float range) {
  const ExpressionTable& table = expression_table();
  float semitones = 0.0f;
  if (e.bend_mode == 2) {
    const std::uint16_t b = latest_expression().bend.load(std::memory_order_relaxed);
    if (b == kBendCentre) return 1.0f;
    semitones = (static_cast<float>(b) - 8192.0f) / 8192.0f * range;
  } else {
    if (!expression_reachable(e)) return 1.0f;
    const std::uint16_t b = entry_of(e.slot, e.channel).bend.load(std::memory_order_relaxed);
    if (b == kBendCentre) return 1.0f;
    const float n = (static_cast<float>(b) - 8192.0f) / 8192.0f;
    // The per-note range is limited in size to mpe_bend_limit and keeps its sign. Mode 0 uses it
    // directly; otherwise it is multiplied by the channel's bend range, so n 0.5 with a channel
    // range of 48 and r 1 gives 24 semitones.
    const float limit = table.mpe_bend_limit.load(std::memory_order_relaxed);
    const float r = std::copysign(std::min(std::fabs(range), limit), range);
    semitones = e.bend_mode == 0 ? n * r : n * channel_bend_range(e.slot, e.channel) * r;
  }
  const float cents = semitones * 100.0f;
  // A bend that works out to zero cents returns exactly 1.
  return cents == 0.0f ? 1.0f : std::exp2(cents / 1200.0f);
}

// Returns the first slot and channel, scanning slots then channels, whose held mask has this note.
// The mode is 1 when that channel has its own bend range, else 0. No match, or a note above 127,
// gives the default source.
SynthExprSource synth_expr_source_for_note(std::uint8_t note) {
  if (note > 127) return SynthExprSource{};
  const std::uint64_t bit = ChannelExpression::held_bit(note);
  const ExpressionTable& table = expression_table();
  for (std::size_t slot = 0; slot < kExpressionSlots; ++slot) {
    for (std::size_t channel = 0; channel < kExpressionChannels; ++channel) {
      const ChannelExpression& e = table.entries[slot][channel];
      if ((e.held_mask(note).load(std::memory_order_relaxed) & bit) == 0) continue;
      const bool own_range = e.bend_range_cents.load(std::memory_order_relaxed) != 0;
      return SynthExprSource{slot, static_cast<std::uint8_t>(channel), static_cast<std::uint8_t>(own_range ? 1 : 0)};
    }
  }
  return SynthExprSource{};
}

void synth_voice_update_route_flags(SynthModulation& m) {
  // A source counts as used when any route it feeds has a non-zero current amount. The index lists
  // must follow the order in patch_routes.
  const auto any = [&m](std::initializer_list<std::size_t> idx) {
    return std::any_of(idx.begin(), idx.end(), [&m](std::size_t i) { return synth_route(m, i).current != 0.0f; });
  };
  // Route 7, wheel vibrato, marks both LFO1 and the wheel as used.
  m.lfo1_used = any({0, 1, 7, 16, 17, 18});
  m.lfo2_used = any({2, 3, 19, 20, 33, 21, 22, 23});
  m.pressure_used = any({8, 9, 29, 30});
  m.wheel_used = any({6, 7, 27, 28});
  m.env1_used = any({10, 11, 12, 31, 32});
  m.env2_used = any({13, 14, 15, 24, 25, 26});
  m.drift_active = !(m.pitch_drift == 1.0f && m.cutoff_drift == 1.0f && m.gain_drift == 1.0f &&
                     m.analog.current == 0.0f && m.analog.target == 0.0f);
  // Route 5 (velocity to cutoff) needs no time-varying source but still needs the modulation path.
  // Any bend mode other than 2 keeps the path on, so per-note bend is read every sample.
  m.any_mod = m.lfo1_used || m.lfo2_used || m.pressure_used || m.wheel_used || m.env1_used || m.env2_used ||
              m.routes[5].current != 0.0f || m.drift_active || m.expr.bend_mode != 2;
  const float r4 = m.routes[4].current;
  // Velocity sensitivity blends from 1 towards the velocity: r4 0.5 at velocity 0.5 gives 0.75,
  // and r4 exactly 1 uses the velocity as it is.
  m.amp_gain = r4 == 1.0f ? m.velocity : r4 * (m.velocity - 1.0f) + 1.0f;
}

ModOutputs synth_voice_modulate(SynthVoice& v) {
  SynthModulation& m = v.modulation;
  ModOutputs out;
  // The filter envelope steps every sample, even with modulation idle, because the voice's cutoff
  // uses it.
  out.filt_env_level = synth_env_step(v.filt_env);

  // Set only by apply_patch. Glides every route and the analog amount towards its target, stops
  // once all have landed, and refreshes the flags on each step.
  if (m.routes_moving) {
    bool moving = false;
    for (std::size_t i = 0; i < kRouteCount; ++i) {
      SmoothedValue& r = synth_route(m, i);
      if (r.moving()) moving = r.update(m.route_smoothing) != r.target || moving;
    }
    if (m.analog.moving()) moving = m.analog.update(m.route_smoothing) != m.analog.target || moving;
    m.routes_moving = moving;
    synth_voice_update_route_flags(m);
  }

  // A global bend off centre, or a per-note bend still settling, keeps the path active even with
  // no routes.
  m.mod_active = m.any_mod ||
                 latest_expression().bend.load(std::memory_order_relaxed) != kBendCentre ||
                 m.bend.current != 1.0f;
  // Idle path: the oscillators are reset to neutral ratios and pulse width once, then all
  // modulation work is skipped. The LFOs and modulation envelopes do not advance while idle.
  if (!m.mod_active) {
    if (v.mod_applied) {
      apply_modulation(v, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f);
      v.mod_applied = false;
    }
    v.pan = 0.0f;
    return out;
  }

  const auto r = [&m](std::size_t i) { return synth_route(m, i).current; };
  // Sources that no route uses are not advanced this sample.
  const float l1 = m.lfo1_used ? synth_lfo_tick(m.lfo1) : 0.0f;
  const float l2 = m.lfo2_used ? synth_lfo_tick(m.lfo2) : 0.0f;
  const float e1 = m.env1_used ? synth_env_step(m.env1) : 0.0f;
  const float e2 = m.env2_used ? synth_env_step(m.env2) : 0.0f;

  float p = 0.0f;
  if (m.pressure_used) {
    m.pressure.target = pressure_reading(m.expr) / 127.0f;
    if (m.pressure.moving()) m.pressure.update(m.expr_smoothing);
    p = m.pressure.current;
  }
  float w = 0.0f;
  if (m.wheel_used) {
    m.wheel.target = wheel_reading(m.expr) / 127.0f;
    if (m.wheel.moving()) m.wheel.update(m.expr_smoothing);
    w = m.wheel.current;
  }

  // LFO depth scale: 1 plus the summed wheel, pressure and env1 terms, clamped to 0..2. A sum of
  // exactly 0 gives 1.
  const auto depth = [](float s) { return s == 0.0f ? 1.0f : std::clamp(1.0f + s, 0.0f, 2.0f); };
  const float g1 = depth(w * r(27) + p * r(29) + e1 * r(31));
  const float g2 = depth(w * r(28) + p * r(30) + e1 * r(32));
  const float l1e = l1 * g1;
  const float l2e = l2 * g2;
  const bool envs = m.env1_used || m.env2_used;

  // Pitch terms count 200 cents per unit, so route 0 at 0.5 with LFO1 at +1 and depth 1 gives +100
  // cents. Wheel vibrato scales LFO1 by the wheel directly, not through the depth g1.
  float cents = l1 * (g1 * r(0) + w * r(7));
  if (envs) cents += e1 * r(10) + e2 * r(13);
  cents *= 200.0f;

  m.bend.target = expression_bend_ratio(m.expr, m.bend_range);
  if (m.bend.moving()) m.bend.update(m.bend_smoothing);
  out.pitch_ratio = m.bend.current * (cents == 0.0f ? 1.0f : std::exp2(cents / 1200.0f));

  // Cutoff terms count 4 octaves per unit: a sum of 0.25 doubles the cutoff and -0.25 halves it.
  float cutoff_sum = l1e * r(1) + m.velocity * r(5) + w * r(6) + p * r(8);
  if (envs) cutoff_sum += e1 * r(11) + e2 * r(14);
  out.cutoff_mult = cutoff_sum == 0.0f ? 1.0f : std::exp2(4.0f * cutoff_sum);

  const float trem_depth = r(16) * g1;
  // Tremolo dips from 1 towards 0. At depth 1 the LFO at +1 gives 1 and at -1 gives 0; at depth
  // 0.5 the floor is 0.5.
  const float tremolo = trem_depth == 0.0f ? 1.0f : std::max(1.0f - 0.5f * (1.0f - l1) * trem_depth, 0.0f);
  // Pressure scales amplitude by 1 + p·r9, never below 0.
  const float press = r(9) == 0.0f ? 1.0f : std::max(1.0f + p * r(9), 0.0f);
  out.amp_mult = tremolo * press;

  const auto term = [](float route, float source) { return route == 0.0f ? 0.0f : route * source; };
  // Pulse-width offsets count 0.45 per unit of route times source. LFO2 and both envelopes feed
  // both oscillators; LFO1 and the route-20 LFO2 term feed only osc1 or only osc2.
  const float common = 0.45f * (term(r(2), l2e) + term(r(12), e1) + term(r(15), e2));
  out.osc1_pw_mod = common + 0.45f * term(r(18), l1e);
  out.osc2_pw_mod = common + 0.45f * term(r(20), l2e);

  const float pan = term(r(3), l2e) + term(r(17), l1e);
  out.pan = pan == 0.0f ? 0.0f : std::clamp(pan, -1.0f, 1.0f);

  // Each level offset counts as on when either of its routes is non-zero, even if the offset
  // itself works out to 0.
  out.osc2_level_mod = r(21) * l2e + r(24) * e2;
  out.osc2_level_mod_on = r(21) != 0.0f || r(24) != 0.0f;
  out.sub_level_mod = r(22) * l2e + r(25) * e2;
  out.sub_level_mod_on = r(22) != 0.0f || r(25) != 0.0f;
  out.noise_level_mod = r(23) * l2e + r(26) * e2;
  out.noise_level_mod_on = r(23) != 0.0f || r(26) != 0.0f;

  if (m.drift_active) {
    // Every 256 samples the walk takes a leaky random step of at most ±0.15 and stays within ±3.
    // Multiplied by analog, it bends the pitch by up to 3 cents at analog 1.
    if (m.walk_counter == 0) {
      m.drift_walk = std::clamp(0.995f * m.drift_walk + 0.15f * m.drift_random.bipolar(), -3.0f, 3.0f);
      m.walk_cents = m.drift_walk;
      m.walk_counter = 255;
    } else {
      --m.walk_counter;
    }
    const float d = m.walk_cents * m.analog.current;
    // The fixed per-note pitch, cutoff and gain drifts from note-on are multiplied in here as
    // well.
    out.pitch_ratio *= m.pitch_drift * (d == 0.0f ? 1.0f : std::exp2(d / 1200.0f));
    out.cutoff_mult *= m.cutoff_drift;
    out.amp_mult *= m.gain_drift;
  }

  // LFO2 to osc2 pitch adds 200 cents per unit on top of the voice pitch. LFO2 detune spreads the
  // pair by up to 50 cents per unit each way.
  const float osc2_ratio = out.pitch_ratio * (r(19) == 0.0f ? 1.0f : std::exp2(l2e * r(19) * 200.0f / 1200.0f));
  const float detune_factor = r(33) == 0.0f ? 1.0f : std::exp2(l2e * r(33) * 50.0f / 1200.0f);
  apply_modulation(v, out.pitch_ratio, osc2_ratio, detune_factor, out.osc1_pw_mod, out.osc2_pw_mod);
  v.pan = out.pan;
  return out;
}

void synth_voice_note_on(SynthVoice& v, std::uint8_t note, std::uint8_t velocity, const SynthParams& p,
                         const SynthExprSource& expr, std::uint64_t note_counter, const NoiseClipPtr& noise_clip,
                         bool interval_override, std::int32_t interval, float sr) {
  // key packs the note and velocity. Together with the note counter it seeds every random source
  // in the voice, so the same note, velocity and counter repeat exactly.
  const std::uint64_t key = (static_cast<std::uint64_t>(note) << 32) | (static_cast<std::uint64_t>(velocity) << 16);
  VoiceRandom random{key ^ 0xC2B2AE3D27D4EB4FULL ^ ((note_counter * 0x9E3779B97F4A7C15ULL) & ~1ULL)};
  // Two warm-up advances come before the first draw.
  random.advance();
  random.advance();

  // Analog: five signed offsets, each the scale times a cubed draw.
  const float analog = p.analog_enabled ? std::clamp(p.analog, 0.0f, 1.0f) : 0.0f;
  std::array<float, 5> drift{};
  // Each drift uses two draws, one for size and one for sign. Cubing the size keeps drifts mostly
  // small: a draw of 0.5 gives an eighth of the scale. The slots are cents of pitch, octaves of
  // cutoff, amp and filter time factors, and dB of gain.
  if (analog > 0.0f) {
    const std::array<float, 5> scale{25.0f * analog, 0.2f * analog, 0.1f * analog, 0.1f * analog, analog};
    for (std::size_t i = 0; i < drift.size(); ++i) {
      const float r = random.draw();
      const float sign = random.draw() < 0.5f ? -1.0f : 1.0f;
      drift[i] = sign * scale[i] * r * r * r;
    }
  }

  // Equal-tempered frequency with note 69 at 440 Hz, so note 81 gives 880 Hz.
  const float f0 = 440.0f * pow2_or_one((static_cast<float>(note) - 69.0f) / 12.0f);
  // In 64 bits: the sums of a patch that was never repaired must not overflow.
  const std::int64_t semis1 = 12 * std::int64_t{p.osc1_oct} + p.osc1_semi;
  // An interval override replaces osc2_semi but keeps osc2's octave settings.
  const std::int64_t j = interval_override ? interval : p.osc2_semi;
  const std::int64_t semis2 = 12 * std::int64_t{p.osc2_oct} + p.osc2_octave + j;
  const float f1 = f0 * pow2_or_one(static_cast<float>(semis1) / 12.0f);
  const float f2 = f0 * pow2_or_one(static_cast<float>(semis2) / 12.0f);
  // The sub sits one octave below osc1, or two when sub_octave is below -1.
  const float fsub = f1 * (p.sub_octave < -1 ? 0.25f : 0.5f);

  // Osc2 detune becomes a symmetric pair at ±delta cents, at most 50. A delta of 0 leaves only
  // osc2a sounding.
  const float delta = std::min(std::fabs(p.osc2_detune), 50.0f);
  v.osc1 = synth_osc_new(p.osc1_waveform, f1, p.osc1_detune, std::clamp(p.osc1_pulse_width, 0.05f, 0.95f), sr);
  const float pw2 = std::clamp(p.osc2_pulse_width, 0.05f, 0.95f);
  v.osc2a = synth_osc_new(p.osc2_waveform, f2, delta, pw2, sr);
  v.osc2b = synth_osc_new(p.osc2_waveform, f2, -delta, pw2, sr);
  v.osc2_pair = delta > 0.0f;
  // The sub follows osc1's frequency and detune.
  v.sub = synth_sub_osc_new(p.sub_waveform, fsub, p.osc1_detune, sr);

  v.osc1_level.set(p.osc1_enabled ? p.osc1_level : 0.0f);
  v.osc2_level.set(p.osc2_enabled ? p.osc2_level : 0.0f);
  v.sub_level.set(p.sub_enabled ? std::clamp(p.sub_level, 0.0f, 1.0f) : 0.0f);
  v.noise_level.set(p.noise_enabled ? std::clamp(p.noise_level, 0.0f, 1.0f) : 0.0f);
  v.osc_sync = p.osc_sync;

  v.noise = SynthNoise{};
  // A clip is used only when it has at least two samples and the patch keytracks noise or names a
  // sample; otherwise the noise is generated.
  if (noise_clip && noise_clip->samples.size() >= 2 && (p.noise_keytrack || names_a_clip(p.noise_sample))) {
    v.noise.clip = noise_clip;
    // The playback step transposes from the clip's root note: an octave above the root gives step
    // 2.
    v.noise.step = std::exp2((static_cast<double>(note) - static_cast<double>(noise_clip->root_note)) / 12.0);
  } else {
    v.noise.random.state = key ^ 0x9E3779B97F4A7C15ULL;
    v.noise.pink = p.noise_type == NoiseType::Pink;
  }

  // Keytracked cutoff around note 60. With keytrack 1, 1000 Hz at note 72 becomes 2000 Hz.
  const float fc = std::clamp(p.filter_cutoff * pow2_or_one((static_cast<float>(note) - 60.0f) * p.filter_keytrack / 12.0f),
                              20.0f, 20000.0f);
  v.cutoff_log2.set(std::log2(fc));
  // base_cutoff_log2 is the patch cutoff without lift; apply_patch and apply_lift add lift_offset
  // to it.
  v.base_cutoff_log2 = v.cutoff_log2.current;
  v.cutoff_hz = fc;
  v.lift_offset = 0.0f;
  v.resonance.set(p.filter_resonance);
  // Drive is 24 dB per unit of filter_drive.
  v.drive_db.set(24.0f * p.filter_drive);
  v.env_amount.set(p.filt_env_enabled ? p.filter_env_amount : 0.0f);
  v.env_octaves = env_octaves_for(v.env_amount.current, fc);
  // The filter mix starts at 0 or 1 with no fade. filter_live matches it, so a disabled filter is
  // not cleared again.
  v.filter_mix.set(p.filter_enabled ? 1.0f : 0.0f);
  v.filter_live = p.filter_enabled;
  // The ladder cutoff is limited to 0.45 of the rate, as in every later cutoff update.
  v.ladder = synth_ladder_new(sr, std::min(fc, 0.45f * sr), v.resonance.current, v.drive_db.current, p.filter_type);

  SynthModulation& m = v.modulation;
  // The time factors stay within 0.9..1.1, since their drift scale is 0.1·analog.
  m.amp_time_factor = 1.0f + drift[2];
  m.filt_time_factor = 1.0f + drift[3];
  v.amp_env = drifted_env(p.amp_attack, p.amp_decay, p.amp_sustain, p.amp_release, p.amp_curve_log,
                          m.amp_time_factor, sr);
  v.filt_env = drifted_env(p.filt_attack, p.filt_decay, p.filt_sustain, p.filt_release, p.filt_curve_log,
                           m.filt_time_factor, sr);

  // Drifts are converted here: cents to a pitch ratio, octaves to a cutoff factor, dB to a gain
  // (6.0206 dB doubles it).
  m.pitch_drift = pow2_or_one(drift[0] / 1200.0f);
  m.cutoff_drift = pow2_or_one(drift[1]);
  m.gain_drift = pow2_or_one(drift[4] / 6.0206f);
  // The walk's random source continues the same sequence that produced the drifts.
  m.drift_random = random;
  init_modulation(v, p, expr, key, velocity, sr);

  v.sample_rate = sr;
  v.lift_to_release = p.lift_to_release;
  v.lift_to_cutoff = p.lift_to_cutoff;
  v.level_smoothing = smoothing_coef(0.005f, sr);
  v.filter_smoothing = smoothing_coef(0.020f, sr);
  // Glide starts settled on the note, and a smoothing of 1 jumps at once.
  v.glide_semis.set(static_cast<float>(note));
  v.note_f = static_cast<float>(note);
  v.glide_smoothing = 1.0f;
  v.pitch_ratio = 1.0f;
  v.tune_cents = 0.0f;
  v.note = note;
  v.lift_pending = false;
  v.lift_replaced_cutoff = 0.0f;

  v.unison_count = 0;
  // The voice count is clamped to 1..kMaxUnison; 1 means no unison block is built.
  const std::size_t n = std::clamp<std::size_t>(p.unison_voices, 1, kMaxUnison);
  if (n >= 2) create_unison(v, n, key, p);

  v.active = 1;
  // The first active modulation sample sets mod_applied.
  v.mod_applied = false;
  v.pan = 0.0f;
}

// Only targets change, so levels, detune, pulse width, cutoff, resonance, drive, sustain, unison
// settings and routes glide to the new patch. Waveforms, transposition and envelope times stay as
// note-on set them; the filter type crossfades.
void synth_voice_apply_patch(SynthVoice& v, const SynthParams& p) {
  v.osc1_level.target = p.osc1_enabled ? p.osc1_level : 0.0f;
  v.osc2_level.target = p.osc2_enabled ? p.osc2_level : 0.0f;
  v.sub_level.target = p.sub_enabled ? std::clamp(p.sub_level, 0.0f, 1.0f) : 0.0f;
  v.noise_level.target = p.noise_enabled ? std::clamp(p.noise_level, 0.0f, 1.0f) : 0.0f;
  const float pw1 = std::clamp(p.osc1_pulse_width, 0.05f, 0.95f);
  const float pw2 = std::clamp(p.osc2_pulse_width, 0.05f, 0.95f);
  // An existing pair keeps a little detune: at 0 its partners would cancel or double.
  const float delta = std::max(std::min(std::fabs(p.osc2_detune), 50.0f), 0.01f);
  const auto retarget = [&](SynthOsc& o1, SynthOsc& o2a, SynthOsc& o2b) {
    o1.detune.target = p.osc1_detune;
    o1.pulse_width.target = pw1;
    o2a.pulse_width.target = o2b.pulse_width.target = pw2;
    // A voice built without a pair stays single; its osc2 detune is left alone.
    if (v.osc2_pair) {
      o2a.detune.target = delta;
      o2b.detune.target = -delta;
    }
  };
  retarget(v.osc1, v.osc2a, v.osc2b);
  for (std::size_t i = 0; i < v.unison_count; ++i) {
    retarget(v.unison.voices[i].osc1, v.unison.voices[i].osc2a, v.unison.voices[i].osc2b);
  }
  v.sub.detune.target = p.osc1_detune;

  // Uses note_f, the note-on note, so keytracking ignores glide.
  const float fc = std::clamp(p.filter_cutoff * pow2_or_one((v.note_f - 60.0f) * p.filter_keytrack / 12.0f), 20.0f,
                              20000.0f);
  v.base_cutoff_log2 = std::log2(fc);
  // Any lift_offset set by apply_lift stays on top of the new cutoff.
  v.cutoff_log2.target = std::clamp(v.base_cutoff_log2 + v.lift_offset, kLog2Of20, kLog2Of20000);
  v.resonance.target = p.filter_resonance;
  v.drive_db.target = 24.0f * p.filter_drive;
  v.env_amount.target = p.filt_env_enabled ? p.filter_env_amount : 0.0f;
  v.filter_mix.target = p.filter_enabled ? 1.0f : 0.0f;
  // Sustain is retargeted only before release.
  if (!v.amp_env.releasing_or_done()) v.amp_env.sustain.target = p.amp_sustain;
  if (!v.filt_env.releasing_or_done()) v.filt_env.sustain.target = p.filt_sustain;
  v.lift_to_release = p.lift_to_release;
  v.lift_to_cutoff = p.lift_to_cutoff;
  synth_ladder_set_type(v.ladder, p.filter_type);
  if (v.has_unison()) {
    v.unison.detune.target = std::clamp(p.unison_detune, 0.0f, 50.0f);
    v.unison.spread.target = std::clamp(p.unison_spread, 0.0f, 1.0f);
    synth_ladder_set_type(v.unison.ladder_right, p.filter_type);
  }
  SynthModulation& m = v.modulation;
  const std::array<float, kRouteCount> routes = patch_routes(p);
  for (std::size_t i = 0; i < kRouteCount; ++i) synth_route(m, i).target = routes[i];
  m.analog.target = p.analog_enabled ? std::clamp(p.analog, 0.0f, 1.0f) : 0.0f;
  // Starts the route glide loop in synth_voice_modulate.
  m.routes_moving = true;
}

void synth_voice_update_pitch_ratio(SynthVoice& v) {
  // Glide position minus the note-on note, plus tune at 0.01 semitone per cent. Gliding up from 2
  // semitones below starts at a ratio of 2^(-2/12) ≈ 0.891.
  const float semis = v.glide_semis.current - v.note_f + 0.01f * v.tune_cents;
  v.pitch_ratio = semis == 0.0f ? 1.0f : std::exp2(semis / 12.0f);
  const float r = v.pitch_ratio;
  // The same ratio goes to every oscillator, the noise and all active unison slots.
  v.osc1.glide_ratio = v.osc2a.glide_ratio = v.osc2b.glide_ratio = v.sub.glide_ratio = r;
  v.noise.glide_ratio = r;
  for (std::size_t i = 0; i < v.unison_count; ++i) {
    SynthUnisonVoice& s = v.unison.voices[i];
    s.osc1.glide_ratio = s.osc2a.glide_ratio = s.osc2b.glide_ratio = r;
  }
}

float synth_voice_tick(SynthVoice& v) {
  if (v.active == 0 || v.amp_env.stage == EnvStage::Done) return 0.0f;
  // A unison voice renders in stereo and is folded to the mean of its two sides.
  if (v.has_unison()) {
    const auto [l, r] = synth_voice_tick_unison(v);
    return 0.5f * (l + r);
  }
  const ModOutputs mo = begin_sample(v);

  const float a1 = v.osc1_level.moving() ? v.osc1_level.update(v.level_smoothing) : v.osc1_level.current;
  SyncPoint sync;
  float mix = tick_master(v.osc1, a1, v.osc_sync, sync);
  const float a2 = add_level(v.osc2_level, v.level_smoothing, mo.osc2_level_mod_on, mo.osc2_level_mod);
  mix += tick_osc2(v.osc2a, v.osc2b, v.osc2_pair, a2, mo.osc2_level_mod_on, sync);
  mix += sub_and_noise(v, mo);

  const bool cutoff_moved = update_filter_params(v);
  const float env = envelope_and_cutoff(v, mo, cutoff_moved);
  float y = mix;
  if (!filter_bypassed(v)) y = blend_filtered(v.ladder, mix, filter_mix_now(v));

  // Final gain: envelope, velocity gain, modulation, and a fixed factor of 0.5.
  const float out = env * y * v.modulation.amp_gain * mo.amp_mult * 0.5f;
  finish_sample(v);
  return out;
}

std::pair<float, float> synth_voice_tick_unison(SynthVoice& v) {
  // begin_sample runs even without unison, so glide and modulation still advance before the silent
  // return.
  const ModOutputs mo = begin_sample(v);
  if (!v.has_unison()) return {0.0f, 0.0f};
  SynthUnison& u = v.unison;

  const float a1 = v.osc1_level.moving() ? v.osc1_level.update(v.level_smoothing) : v.osc1_level.current;
  const float a2 = add_level(v.osc2_level, v.level_smoothing, mo.osc2_level_mod_on, mo.osc2_level_mod);
  // Detune and spread glide with the 20 ms filter smoothing.
  if (u.detune.moving()) u.detune.update(v.filter_smoothing);
  if (u.spread.moving()) u.spread.update(v.filter_smoothing);

  // Every 256 samples each slot's drift takes a leaky step within ±3 cents, and the slot is
  // retuned and repanned. Detune and spread changes reach the slots only at these steps.
  if (u.retune_counter == 0) {
    u.retune_counter = 256;
    for (std::size_t i = 0; i < v.unison_count; ++i) {
      SynthUnisonVoice& s = u.voices[i];
      s.drift = std::clamp(0.995f * s.drift + 0.15f * s.random.bipolar(), -3.0f, 3.0f);
      retune_slot(s, u.detune.current, u.spread.current);
    }
  }
  --u.retune_counter;

  float left = 0.0f, right = 0.0f;
  for (std::size_t i = 0; i < v.unison_count; ++i) {
    SynthUnisonVoice& s = u.voices[i];
    SyncPoint sync;
    // Each slot's osc2 syncs to that slot's own osc1.
    const float w = tick_master(s.osc1, a1, v.osc_sync, sync) +
                    tick_osc2(s.osc2a, s.osc2b, v.osc2_pair, a2, mo.osc2_level_mod_on, sync);
    left += s.gain_left * w;
    right += s.gain_right * w;
  }
  // Sub and noise are added after the unison gain, equally to both sides.
  const float shared = sub_and_noise(v, mo);
  left = left * u.gain + shared;
  right = right * u.gain + shared;

  const bool cutoff_moved = update_filter_params(v);
  const float env = envelope_and_cutoff(v, mo, cutoff_moved);
  const float gain = mo.amp_mult * env * v.modulation.amp_gain * 0.5f;
  // Each side has its own ladder; both use the same mix.
  if (!filter_bypassed(v)) {
    const float mix = filter_mix_now(v);
    left = blend_filtered(v.ladder, left, mix);
    right = blend_filtered(u.ladder_right, right, mix);
  }
  finish_sample(v);
  return {left * gain, right * gain};
}

void synth_voice_apply_lift(SynthVoice& v) {
  const SynthExprSource& e = v.modulation.expr;
  bool usable = false;
  float x = 0.0f;
  // Release velocity is used only when a lift route is set, the source is per-note and reachable,
  // and the value is neither 0 nor 64. x runs from about -1 to 1 around 64: 127 gives 1 and 1
  // gives -63/64.
  if ((v.lift_to_release != 0.0f || v.lift_to_cutoff != 0.0f) && e.bend_mode != 2 && expression_reachable(e)) {
    const int lift = entry_of(e.slot, e.channel).release_velocity.load(std::memory_order_relaxed);
    if (lift != 0 && lift != 64) {
      usable = true;
      x = lift > 64 ? static_cast<float>(lift - 64) / 63.0f : static_cast<float>(lift - 64) / 64.0f;
    }
  }
  SynthEnvelope& amp = v.amp_env;
  if (usable && !amp.releasing_or_done() && v.lift_to_release != 0.0f) {
    const float sr = v.sample_rate;
    // The release length is scaled by 2^(-2·lift_to_release·x): x 1 with lift_to_release 1 gives a
    // quarter of release_base_len, and a slow lift lengthens it. The counter restarts at 0.
    amp.release_len = sr > 0.0f ? sr * std::exp2(-2.0f * v.lift_to_release * x) * (amp.release_base_len / sr) : 0.0f;
    amp.stage = EnvStage::Release;
    amp.counter = 0.0f;
  } else {
    // Without a usable lift the amp envelope takes the normal release.
    synth_env_release(amp);
  }
  if (usable && v.lift_to_cutoff != 0.0f) {
    // Lift also moves the cutoff by -2 octaves per unit: a full-speed lift with lift_to_cutoff 1
    // glides the cutoff two octaves down through cutoff_log2.
    v.lift_offset = -2.0f * v.lift_to_cutoff * x;
    v.cutoff_log2.target = std::clamp(v.base_cutoff_log2 + v.lift_offset, kLog2Of20, kLog2Of20000);
  }
  // The filter and modulation envelopes always take the normal release.
  synth_env_release(v.filt_env);
  synth_env_release(v.modulation.env1);
  synth_env_release(v.modulation.env2);
}

}  // namespace quiravo::synth
