// The small per-sample units a synth voice is built from: the parameter
// smoother, the voice's random source, the oscillator, the ADSR envelope, the
// ladder filter, the LFO and the noise source. Each call advances exactly one
// sample, allocates nothing and takes no lock; every unit belongs to one voice
// and is touched only by the thread that renders it (the audio thread under the
// voice manager's lock, or a private render such as the loudness trim).
#pragma once

#include <cstdint>

#include "synth/noise_clip.h"
#include "synth/synth_params.h"
#include "synth/wavetables.h"

namespace quiravo::synth {

// The one-pole coefficient for a time constant; 1 (jump) when the rate is not positive.
float smoothing_coef(float seconds, float sample_rate);

struct SmoothedValue {
  float current = 0.0f;
  float target = 0.0f;

  void set(float value) { current = target = value; }
  bool moving() const { return current != target; }
  // Snaps to the target when within (|current| + 1) * 0.0002 of it, else one
  // step of k towards it. Returns the new current value.
  float update(float k);
};

// xorshift64*: each voice, LFO and noise source draws from its own state, so a
// voice is reproducible from its seed.
struct VoiceRandom {
  std::uint64_t state = 1;

  void advance();
  float draw();  // uniform in [0, 1), 24 bits
  float bipolar() { return 2.0f * draw() - 1.0f; }
};

// ---- oscillator

enum class OscSource : std::uint8_t { Sine, Table, Pulse, Off };

struct SynthOsc {
  OscSource source = OscSource::Off;
  const WavetableSet* table = nullptr;  // Table and Pulse; the sets live as long as the process
  SmoothedValue detune;                 // cents
  SmoothedValue pulse_width;            // kept within 0.05..0.95 by its writers
  std::uint64_t table_hint = 0;
  float phase = 0.0f;
  float base_freq = 0.0f;
  float smoothing = 1.0f;
  float sample_rate = 48000.0f;
  float pending = 0.0f;  // hard-sync correction for the next sample
  float mod_ratio = 1.0f;
  float pw_mod = 0.0f;
  float glide_ratio = 1.0f;
  // 2^(detune / 1200) for the detune it was worked out for.
  float detune_ratio = 1.0f;
  float detune_ratio_of = 0.0f;
};

// An oscillator for a patch waveform ("square" is a pulse over the sawtooth set).
SynthOsc synth_osc_new(SynthWaveform waveform, float base_freq, float detune_cents, float pulse_width,
                       float sample_rate);
// The sub oscillator: a square is a pulse of fixed width 0.5.
SynthOsc synth_sub_osc_new(SubWaveform waveform, float base_freq, float detune_cents, float sample_rate);

float synth_osc_frequency(SynthOsc& osc);
float synth_osc_tick(SynthOsc& osc);
float synth_osc_value_at(SynthOsc& osc, float phase);
float synth_osc_sync_reset(SynthOsc& osc, float x);
// Advances only the detune and pulse-width smoothers (a silent oscillator).
void synth_osc_advance_smoothers(SynthOsc& osc);

// ---- envelope

enum class EnvStage : std::uint8_t { Attack = 0, Decay = 1, Sustain = 2, Release = 3, Done = 4 };

struct SynthEnvelope {
  SmoothedValue sustain;
  float attack_len = 0.0f;  // samples
  float decay_len = 0.0f;
  float release_len = 0.0f;
  float release_base_len = 0.0f;
  float counter = 0.0f;
  float level = 0.0f;
  float sustain_smoothing = 1.0f;
  EnvStage stage = EnvStage::Done;
  bool curve_log = false;

  bool releasing_or_done() const { return stage == EnvStage::Release || stage == EnvStage::Done; }
};

// Times in seconds; lengths are seconds x rate. Starts in Attack at level 0.
SynthEnvelope synth_env_new(float attack_s, float decay_s, float sustain, float release_s, bool curve_log,
                            float sample_rate);
float synth_env_step(SynthEnvelope& env);
// Enters Release from the current level unless releasing or done already.
void synth_env_release(SynthEnvelope& env);

// ---- ladder filter

struct SynthLadder {
  float s1 = 0.0f, s2 = 0.0f, s3 = 0.0f, s4 = 0.0f;
  float t1 = 0.0f, t2 = 0.0f, t3 = 0.0f, t4 = 0.0f;
  float sample_rate = 48000.0f;
  float cutoff = 1000.0f;
  float g = 0.0f;
  float g_comp = 1.0f;
  float k = 0.0f;
  float drive_gain = 1.0f;
  float output_gain = 1.0f;
  std::uint32_t xfade_left = 0;
  std::uint32_t xfade_len = 1;
  float xfade_step = 1.0f;
  SynthFilterType filter_type = SynthFilterType::Lp24;
  SynthFilterType prev_filter_type = SynthFilterType::Lp24;
};

SynthLadder synth_ladder_new(float sample_rate, float cutoff, float resonance, float drive_db, SynthFilterType type);
void synth_ladder_set_cutoff(SynthLadder& ladder, float cutoff);
void synth_ladder_set_resonance(SynthLadder& ladder, float resonance);
void synth_ladder_set_drive(SynthLadder& ladder, float drive_db);
// Starts the 5 ms crossfade from the type in force to `type`.
void synth_ladder_set_type(SynthLadder& ladder, SynthFilterType type);
void synth_ladder_clear(SynthLadder& ladder);
float synth_ladder_tick(SynthLadder& ladder, float x);

// ---- LFO

struct SynthLfo {
  SmoothedValue rate;  // Hz, 0.02..20
  VoiceRandom random;
  float phase = 0.0f;
  float phase_inc = 0.0f;
  float held = 0.0f;
  float held_prev = 0.0f;
  float fade = 1.0f;
  float fade_inc = 0.0f;
  float slewed = 1.0f;
  float square_smoothing = 1.0f;
  float slew_limit = 1.0f;
  float sample_rate = 48000.0f;
  float rate_smoothing = 1.0f;
  LfoShape shape = LfoShape::Sine;
};

// `seed` is the random state before its two warm-up advances.
SynthLfo synth_lfo_new(LfoShape shape, float rate_hz, float fade_s, std::uint64_t seed, float sample_rate);
float synth_lfo_tick(SynthLfo& lfo);

// ---- noise

struct SynthNoise {
  // Generated form.
  VoiceRandom random;
  float pink_b0 = 0.0f, pink_b1 = 0.0f, pink_b2 = 0.0f;
  bool pink = false;
  // Clip form, when `clip` is set.
  NoiseClipPtr clip;
  double position = 0.0;
  double step = 1.0;
  float mod_ratio = 1.0f;
  float glide_ratio = 1.0f;
};

float synth_noise_tick(SynthNoise& noise);

}  // namespace quiravo::synth
