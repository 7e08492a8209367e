/*
 * Per-sample building blocks of a synth voice: a one-pole SmoothedValue, a per-voice random
 * source, oscillators that read a sine or a wavetable, ADSR envelopes, a four-stage ladder filter
 * that can cross-fade between filter types, LFOs and a noise source. Each is a plain struct driven
 * by free functions. A *_new function derives its sample-rate coefficients once, setters change
 * targets, and each tick advances exactly one sample, so ticks must run once per sample at the
 * rate given to *_new. Smoothed parameters move toward their targets only inside a tick, and only
 * while moving() holds.
 */
#include "synth/synth_units.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "common/saturating.h"

namespace quiravo::synth {
namespace {

constexpr float kTwoPi = 2.0f * std::numbers::pi_v<float>;
// flush turns any state whose magnitude falls below this into exact zero.
constexpr float kTiny = 1e-25f;

float flush(float v) { return std::fabs(v) < kTiny ? 0.0f : v; }

// This also works for negatives: frac(-0.25) is 0.75.
float frac(float x) { return x - std::floor(x); }

// Wraps only upward; a negative phase passes through unchanged.
float wrap_phase(float p) { return p >= 1.0f ? p - std::floor(p) : p; }

}  // namespace

float smoothing_coef(float seconds, float sample_rate) {
  // A zero, negative or NaN rate gives 1, so smoothed values jump straight to their target.
  if (!(sample_rate > 0.0f)) return 1.0f;
  // For 0.005 s at 48000 Hz, 1 - exp(-1/240) is about 0.00416 per sample.
  return 1.0f - std::exp(-1.0f / (seconds * sample_rate));
}

float SmoothedValue::update(float k) {
  const float diff = target - current;
  // Snaps when within 0.02% of the current magnitude plus one: at current 100, a gap under 0.0202
  // ends the glide exactly on target.
  if (std::fabs(diff) <= (std::fabs(current) + 1.0f) * 0.0002f) {
    current = target;
  } else {
    current += k * diff;
  }
  return current;
}

void VoiceRandom::advance() {
  state ^= state >> 12;
  state ^= state << 25;
  state ^= state >> 27;
}

float VoiceRandom::draw() {
  advance();
  const std::uint64_t out = (state * 0x2545F4914F6CDD1DULL) >> 40;
  // The shift keeps the top 24 bits of the product, and dividing by 2^24 gives a value in [0, 1)
  // that a float holds exactly.
  return static_cast<float>(out) / 16777216.0f;
}

// ---- oscillator

namespace {

SynthOsc osc_base(float base_freq, float detune_cents, float pulse_width, float sample_rate) {
  SynthOsc osc;
  osc.base_freq = base_freq;
  osc.detune.set(detune_cents);
  osc.pulse_width.set(pulse_width);
  osc.sample_rate = sample_rate;
  // Detune and pulse width glide over about 5 ms.
  osc.smoothing = smoothing_coef(0.005f, sample_rate);
  return osc;
}

// keep_hint is false for lookups at other phases, so only the running tick updates the table
// position hint.
float osc_value(SynthOsc& osc, float freq, float phase, float pw, bool keep_hint) {
  switch (osc.source) {
    case OscSource::Sine:
      return std::sin(kTwoPi * phase);
    case OscSource::Table: {
      const WavetableRead r = wavetable_read(*osc.table, osc.table_hint, freq, phase);
      if (keep_hint) osc.table_hint = r.hint;
      return r.value;
    }
    case OscSource::Pulse: {
      const WavetableRead a = wavetable_read(*osc.table, osc.table_hint, freq, phase);
      // Pulse is a saw minus the same saw shifted by the width, and the second read starts from
      // the first read's hint.
      const WavetableRead b = wavetable_read(*osc.table, a.hint, freq, wrap_phase(phase + pw));
      if (keep_hint) osc.table_hint = a.hint;
      return a.value - b.value;
    }
    case OscSource::Off:
      break;
  }
  return 0.0f;
}

float effective_pw(const SynthOsc& osc) {
  // With no modulation the width is used as set; with modulation, the sum is held to 0.05..0.95.
  if (osc.pw_mod == 0.0f) return osc.pulse_width.current;
  return std::clamp(osc.pulse_width.current + osc.pw_mod, 0.05f, 0.95f);
}

}  // namespace

SynthOsc synth_osc_new(SynthWaveform waveform, float base_freq, float detune_cents, float pulse_width,
                       float sample_rate) {
  SynthOsc osc = osc_base(base_freq, detune_cents, pulse_width, sample_rate);
  switch (waveform) {
    case SynthWaveform::Sine:
      osc.source = OscSource::Sine;
      break;
    case SynthWaveform::Saw:
      osc.source = OscSource::Table;
      osc.table = &wavetable_set(WavetableKind::Saw);
      break;
    case SynthWaveform::Triangle:
      osc.source = OscSource::Table;
      osc.table = &wavetable_set(WavetableKind::Triangle);
      break;
    case SynthWaveform::Square:
      osc.source = OscSource::Pulse;
      // Square reads the saw table through the Pulse path.
      osc.table = &wavetable_set(WavetableKind::Saw);
      break;
  }
  return osc;
}

SynthOsc synth_sub_osc_new(SubWaveform waveform, float base_freq, float detune_cents, float sample_rate) {
  SynthOsc osc = osc_base(base_freq, detune_cents, 0.5f, sample_rate);
  if (waveform == SubWaveform::Sine) {
    osc.source = OscSource::Sine;
  } else {
    // Any other sub waveform is a pulse at a fixed width of 0.5.
    osc.source = OscSource::Pulse;
    osc.table = &wavetable_set(WavetableKind::Saw);
  }
  return osc;
}

float synth_osc_frequency(SynthOsc& osc) {
  // exp2 runs only when detune has changed since the last call: 1200 cents gives 2, and 100 cents
  // about 1.0595.
  if (osc.detune.current != osc.detune_ratio_of) {
    osc.detune_ratio_of = osc.detune.current;
    osc.detune_ratio = std::exp2(osc.detune.current / 1200.0f);
  }
  // Detune, modulation and glide combine as ratios on the base frequency.
  return osc.base_freq * osc.detune_ratio * osc.mod_ratio * osc.glide_ratio;
}

void synth_osc_advance_smoothers(SynthOsc& osc) {
  if (osc.detune.moving()) osc.detune.update(osc.smoothing);
  if (osc.pulse_width.moving()) osc.pulse_width.update(osc.smoothing);
}

float synth_osc_tick(SynthOsc& osc) {
  synth_osc_advance_smoothers(osc);
  const float f = synth_osc_frequency(osc);
  // The value is taken at the phase before this sample's advance.
  float y = osc_value(osc, f, osc.phase, effective_pw(osc), true);
  osc.phase = wrap_phase(osc.phase + f / osc.sample_rate);
  // A correction left by synth_osc_sync_reset is added to the next sample only, then cleared.
  if (osc.pending != 0.0f) {
    y += osc.pending;
    osc.pending = 0.0f;
  }
  return y;
}

float synth_osc_value_at(SynthOsc& osc, float phase) {
  return osc_value(osc, synth_osc_frequency(osc), phase, effective_pw(osc), false);
}

// x is the fraction of this sample at which the reset falls. The old cycle reaches ps = p0 +
// x*inc, and the new cycle starts at 0 and ends the sample at (1 - x)*inc. Half the jump, h, is
// spread over two samples: h(1-x)² now and -h·x² next. At x = 0.25 that is 0.5625h, then -0.0625h.
float synth_osc_sync_reset(SynthOsc& osc, float x) {
  const float p0 = osc.phase;
  // The tick's own phase advance is discarded when phase is overwritten below.
  const float y = synth_osc_tick(osc);
  const float inc = synth_osc_frequency(osc) / osc.sample_rate;
  const float ps = wrap_phase(p0 + x * inc);
  const float h = 0.5f * (synth_osc_value_at(osc, 0.0f) - synth_osc_value_at(osc, ps));
  osc.pending = -h * x * x;
  osc.phase = (1.0f - x) * inc;
  return y + h * (1.0f - x) * (1.0f - x);
}

// ---- envelope

namespace {

// The log curve 7d/(6d+1) keeps the ends at 0 and 1 but rises early: d = 0.5 gives 0.875.
float curve(const SynthEnvelope& env, float d) { return env.curve_log ? 7.0f * d / (6.0f * d + 1.0f) : d; }

}  // namespace

SynthEnvelope synth_env_new(float attack_s, float decay_s, float sustain, float release_s, bool curve_log,
                            float sample_rate) {
  SynthEnvelope env;
  env.sustain.set(sustain);
  // Stage lengths are in samples, kept as floats.
  env.attack_len = attack_s * sample_rate;
  env.decay_len = decay_s * sample_rate;
  env.release_len = env.release_base_len = release_s * sample_rate;
  env.sustain_smoothing = smoothing_coef(0.005f, sample_rate);
  env.stage = EnvStage::Attack;
  env.curve_log = curve_log;
  return env;
}

float synth_env_step(SynthEnvelope& env) {
  // Sustain glides in every stage, so a change also moves the decay target.
  if (env.sustain.moving()) env.sustain.update(env.sustain_smoothing);
  switch (env.stage) {
    case EnvStage::Attack: {
      env.counter += 1.0f;
      const float d = env.counter / env.attack_len;
      // counter is 1 on the first step, so a 4-sample linear attack yields 0.25, 0.5, 0.75, then
      // 1; a zero or NaN length jumps straight to Decay.
      if (d >= 1.0f || !(env.attack_len > 0.0f)) {
        env.stage = EnvStage::Decay;
        env.counter = 0.0f;
        env.level = 1.0f;
      } else {
        env.level = curve(env, d);
      }
      break;
    }
    case EnvStage::Decay: {
      env.counter += 1.0f;
      const float d = env.counter / env.decay_len;
      if (d >= 1.0f || !(env.decay_len > 0.0f)) {
        env.stage = EnvStage::Sustain;
        env.level = env.sustain.current;
      } else {
        env.level = 1.0f - (1.0f - env.sustain.current) * curve(env, d);
      }
      break;
    }
    case EnvStage::Sustain:
      env.level = env.sustain.current;
      // A sustain of 0 that has finished gliding ends the envelope without a release.
      if (env.sustain.current <= 0.0f && env.sustain.current == env.sustain.target) env.stage = EnvStage::Done;
      break;
    case EnvStage::Release: {
      env.counter += 1.0f;
      const float d = env.counter / env.release_len;
      if (d >= 1.0f || !(env.release_len > 0.0f)) {
        env.stage = EnvStage::Done;
        env.level = 0.0f;
      } else if (env.counter <= 1.0f) {
        env.level *= 1.0f - curve(env, d);
      } else {
        // No field holds the level the release began from: it is worked out
        // again from the previous sample's level.
        const float before = 1.0f - curve(env, (env.counter - 1.0f) / env.release_len);
        // Example, linear, length 4, released at 0.8: step one gives 0.6, and step two finds
        // before = 0.75 and start = 0.8 and returns 0.4.
        const float start = before > 0.0f ? env.level / before : 0.0f;
        env.level = start * (1.0f - curve(env, d));
      }
      break;
    }
    case EnvStage::Done:
      env.level = 0.0f;
      break;
  }
  return env.level;
}

void synth_env_release(SynthEnvelope& env) {
  // A second release does not restart the fall.
  if (env.releasing_or_done()) return;
  env.stage = EnvStage::Release;
  // level is left as it is, and the release starts from it.
  env.counter = 0.0f;
}

// ---- ladder

namespace {

bool is_48(SynthFilterType t) { return t == SynthFilterType::Lp48 || t == SynthFilterType::Hp48; }
bool is_high_pass(SynthFilterType t) {
  return t == SynthFilterType::Hp12 || t == SynthFilterType::Hp24 || t == SynthFilterType::Hp48;
}

struct Stages {
  float o1, o2, o3, o4;
};

// Four trapezoidal one-pole stages in series.
Stages run_stages(float g, float in, float& a, float& b, float& c, float& d) {
  Stages out{};
  // Each stage computes v = g(in - s), outputs s + v and keeps output + v as its new state.
  float v = g * (in - a);
  out.o1 = a + v;
  a = flush(out.o1 + v);
  v = g * (out.o1 - b);
  out.o2 = b + v;
  b = flush(out.o2 + v);
  v = g * (out.o2 - c);
  out.o3 = c + v;
  c = flush(out.o3 + v);
  v = g * (out.o3 - d);
  out.o4 = d + v;
  d = flush(out.o4 + v);
  return out;
}

// Low-pass takes two or four stages; high-pass combines the input and the stages with weights 1,
// -2, 1 or 1, -4, 6, -4, 1.
float first_tap(SynthFilterType t, float u, const Stages& s) {
  switch (t) {
    case SynthFilterType::Lp12:
      return s.o2;
    case SynthFilterType::Lp24:
    case SynthFilterType::Lp48:
      return s.o4;
    case SynthFilterType::Hp12:
      return u - 2.0f * s.o1 + s.o2;
    case SynthFilterType::Hp24:
    case SynthFilterType::Hp48:
      return u - 4.0f * s.o1 + 6.0f * s.o2 - 4.0f * s.o3 + s.o4;
  }
  return s.o4;
}

// For the 48 types the first-pass tap m goes through four more stages; other types use m as it is.
float final_response(SynthFilterType t, float m, const Stages& p) {
  if (t == SynthFilterType::Lp48) return p.o4;
  if (t == SynthFilterType::Hp48) return m - 4.0f * p.o1 + 6.0f * p.o2 - 4.0f * p.o3 + p.o4;
  return m;
}

// Low-pass outputs are raised by 1 + k/2, which is 3.1 at full resonance; high-pass stays at 1.
float compensation(SynthFilterType t, float k) { return is_high_pass(t) ? 1.0f : 1.0f + 0.5f * k; }

}  // namespace

SynthLadder synth_ladder_new(float sample_rate, float cutoff, float resonance, float drive_db, SynthFilterType type) {
  SynthLadder l;
  l.sample_rate = sample_rate;
  // 5 ms rounded and never below one sample: 240 samples at 48000 Hz.
  l.xfade_len = std::max<std::uint32_t>(saturating_round<std::uint32_t>(0.005f * sample_rate), 1);
  l.xfade_step = 1.0f / static_cast<float>(l.xfade_len);
  l.filter_type = l.prev_filter_type = type;
  synth_ladder_set_cutoff(l, cutoff);
  synth_ladder_set_resonance(l, resonance);
  synth_ladder_set_drive(l, drive_db);
  return l;
}

void synth_ladder_set_cutoff(SynthLadder& l, float cutoff) {
  l.cutoff = cutoff;
  const float s = std::tan(std::numbers::pi_v<float> * cutoff / l.sample_rate);
  // The cutoff is prewarped with tan: at cutoff = sample_rate/4, s = 1 and g = 0.5.
  l.g = s / (1.0f + s);
  l.g_comp = 1.0f / (1.0f + s);
}

// Resonance 0..1 maps to a feedback gain of 0..4.2.
void synth_ladder_set_resonance(SynthLadder& l, float resonance) { l.k = 4.2f * std::clamp(resonance, 0.0f, 1.0f); }

void synth_ladder_set_drive(SynthLadder& l, float drive_db) {
  l.drive_gain = std::pow(10.0f, std::clamp(drive_db, 0.0f, 24.0f) / 20.0f);
  // Drive is held to 0..24 dB, and the output gain is drive^-0.6, so 20 dB gives a drive gain of
  // 10 and an output of about 0.251.
  l.output_gain = 1.0f / std::pow(l.drive_gain, 0.6f);
}

void synth_ladder_set_type(SynthLadder& l, SynthFilterType type) {
  if (type == l.filter_type) return;
  // A change during a fade restarts the fade from the type now running, and the older previous
  // type is dropped.
  l.prev_filter_type = l.filter_type;
  l.filter_type = type;
  l.xfade_left = l.xfade_len;
}

void synth_ladder_clear(SynthLadder& l) {
  l.s1 = l.s2 = l.s3 = l.s4 = 0.0f;
  l.t1 = l.t2 = l.t3 = l.t4 = 0.0f;
}

float synth_ladder_tick(SynthLadder& l, float x) {
  const float g = l.g;
  const float g2 = g * g;
  // Feedback is estimated from the four states, weighted g³, g², g and 1.
  const float feedback = l.k * l.g_comp * (g2 * g * l.s1 + g2 * l.s2 + g * l.s3 + l.s4);
  // The input minus feedback is divided by 1 + k·g⁴ and saturated with tanh before the stages.
  const float u = std::tanh((x * l.drive_gain - feedback) / (1.0f + l.k * g2 * g2));
  const Stages first = run_stages(g, u, l.s1, l.s2, l.s3, l.s4);

  if (l.xfade_left == 0) {
    const float m = first_tap(l.filter_type, u, first);
    float f = m;
    if (is_48(l.filter_type)) f = final_response(l.filter_type, m, run_stages(g, m, l.t1, l.t2, l.t3, l.t4));
    return f * compensation(l.filter_type, l.k) * l.output_gain;
  }

  // y runs from 0 toward 1 as xfade_left counts down, and the smoothstep eases both ends.
  const float y = 1.0f - l.xfade_step * static_cast<float>(l.xfade_left);
  const float blend = y * y * (3.0f - 2.0f * y);
  const float m_prev = first_tap(l.prev_filter_type, u, first);
  const float m = m_prev + blend * (first_tap(l.filter_type, u, first) - m_prev);
  float f_prev = m;
  float f_new = m;
  if (is_48(l.prev_filter_type) || is_48(l.filter_type)) {
    // The second pass runs once and feeds both the old and the new response.
    const Stages second = run_stages(g, m, l.t1, l.t2, l.t3, l.t4);
    f_prev = final_response(l.prev_filter_type, m, second);
    f_new = final_response(l.filter_type, m, second);
  }
  const float w_prev = compensation(l.prev_filter_type, l.k);
  const float w = w_prev + blend * (compensation(l.filter_type, l.k) - w_prev);
  const float out = (f_prev + blend * (f_new - f_prev)) * w * l.output_gain;
  if (--l.xfade_left == 0) {
    l.prev_filter_type = l.filter_type;
    // The second-pass states are zeroed unless the new type uses them, so a later switch to a 48
    // type starts from zero.
    if (!is_48(l.filter_type)) l.t1 = l.t2 = l.t3 = l.t4 = 0.0f;
  }
  return out;
}

// ---- LFO

SynthLfo synth_lfo_new(LfoShape shape, float rate_hz, float fade_s, std::uint64_t seed, float sample_rate) {
  SynthLfo lfo;
  lfo.shape = shape;
  lfo.sample_rate = sample_rate;
  // The rate is held to 0.02..20 Hz here too.
  lfo.rate.set(std::clamp(rate_hz, 0.02f, 20.0f));
  lfo.phase_inc = lfo.rate.current / sample_rate;
  lfo.random.state = seed;
  lfo.random.advance();
  // The seed is stirred twice before the first held value is drawn.
  lfo.random.advance();
  lfo.held = lfo.random.bipolar();
  lfo.held_prev = 0.0f;
  const float fade = std::clamp(fade_s, 0.0f, 5.0f);
  if (fade > 0.0f) {
    // With a fade, the output rises from 0 to full over fade_s seconds.
    lfo.fade = 0.0f;
    lfo.fade_inc = 1.0f / (sample_rate * fade);
  }
  // Ramps start their slew at 0, which matches their value at phase 0; other shapes start at 1.
  lfo.slewed = (shape == LfoShape::RampUp || shape == LfoShape::RampDown) ? 0.0f : 1.0f;
  lfo.square_smoothing = smoothing_coef(0.001f, sample_rate);
  // This allows a full 2-unit swing in 2 ms, about 0.0208 per sample at 48000 Hz.
  lfo.slew_limit = 2.0f / (0.002f * sample_rate);
  lfo.rate_smoothing = smoothing_coef(0.020f, sample_rate);
  return lfo;
}

float synth_lfo_tick(SynthLfo& lfo) {
  // phase_inc is recomputed only while the rate is gliding.
  if (lfo.rate.moving()) lfo.phase_inc = lfo.rate.update(lfo.rate_smoothing) / lfo.sample_rate;
  if (lfo.fade < 1.0f) lfo.fade = std::min(lfo.fade + lfo.fade_inc, 1.0f);
  const float p = lfo.phase;
  float value = 0.0f;
  switch (lfo.shape) {
    case LfoShape::Triangle:
      // Starts at 0 and rises: phase 0.25 gives 1, and 0.75 gives -1.
      value = 1.0f - 4.0f * std::fabs(frac(p + 0.25f) - 0.5f);
      break;
    case LfoShape::RampUp:
    case LfoShape::RampDown: {
      // The ramp is shifted half a cycle so phase 0 gives 0, and the slew limit turns the jump at
      // the wrap into a 2 ms fall.
      const float q = frac(p + 0.5f);
      const float target = lfo.shape == LfoShape::RampUp ? 2.0f * q - 1.0f : 1.0f - 2.0f * q;
      lfo.slewed += std::clamp(target - lfo.slewed, -lfo.slew_limit, lfo.slew_limit);
      value = lfo.slewed;
      break;
    }
    case LfoShape::Square: {
      const float target = p < 0.5f ? 1.0f : -1.0f;
      // Square edges are softened by a 1 ms one-pole.
      lfo.slewed += lfo.square_smoothing * (target - lfo.slewed);
      value = lfo.slewed;
      break;
    }
    case LfoShape::Sh:
      value = lfo.held;
      break;
    case LfoShape::Random:
      // Glides from the previous held value to the new one over each cycle with a smoothstep.
      value = lfo.held_prev + (lfo.held - lfo.held_prev) * p * p * (3.0f - 2.0f * p);
      break;
    case LfoShape::Sine:
      value = std::sin(kTwoPi * p);
      break;
  }
  lfo.phase += lfo.phase_inc;
  if (lfo.phase >= 1.0f) {
    // New random values are drawn only when the phase wraps, once per cycle.
    lfo.phase -= std::floor(lfo.phase);
    if (lfo.shape == LfoShape::Sh) {
      lfo.held = lfo.random.bipolar();
    } else if (lfo.shape == LfoShape::Random) {
      lfo.held_prev = lfo.held;
      lfo.held = lfo.random.bipolar();
    }
  }
  return value * lfo.fade;
}

// ---- noise

float synth_noise_tick(SynthNoise& noise) {
  if (noise.clip) {
    const std::vector<float>& x = noise.clip->samples;
    const std::size_t n = x.size();
    // Clips shorter than two samples, and reads past the last pair, give silence; position is
    // never reset here.
    if (n < 2 || noise.position >= static_cast<double>(n - 1)) return 0.0f;
    const auto i = saturating_cast<std::size_t>(noise.position);
    const auto f = static_cast<float>(noise.position - static_cast<double>(i));
    const float out = x[i] + (x[i + 1] - x[i]) * f;
    // Position moves by step scaled by the modulation and glide ratios, worked in double.
    noise.position += noise.step * static_cast<double>(noise.mod_ratio * noise.glide_ratio);
    return out;
  }
  const float w = noise.random.bipolar();
  // White noise unless pink; pink sums three one-pole filters of the white sample.
  if (!noise.pink) return w;
  noise.pink_b0 = 0.99765f * noise.pink_b0 + 0.0990460f * w;
  noise.pink_b1 = 0.96300f * noise.pink_b1 + 0.2965164f * w;
  noise.pink_b2 = 0.57000f * noise.pink_b2 + 1.0526913f * w;
  return (noise.pink_b0 + noise.pink_b1 + noise.pink_b2 + 0.1848f * w) * 0.3375f;
}

}  // namespace quiravo::synth
