// One sounding synth note: oscillator 1, the detuned oscillator-2 pair, a sub
// oscillator and noise, mixed into the ladder filter and shaped by the
// amplitude envelope; its per-sample modulation (LFOs, modulation envelopes,
// velocity, wheel, pressure, bend, analog drift) and optional unison of up to
// eight detuned, spread copies rendered in stereo. The voice is seeded from the
// note, the velocity and the caller's note counter, so the same three always
// sound the same. All unison slots live inside the record: a note start and
// every tick allocate nothing and take no lock.
#pragma once

#include <array>
#include <cstdint>
#include <utility>

#include "synth/noise_clip.h"
#include "synth/synth_params.h"
#include "synth/synth_units.h"

namespace quiravo::synth {

inline constexpr std::size_t kMaxUnison = 8;
inline constexpr std::size_t kRouteCount = 34;  // the route amounts 0..33

// Where a voice's expression comes from. bend_mode 0: the channel's bend over the
// patch range; 1: over the channel's own bend range, scaled by the patch range;
// 2: no per-note source (the global bend and wheel).
struct SynthExprSource {
  std::uint64_t slot = 0;
  std::uint8_t channel = 0;
  std::uint8_t bend_mode = 2;
};

struct SynthModulation {
  SynthLfo lfo1, lfo2;
  std::array<SmoothedValue, 32> routes;
  SmoothedValue env1_to_lfo2_depth;   // route 32
  SmoothedValue lfo2_to_osc2_detune;  // route 33
  SynthExprSource expr;
  SmoothedValue pressure;  // 0..1
  SmoothedValue wheel;     // 0..1
  SmoothedValue bend;      // ratio
  VoiceRandom drift_random;
  float drift_walk = 0.0f;  // cents
  float pitch_drift = 1.0f, cutoff_drift = 1.0f, gain_drift = 1.0f;
  float amp_time_factor = 1.0f, filt_time_factor = 1.0f;
  SmoothedValue analog;  // route 34, 0..1
  float bend_range = 0.0f;
  float velocity = 0.0f;
  float amp_gain = 1.0f;
  float walk_cents = 0.0f;
  std::uint32_t walk_counter = 256;
  float route_smoothing = 1.0f, expr_smoothing = 1.0f, bend_smoothing = 1.0f;
  SynthEnvelope env1, env2;
  bool any_mod = false, mod_active = false, routes_moving = false, drift_active = false;
  bool lfo1_used = false, lfo2_used = false, pressure_used = false, wheel_used = false;
  bool env1_used = false, env2_used = false;
};

// Route amount `index` 0..33 (32 and 33 live in their own fields).
inline SmoothedValue& synth_route(SynthModulation& mod, std::size_t index) {
  if (index == 32) return mod.env1_to_lfo2_depth;
  if (index == 33) return mod.lfo2_to_osc2_detune;
  return mod.routes[index];
}

struct ModOutputs {
  float filt_env_level = 0.0f;
  float osc2_level_mod = 0.0f;
  bool osc2_level_mod_on = false;
  float sub_level_mod = 0.0f;
  bool sub_level_mod_on = false;
  float noise_level_mod = 0.0f;
  bool noise_level_mod_on = false;
  float pitch_ratio = 1.0f;
  float cutoff_mult = 1.0f;
  float amp_mult = 1.0f;
  float osc1_pw_mod = 0.0f;
  float osc2_pw_mod = 0.0f;
  float pan = 0.0f;
};

struct SynthUnisonVoice {
  SynthOsc osc1, osc2a, osc2b;  // osc1.source Off: an empty slot
  VoiceRandom random;
  float drift = 0.0f;  // cents
  float osc1_freq = 0.0f, osc2_freq = 0.0f;
  float offset = 0.0f;  // place in the spread, -1..1
  float gain_left = 1.0f, gain_right = 1.0f;
  bool in_use = false;
};

struct SynthUnison {
  std::array<SynthUnisonVoice, kMaxUnison> voices;
  SmoothedValue detune;  // cents 0..50
  SmoothedValue spread;  // 0..1
  SynthLadder ladder_right;
  float gain = 1.0f;
  std::uint32_t retune_counter = 256;
};

struct SynthVoice {
  SynthOsc osc1, osc2a, osc2b, sub;
  SynthEnvelope amp_env, filt_env;
  SynthModulation modulation;
  SmoothedValue osc1_level, osc2_level, sub_level;
  SynthNoise noise;
  SmoothedValue noise_level;
  // The unison slots stay inside the record; `unison_count` (2..8 when in use,
  // else 0) says whether the voice has them.
  SynthUnison unison;
  std::uint8_t unison_count = 0;
  SmoothedValue cutoff_log2;
  SmoothedValue resonance;
  SmoothedValue drive_db;
  SmoothedValue env_amount;
  SmoothedValue filter_mix;
  SmoothedValue glide_semis;  // current: the sounding pitch; target: the note
  SynthLadder ladder;
  float cutoff_hz = 1000.0f;
  float env_octaves = 0.0f;
  float sample_rate = 48000.0f;
  float lift_to_release = 0.0f, lift_to_cutoff = 0.0f;
  float lift_offset = 0.0f;
  float base_cutoff_log2 = 10.0f;
  float level_smoothing = 1.0f, filter_smoothing = 1.0f;
  float pan = 0.0f;
  float note_f = 60.0f;
  float glide_smoothing = 1.0f;
  float pitch_ratio = 1.0f;
  float tune_cents = 0.0f;
  bool osc2_pair = false, osc_sync = false, filter_live = false;
  std::uint8_t active = 0;  // 1 = sounding
  bool mod_applied = false;
  std::uint8_t note = 0;
  // What the voice engine keeps with the voice.
  std::uint8_t role = 0;  // synth layer 0..2
  bool legato_capable = false;
  bool lift_pending = false;          // a lift adjustment waits for the release
  float lift_replaced_cutoff = 0.0f;  // the cutoff target (log2 Hz) it replaced

  bool has_unison() const { return unison_count >= 2; }
};

// The voice's four envelopes in the voice engine's order: amplitude, filter,
// modulation 1, modulation 2.
SynthEnvelope& synth_voice_envelope(SynthVoice& voice, std::size_t index);

// Builds a voice for a note (fills `voice` in place; allocates nothing). Any
// thread that owns `voice`; the voice engine calls it under its write lock.
void synth_voice_note_on(SynthVoice& voice, std::uint8_t note, std::uint8_t velocity, const SynthParams& params,
                         const SynthExprSource& expr, std::uint64_t note_counter, const NoiseClipPtr& noise_clip,
                         bool interval_override, std::int32_t interval, float sample_rate);

// A patch edit reaching a sounding voice: new targets for its levels, detunes,
// pulse widths, cutoff (from the voice's note, with its lift offset),
// resonance, drive, envelope amount, filter switch, sustains (unless
// releasing), lift amounts, unison detune and spread, filter type (with its
// crossfade) and route amounts; each reaches the sound through its smoother.
// Caller holds the voice manager's write lock; allocates nothing.
void synth_voice_apply_patch(SynthVoice& voice, const SynthParams& params);

// Writes the glide and tuning ratio in force (glide_semis, note_f, tune_cents)
// into every oscillator and the noise clip.
void synth_voice_update_pitch_ratio(SynthVoice& voice);

// Audio thread (or a private render). One mono sample; with unison the mean of
// the stereo pair.
float synth_voice_tick(SynthVoice& voice);
// One stereo sample of a voice with unison; (0, 0) after the glide and
// modulation steps for a voice without.
std::pair<float, float> synth_voice_tick_unison(SynthVoice& voice);
// The note's release, shaped by the channel's release velocity.
void synth_voice_apply_lift(SynthVoice& voice);

ModOutputs synth_voice_modulate(SynthVoice& voice);
void synth_voice_update_route_flags(SynthModulation& mod);
float expression_bend_ratio(const SynthExprSource& expr, float range_semitones);
// Where a starting note's expression comes from: the first input slot and
// channel (in table order) that holds the note, over the channel's own bend
// range when that channel has announced one, else over the patch range; bend
// mode 2 (the global bend and wheel) when no input holds it, as for notes
// played from the surface. Any thread; reads the expression table lock-free.
SynthExprSource synth_expr_source_for_note(std::uint8_t note);

// The panning law the callers apply with a voice's pan: unchanged at 0, else
// sqrt(2) (cos, sin) of (pan + 1) pi/4.
std::pair<float, float> synth_pan_gains(float pan);

}  // namespace quiravo::synth
