// The synthesizer's patch: one flat record of 163 named values (section
// switches, oscillators, sub oscillator, noise, unison, LFOs, modulation routes,
// glide, filter, four envelopes, the effects chain with its EQ bands, the
// three-band compressor, the tape stage, analog drift and the loudness trim).
// A plain value, copied whole; every field has a default, which is what a JSON
// patch that leaves a key out reads as. Ranges are not enforced here: the preset
// store's sanitiser is the one place that clamps them.
//
// `visit_synth_fields` walks the fields in declaration order with their JSON
// keys; the JSON reader and writers and the sanitiser all go through it, so the
// list of fields exists once.
// Plain data; any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace quiravo::synth {

// Each enumeration's last variant is its fallback: the value of every word that
// is not one of its own (words are case-sensitive).
enum class SynthWaveform : std::uint8_t { Square, Triangle, Sine, Saw };
// The fallback Sine is also the default of sub_waveform, so a misspelt word and a left-out key
// read alike.
enum class SubWaveform : std::uint8_t { Square, Sine };
// The fallback White matches noise_type's default, so "White" with a capital reads the same as a
// missing key.
enum class NoiseType : std::uint8_t { Pink, White };
// The fallback Sine is the default of both LFO shape fields. Its word list has no "saw", which
// enum_from_word maps to RampUp rather than to the fallback.
enum class LfoShape : std::uint8_t { Triangle, RampUp, RampDown, Square, Sh, Random, Sine };
// The variants are not in slope order: Lp24 sits last, which makes it both the fallback and
// filter_type's default, and a type appended after it would move the fallback.
enum class SynthFilterType : std::uint8_t { Lp12, Lp48, Hp12, Hp24, Hp48, Lp24 };
// The fallback Soft is also distortion_style's default.
enum class DistortionStyle : std::uint8_t { Hard, Fold, Crush, Down, Soft };
// Chorus1, being last, is the fallback and modfx_mode's default; the other three have the graph
// classes Chorus2Graph, FlangerGraph and PhaserGraph.
enum class ModFxMode : std::uint8_t { Chorus2, Flanger, Phaser, Chorus1 };

// The JSON words of an enumeration, in declaration order.
template <class E>
struct EnumWords;
// A variant's numeric value is its index in this list: Square, 0, reads and writes "square", and
// Saw, 3, reads and writes "saw". Reordering either the enum or this list changes what stored
// patches mean.
template <>
struct EnumWords<SynthWaveform> {
  static constexpr std::array<std::string_view, 4> words{"square", "triangle", "sine", "saw"};
};
// These words also occur in SynthWaveform's list; each enum is looked up only in its own list, so
// they do not clash.
template <>
struct EnumWords<SubWaveform> {
  static constexpr std::array<std::string_view, 2> words{"square", "sine"};
};
template <>
struct EnumWords<NoiseType> {
  static constexpr std::array<std::string_view, 2> words{"pink", "white"};
};
// RampUp is written as "ramp_up"; "saw" is accepted only on reading, so a patch that used it is
// written back with "ramp_up".
template <>
struct EnumWords<LfoShape> {
  static constexpr std::array<std::string_view, 7> words{"triangle", "ramp_up", "ramp_down", "square",
                                                         "sh",       "random",  "sine"};
};
// The array size must equal the enum's variant count, since enum_word indexes this array by the
// variant's value.
template <>
struct EnumWords<SynthFilterType> {
  static constexpr std::array<std::string_view, 6> words{"lp12", "lp48", "hp12", "hp24", "hp48", "lp24"};
};
template <>
struct EnumWords<DistortionStyle> {
  static constexpr std::array<std::string_view, 5> words{"hard", "fold", "crush", "down", "soft"};
};
// This order also fixes ModFxMode's values 0 to 3.
template <>
struct EnumWords<ModFxMode> {
  static constexpr std::array<std::string_view, 4> words{"chorus2", "flanger", "phaser", "chorus1"};
};

// Only enums with an EnumWords specialisation holding a words member satisfy this. read_enum and
// field_value take their word path through it, so a new enum field needs its specialisation before
// it can be read or written.
template <class E>
concept SynthEnum = std::is_enum_v<E> && requires { EnumWords<E>::words; };

template <SynthEnum E>
constexpr std::string_view enum_word(E value) {
  // The writing direction has no search: the value indexes the list directly, e.g.
  // LfoShape::Square, value 3, gives "square".
  return EnumWords<E>::words[static_cast<std::size_t>(value)];
}

// The variant a word names; any other word gives the fallback (the last
// variant). An LFO shape also reads the older word "saw" as "ramp_up".
template <SynthEnum E>
constexpr E enum_from_word(std::string_view word) {
  // A linear scan with exact comparison; for SynthFilterType, "lp36" finds nothing and falls
  // through to the fallback.
  constexpr auto& words = EnumWords<E>::words;
  for (std::size_t i = 0; i < words.size(); ++i)
    if (words[i] == word) return static_cast<E>(i);
  // Tried only after the scan fails, so it cannot shadow a real word; for other enums "saw" either
  // is a real word (SynthWaveform) or falls to the fallback.
  if constexpr (std::is_same_v<E, LfoShape>) {
    if (word == "saw") return LfoShape::RampUp;
  }
  // The last index, e.g. for DistortionStyle with "tube": 5 - 1 = 4, which is Soft.
  return static_cast<E>(words.size() - 1);
}

// One band of the synth EQ. The words of `type` ("peak", "hpf", "lpf"), `mode`
// ("filter", "shelf") and `channel` ("stereo", "mid", "side") are kept as given;
// the sanitiser replaces other words.
struct SynthEqBand {
  // These defaults are what a band object missing a key, or a positional band array shorter than
  // eight items, reads as. The word is stored as given, so "PEAK" stays "PEAK" until sanitised.
  std::string type = "peak";
  float freq = 1000.0f;
  float gain = 0.0f;
  float q = 1.0f;
  std::string mode = "filter";
  std::string channel = "stereo";
  bool enabled = true;
  bool hidden = false;

  // Compares all eight fields, hidden included, so bands that differ only in visibility are
  // unequal; SynthParams' equality uses this for eq_bands.
  friend bool operator==(const SynthEqBand&, const SynthEqBand&) = default;
};

// The band's fields in declaration order with their JSON keys.
template <class B, class F>
  requires std::is_same_v<std::remove_const_t<B>, SynthEqBand>
void visit_band_fields(B& b, F&& f) {
  // The call order defines the positional band array: ["hpf", 80] sets type and freq and leaves
  // the rest at their defaults.
  f("type", b.type);
  f("freq", b.freq);
  f("gain", b.gain);
  f("q", b.q);
  f("mode", b.mode);
  f("channel", b.channel);
  f("enabled", b.enabled);
  // The eighth call; kSynthEqBandFieldCount must equal the number of calls here.
  f("hidden", b.hidden);
}
// The reader refuses a positional band array with more items than this, so it must match
// visit_band_fields: at 7, a full eight-item band would fail as too long.
inline constexpr std::size_t kSynthEqBandFieldCount = 8;

// The patch format version that the store writes.
inline constexpr std::uint32_t kSynthSchemaVersion = 3;

// Default construction gives the default patch, and the reader starts from it, so each initialiser
// is what a missing key reads as.
struct SynthParams {
  // 0 when the key is absent; the preset reader then sets kSynthSchemaVersion unless the document
  // has chorus_rate, and migrates only versions 2 and below.
  std::uint32_t schema_version = 0;
  bool osc1_enabled = true;
  bool osc2_enabled = true;
  bool filter_enabled = true;
  bool distortion_enabled = false;
  bool chorus_enabled = false;
  bool delay_enabled = false;
  bool reverb_enabled = true;
  bool sub_enabled = true;
  bool noise_enabled = true;
  bool filt_env_enabled = true;
  bool lfo1_enabled = true;
  bool lfo2_enabled = true;
  bool analog_enabled = true;
  bool mod_env1_enabled = true;
  bool mod_env2_enabled = true;
  // Saw equals the fallback, so an unknown word keeps this default; osc2_waveform defaults to
  // Triangle, where an unknown word gives Saw instead.
  SynthWaveform osc1_waveform = SynthWaveform::Saw;
  float osc1_detune = 0.0f;
  float osc1_level = 1.0f;
  float osc1_pulse_width = 0.5f;
  // Signed integer fields take any JSON number, rounded halves away from zero and saturated into
  // 32 bits, e.g. 1.5 reads 2 and -1.5 reads -2.
  std::int32_t osc1_oct = 0;
  std::int32_t osc1_semi = 0;
  SynthWaveform osc2_waveform = SynthWaveform::Triangle;
  std::int32_t osc2_octave = 0;
  float osc2_detune = 25.0f;
  float osc2_level = 0.5f;
  float osc2_pulse_width = 0.5f;
  std::int32_t osc2_oct = 0;
  std::int32_t osc2_semi = 0;
  bool osc2_interval = true;
  bool osc_sync = false;
  SubWaveform sub_waveform = SubWaveform::Sine;
  std::int32_t sub_octave = -1;
  float sub_level = 0.0f;
  NoiseType noise_type = NoiseType::White;
  float noise_level = 0.0f;
  bool noise_keytrack = false;
  std::string noise_sample;
  // The only unsigned 8-bit field: a JSON 300 saturates to 255 and -3 to 0; the default is 1.
  std::uint8_t unison_voices = 1;
  float unison_detune = 0.0f;
  float unison_spread = 1.0f;
  float lfo1_rate = 5.0f;
  LfoShape lfo1_shape = LfoShape::Sine;
  float lfo1_fade = 0.0f;
  std::string lfo1_sync_div;
  float lfo2_rate = 2.5f;
  LfoShape lfo2_shape = LfoShape::Sine;
  float lfo2_fade = 0.0f;
  std::string lfo2_sync_div;
  float lfo1_to_pitch = 0.0f;
  float lfo1_to_cutoff = 0.0f;
  float lfo2_to_pwm = 0.0f;
  float lfo2_to_pan = 0.0f;
  float vel_to_amp = 1.0f;
  float vel_to_cutoff = 0.0f;
  float wheel_to_cutoff = 0.0f;
  float wheel_to_vibrato = 0.0f;
  float press_to_cutoff = 0.0f;
  float press_to_amp = 0.0f;
  float mod_env1_to_pitch = 0.0f;
  float mod_env1_to_cutoff = 0.0f;
  float mod_env1_to_pwm = 0.0f;
  float mod_env2_to_pitch = 0.0f;
  float mod_env2_to_cutoff = 0.0f;
  float mod_env2_to_pwm = 0.0f;
  float lfo1_to_amp = 0.0f;
  float lfo1_to_pan = 0.0f;
  float lfo1_to_osc1_pwm = 0.0f;
  float lfo2_to_osc2_pitch = 0.0f;
  float lfo2_to_osc2_pwm = 0.0f;
  float lfo2_to_osc2_detune = 0.0f;
  float lfo2_to_osc2_level = 0.0f;
  float lfo2_to_sub_level = 0.0f;
  float lfo2_to_noise_level = 0.0f;
  float mod_env2_to_osc2_level = 0.0f;
  float mod_env2_to_sub_level = 0.0f;
  float mod_env2_to_noise_level = 0.0f;
  float wheel_to_lfo1_depth = 0.0f;
  float wheel_to_lfo2_depth = 0.0f;
  float press_to_lfo1_depth = 0.0f;
  float press_to_lfo2_depth = 0.0f;
  float mod_env1_to_lfo1_depth = 0.0f;
  float mod_env1_to_lfo2_depth = 0.0f;
  float wheel_to_dist_drive = 0.0f;
  float wheel_to_chorus_mix = 0.0f;
  float wheel_to_delay_mix = 0.0f;
  float wheel_to_reverb_mix = 0.0f;
  float mod_env1_to_dist_drive = 0.0f;
  float mod_env1_to_chorus_mix = 0.0f;
  float mod_env1_to_delay_mix = 0.0f;
  float mod_env1_to_reverb_mix = 0.0f;
  float press_to_dist_drive = 0.0f;
  float vib_range_semis = 0.5f;
  float lift_to_release = 0.0f;
  float lift_to_cutoff = 0.0f;
  bool glide_enabled = false;
  float glide_time = 0.1f;
  bool glide_legato = true;
  bool glide_retrig = false;
  SynthFilterType filter_type = SynthFilterType::Lp24;
  // The migration uses a copy clamped to 20..20000 when it rescales filter_env_amount; the field
  // itself is left to the sanitiser.
  float filter_cutoff = 632.0f;
  float filter_resonance = 0.5f;
  // From version 3 this is a signed share, in -1..1, of the octaves from the cutoff to the edge of
  // the audible range. Older patches are converted: an old amount of 1 at cutoff 632 becomes
  // log2(2) / log2(20000/632) ≈ 1 / 4.98 ≈ 0.20.
  float filter_env_amount = 0.0f;
  float filter_drive = 0.0f;
  float filter_keytrack = 0.0f;
  float amp_attack = 0.001f;
  float amp_decay = 0.3f;
  float amp_sustain = 0.8f;
  float amp_release = 0.15f;
  bool amp_curve_log = false;
  float filt_attack = 0.001f;
  float filt_decay = 0.3f;
  float filt_sustain = 0.5f;
  float filt_release = 0.15f;
  bool filt_curve_log = false;
  float mod_env1_attack = 0.001f;
  float mod_env1_decay = 0.3f;
  float mod_env1_sustain = 0.5f;
  float mod_env1_release = 0.15f;
  bool mod_env1_curve_log = false;
  float mod_env2_attack = 0.001f;
  float mod_env2_decay = 0.3f;
  float mod_env2_sustain = 0.5f;
  float mod_env2_release = 0.15f;
  bool mod_env2_curve_log = false;
  float reverb_mix = 0.5f;
  float reverb_size = 0.5f;
  float reverb_tone = 0.5f;
  float reverb_trim = 0.0f;
  float delay_time = 0.5f;
  float delay_feedback = 0.45f;
  float delay_mix = 0.5f;
  bool delay_ping_pong = false;
  std::string delay_note;
  float delay_trim = 0.0f;
  float synth_in_trim = 0.0f;
  float distortion_drive = 0.5f;
  float distortion_tone = 0.5f;
  float distortion_mix = 0.5f;
  DistortionStyle distortion_style = DistortionStyle::Soft;
  bool dist_post_fx = false;
  ModFxMode modfx_mode = ModFxMode::Chorus1;
  // Older patches stored "chorus_rate" in Hz instead; the migration divides it by 5 and clamps it
  // to 0..1, so 2 Hz gives 0.4.
  float chorus_speed = 0.5f;
  float chorus_depth = 0.5f;
  float chorus_mix = 0.5f;
  float morph_trim = 0.0f;
  bool eq_enabled = false;
  // Empty by default; the only list field, read by deserialize_synth_eq_bands and written as an
  // array of band objects.
  std::vector<SynthEqBand> eq_bands;
  float eq_trim = 0.0f;
  bool ott_enabled = false;
  float ott_depth = 0.5f;
  float ott_up = 0.5f;
  float ott_lo = 0.0f;
  float ott_mid = 0.0f;
  float ott_hi = 0.0f;
  float ott_xover_lo = 350.0f;
  float ott_xover_hi = 1000.0f;
  float ott_trim = 0.0f;
  bool tape_enabled = false;
  float tape_drive = 0.1f;
  float tape_trim = 0.0f;
  float analog = 0.25f;
  float auto_gain_db = 0.0f;

  // Defaulted member-wise comparison over all 163 fields, so two patches that differ only in
  // schema_version compare unequal.
  friend bool operator==(const SynthParams&, const SynthParams&) = default;
};

// Must equal the number of calls in visit_synth_fields: the reader refuses a positional array
// longer than this, and the writer reserves this many members.
inline constexpr std::size_t kSynthFieldCount = 163;

// Calls f(key, field) for every field of the patch in declaration order.
template <class P, class F>
  requires std::is_same_v<std::remove_const_t<P>, SynthParams>
void visit_synth_fields(P& p, F&& f) {
  // A call's position is also the field's index in a positional array: item 0 is schema_version,
  // item 1 osc1_enabled. Moving a call changes both the written key order and how arrays are read.
  f("schema_version", p.schema_version);
  f("osc1_enabled", p.osc1_enabled);
  f("osc2_enabled", p.osc2_enabled);
  f("filter_enabled", p.filter_enabled);
  f("distortion_enabled", p.distortion_enabled);
  f("chorus_enabled", p.chorus_enabled);
  f("delay_enabled", p.delay_enabled);
  f("reverb_enabled", p.reverb_enabled);
  f("sub_enabled", p.sub_enabled);
  f("noise_enabled", p.noise_enabled);
  f("filt_env_enabled", p.filt_env_enabled);
  f("lfo1_enabled", p.lfo1_enabled);
  f("lfo2_enabled", p.lfo2_enabled);
  f("analog_enabled", p.analog_enabled);
  f("mod_env1_enabled", p.mod_env1_enabled);
  f("mod_env2_enabled", p.mod_env2_enabled);
  f("osc1_waveform", p.osc1_waveform);
  f("osc1_detune", p.osc1_detune);
  f("osc1_level", p.osc1_level);
  f("osc1_pulse_width", p.osc1_pulse_width);
  f("osc1_oct", p.osc1_oct);
  f("osc1_semi", p.osc1_semi);
  f("osc2_waveform", p.osc2_waveform);
  f("osc2_octave", p.osc2_octave);
  f("osc2_detune", p.osc2_detune);
  f("osc2_level", p.osc2_level);
  f("osc2_pulse_width", p.osc2_pulse_width);
  f("osc2_oct", p.osc2_oct);
  f("osc2_semi", p.osc2_semi);
  f("osc2_interval", p.osc2_interval);
  f("osc_sync", p.osc_sync);
  f("sub_waveform", p.sub_waveform);
  f("sub_octave", p.sub_octave);
  f("sub_level", p.sub_level);
  f("noise_type", p.noise_type);
  f("noise_level", p.noise_level);
  f("noise_keytrack", p.noise_keytrack);
  f("noise_sample", p.noise_sample);
  f("unison_voices", p.unison_voices);
  f("unison_detune", p.unison_detune);
  f("unison_spread", p.unison_spread);
  f("lfo1_rate", p.lfo1_rate);
  f("lfo1_shape", p.lfo1_shape);
  f("lfo1_fade", p.lfo1_fade);
  f("lfo1_sync_div", p.lfo1_sync_div);
  f("lfo2_rate", p.lfo2_rate);
  f("lfo2_shape", p.lfo2_shape);
  f("lfo2_fade", p.lfo2_fade);
  f("lfo2_sync_div", p.lfo2_sync_div);
  f("lfo1_to_pitch", p.lfo1_to_pitch);
  f("lfo1_to_cutoff", p.lfo1_to_cutoff);
  f("lfo2_to_pwm", p.lfo2_to_pwm);
  f("lfo2_to_pan", p.lfo2_to_pan);
  f("vel_to_amp", p.vel_to_amp);
  f("vel_to_cutoff", p.vel_to_cutoff);
  f("wheel_to_cutoff", p.wheel_to_cutoff);
  f("wheel_to_vibrato", p.wheel_to_vibrato);
  f("press_to_cutoff", p.press_to_cutoff);
  f("press_to_amp", p.press_to_amp);
  f("mod_env1_to_pitch", p.mod_env1_to_pitch);
  f("mod_env1_to_cutoff", p.mod_env1_to_cutoff);
  f("mod_env1_to_pwm", p.mod_env1_to_pwm);
  f("mod_env2_to_pitch", p.mod_env2_to_pitch);
  f("mod_env2_to_cutoff", p.mod_env2_to_cutoff);
  f("mod_env2_to_pwm", p.mod_env2_to_pwm);
  f("lfo1_to_amp", p.lfo1_to_amp);
  f("lfo1_to_pan", p.lfo1_to_pan);
  f("lfo1_to_osc1_pwm", p.lfo1_to_osc1_pwm);
  f("lfo2_to_osc2_pitch", p.lfo2_to_osc2_pitch);
  f("lfo2_to_osc2_pwm", p.lfo2_to_osc2_pwm);
  f("lfo2_to_osc2_detune", p.lfo2_to_osc2_detune);
  f("lfo2_to_osc2_level", p.lfo2_to_osc2_level);
  f("lfo2_to_sub_level", p.lfo2_to_sub_level);
  f("lfo2_to_noise_level", p.lfo2_to_noise_level);
  f("mod_env2_to_osc2_level", p.mod_env2_to_osc2_level);
  f("mod_env2_to_sub_level", p.mod_env2_to_sub_level);
  f("mod_env2_to_noise_level", p.mod_env2_to_noise_level);
  f("wheel_to_lfo1_depth", p.wheel_to_lfo1_depth);
  f("wheel_to_lfo2_depth", p.wheel_to_lfo2_depth);
  f("press_to_lfo1_depth", p.press_to_lfo1_depth);
  f("press_to_lfo2_depth", p.press_to_lfo2_depth);
  f("mod_env1_to_lfo1_depth", p.mod_env1_to_lfo1_depth);
  f("mod_env1_to_lfo2_depth", p.mod_env1_to_lfo2_depth);
  f("wheel_to_dist_drive", p.wheel_to_dist_drive);
  f("wheel_to_chorus_mix", p.wheel_to_chorus_mix);
  f("wheel_to_delay_mix", p.wheel_to_delay_mix);
  f("wheel_to_reverb_mix", p.wheel_to_reverb_mix);
  f("mod_env1_to_dist_drive", p.mod_env1_to_dist_drive);
  f("mod_env1_to_chorus_mix", p.mod_env1_to_chorus_mix);
  f("mod_env1_to_delay_mix", p.mod_env1_to_delay_mix);
  f("mod_env1_to_reverb_mix", p.mod_env1_to_reverb_mix);
  f("press_to_dist_drive", p.press_to_dist_drive);
  f("vib_range_semis", p.vib_range_semis);
  f("lift_to_release", p.lift_to_release);
  f("lift_to_cutoff", p.lift_to_cutoff);
  f("glide_enabled", p.glide_enabled);
  f("glide_time", p.glide_time);
  f("glide_legato", p.glide_legato);
  f("glide_retrig", p.glide_retrig);
  f("filter_type", p.filter_type);
  f("filter_cutoff", p.filter_cutoff);
  f("filter_resonance", p.filter_resonance);
  f("filter_env_amount", p.filter_env_amount);
  f("filter_drive", p.filter_drive);
  f("filter_keytrack", p.filter_keytrack);
  f("amp_attack", p.amp_attack);
  f("amp_decay", p.amp_decay);
  f("amp_sustain", p.amp_sustain);
  f("amp_release", p.amp_release);
  f("amp_curve_log", p.amp_curve_log);
  f("filt_attack", p.filt_attack);
  f("filt_decay", p.filt_decay);
  f("filt_sustain", p.filt_sustain);
  f("filt_release", p.filt_release);
  f("filt_curve_log", p.filt_curve_log);
  f("mod_env1_attack", p.mod_env1_attack);
  f("mod_env1_decay", p.mod_env1_decay);
  f("mod_env1_sustain", p.mod_env1_sustain);
  f("mod_env1_release", p.mod_env1_release);
  f("mod_env1_curve_log", p.mod_env1_curve_log);
  f("mod_env2_attack", p.mod_env2_attack);
  f("mod_env2_decay", p.mod_env2_decay);
  f("mod_env2_sustain", p.mod_env2_sustain);
  f("mod_env2_release", p.mod_env2_release);
  f("mod_env2_curve_log", p.mod_env2_curve_log);
  f("reverb_mix", p.reverb_mix);
  f("reverb_size", p.reverb_size);
  f("reverb_tone", p.reverb_tone);
  f("reverb_trim", p.reverb_trim);
  f("delay_time", p.delay_time);
  f("delay_feedback", p.delay_feedback);
  f("delay_mix", p.delay_mix);
  f("delay_ping_pong", p.delay_ping_pong);
  f("delay_note", p.delay_note);
  f("delay_trim", p.delay_trim);
  f("synth_in_trim", p.synth_in_trim);
  f("distortion_drive", p.distortion_drive);
  f("distortion_tone", p.distortion_tone);
  f("distortion_mix", p.distortion_mix);
  f("distortion_style", p.distortion_style);
  f("dist_post_fx", p.dist_post_fx);
  f("modfx_mode", p.modfx_mode);
  f("chorus_speed", p.chorus_speed);
  f("chorus_depth", p.chorus_depth);
  f("chorus_mix", p.chorus_mix);
  f("morph_trim", p.morph_trim);
  f("eq_enabled", p.eq_enabled);
  // The one vector field; the reader and writer handle it in their own std::vector<SynthEqBand>
  // branches.
  f("eq_bands", p.eq_bands);
  f("eq_trim", p.eq_trim);
  f("ott_enabled", p.ott_enabled);
  f("ott_depth", p.ott_depth);
  f("ott_up", p.ott_up);
  f("ott_lo", p.ott_lo);
  f("ott_mid", p.ott_mid);
  f("ott_hi", p.ott_hi);
  f("ott_xover_lo", p.ott_xover_lo);
  f("ott_xover_hi", p.ott_xover_hi);
  f("ott_trim", p.ott_trim);
  f("tape_enabled", p.tape_enabled);
  f("tape_drive", p.tape_drive);
  f("tape_trim", p.tape_trim);
  f("analog", p.analog);
  // The 163rd and last call; a field added to SynthParams but not here is never read from or
  // written to JSON.
  f("auto_gain_db", p.auto_gain_db);
}

}  // namespace quiravo::synth
