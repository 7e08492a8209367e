/*
 * Repairs a SynthParams in place. First every non-finite float becomes 0 and modulation route
 * amounts are held to -1..1. Then each section clamps its numbers, snaps stepped values to allowed
 * ones, empties unknown division words, resets unknown EQ words to defaults and cuts the band list
 * to kMaxSynthEqBands. sanitize_synth_params runs these steps in a fixed order and finally sets
 * analog_enabled on every patch.
 */
#include "synth/synth_sanitize.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace quiravo::synth {
namespace {

// These are the only sync words kept; anything else is cleared to an empty string.
constexpr std::array<std::string_view, 22> kSyncDivisions = {
    "4bar", "4barT", "2bar.", "2bar", "2barT", "1bar.", "1bar", "1barT", "1/2.", "1/2",  "1/2T",
    "1/4.", "1/4",   "1/4T",  "1/8.", "1/8",   "1/8T",  "1/16.", "1/16", "1/16T", "1/32.", "1/32"};
constexpr std::array<std::string_view, 4> kDelayNotes = {"4", "8", "16", "8d"};
// The allowed osc2 intervals, to which nearest_interval snaps any other value.
constexpr std::array<std::int32_t, 4> kOsc2Intervals = {0, 7, 19, 24};

template <std::size_t N>
void keep_word_or_clear(std::string& word, const std::array<std::string_view, N>& allowed) {
  // The match is exact and case-sensitive, so "1/4t" is cleared.
  if (std::find(allowed.begin(), allowed.end(), word) == allowed.end()) word.clear();
}

void clamp(float& value, float lo, float hi) { value = std::clamp(value, lo, hi); }

// The nearest allowed interval; of two at the same distance the smaller.
std::int32_t nearest_interval(std::int32_t value) {
  std::int32_t best = kOsc2Intervals[0];
  for (std::int32_t candidate : kOsc2Intervals) {
    // Distances are taken in 64 bits so that a value near the int32 limits cannot overflow; the
    // strict less-than keeps the earlier candidate on a tie, so 13, which is 6 from both 7 and 19,
    // becomes 7.
    const auto distance = std::llabs(std::int64_t{value} - candidate);
    if (distance < std::llabs(std::int64_t{value} - best)) best = candidate;
  }
  return best;
}

float finite_or(float value, float fallback) { return std::isfinite(value) ? value : fallback; }

void sanitize_band(SynthEqBand& band) {
  if (band.type != "hpf" && band.type != "lpf") band.type = "peak";
  if (band.mode != "shelf") band.mode = "filter";
  if (band.channel != "mid" && band.channel != "side") band.channel = "stereo";
  // zero_non_finite_floats does not touch band floats, so non-finite values are replaced here with
  // neutral defaults before clamping.
  band.freq = std::clamp(finite_or(band.freq, 1000.0f), 10.0f, 24000.0f);
  band.gain = std::clamp(finite_or(band.gain, 0.0f), -30.0f, 30.0f);
  band.q = std::clamp(finite_or(band.q, 1.0f), 0.05f, 20.0f);
}

// The modulation routes (the keys that read source "_to_" destination) are
// amounts of -1..1.
void clamp_routes(SynthParams& p) {
  visit_synth_fields(p, [](std::string_view key, auto& field) {
    // Only float fields are considered; fields of other types pass through the visitor untouched.
    if constexpr (std::is_same_v<std::remove_reference_t<decltype(field)>, float>) {
      // Fields are chosen by key text, so any float whose key contains "_to_" is clamped, and 3.5
      // becomes 1.
      if (key.find("_to_") != std::string_view::npos) clamp(field, -1.0f, 1.0f);
    }
  });
}

void sanitize_oscillators(SynthParams& p) {
  clamp(p.osc1_detune, -100.0f, 100.0f);
  clamp(p.osc2_detune, 0.0f, 50.0f);
  for (float* level : {&p.osc1_level, &p.osc2_level}) clamp(*level, 0.0f, 1.0f);
  for (float* width : {&p.osc1_pulse_width, &p.osc2_pulse_width}) clamp(*width, 0.05f, 0.95f);
  for (std::int32_t* oct : {&p.osc1_oct, &p.osc2_oct}) *oct = std::clamp(*oct, -2, 2);
  for (std::int32_t* semi : {&p.osc1_semi, &p.osc2_semi}) *semi = std::clamp(*semi, -12, 12);
  // Snapped to 0, 7, 19 or 24: 10 becomes 7 and 22 becomes 24.
  p.osc2_octave = nearest_interval(p.osc2_octave);
  // Only -1 or -2 survive: 0 and above become -1, and -3 and below become -2.
  p.sub_octave = p.sub_octave >= -1 ? -1 : -2;
  for (float* level : {&p.sub_level, &p.noise_level, &p.unison_spread}) clamp(*level, 0.0f, 1.0f);
  clamp(p.unison_detune, 0.0f, 50.0f);
  // A count of 0 voices becomes 1.
  p.unison_voices = std::clamp<std::uint8_t>(p.unison_voices, 1, 8);
}

void sanitize_modulation(SynthParams& p) {
  for (float* rate : {&p.lfo1_rate, &p.lfo2_rate}) clamp(*rate, 0.02f, 20.0f);
  for (float* fade : {&p.lfo1_fade, &p.lfo2_fade}) clamp(*fade, 0.0f, 5.0f);
  // A rejected division is left as an empty word, not replaced by a default.
  keep_word_or_clear(p.lfo1_sync_div, kSyncDivisions);
  keep_word_or_clear(p.lfo2_sync_div, kSyncDivisions);
  clamp(p.vib_range_semis, 0.0f, 12.0f);
  clamp(p.glide_time, 0.0f, 5.0f);
}

void sanitize_filter_and_envelopes(SynthParams& p) {
  clamp(p.filter_cutoff, 20.0f, 20000.0f);
  for (float* v : {&p.filter_resonance, &p.filter_drive, &p.filter_keytrack}) clamp(*v, 0.0f, 1.0f);
  clamp(p.filter_env_amount, -1.0f, 1.0f);
  // The lower bound keeps every stage time at 0.001 or more, never zero.
  for (float* time : {&p.amp_attack, &p.amp_decay, &p.amp_release, &p.filt_attack, &p.filt_decay, &p.filt_release,
                      &p.mod_env1_attack, &p.mod_env1_decay, &p.mod_env1_release, &p.mod_env2_attack,
                      &p.mod_env2_decay, &p.mod_env2_release})
    clamp(*time, 0.001f, 5.0f);
  for (float* level : {&p.amp_sustain, &p.filt_sustain, &p.mod_env1_sustain, &p.mod_env2_sustain})
    clamp(*level, 0.0f, 1.0f);
}

void sanitize_effects(SynthParams& p) {
  for (float* v : {&p.reverb_mix, &p.reverb_size, &p.reverb_tone, &p.delay_time, &p.delay_mix, &p.distortion_drive,
                   &p.distortion_tone, &p.distortion_mix, &p.chorus_speed, &p.chorus_depth, &p.chorus_mix,
                   &p.ott_depth, &p.ott_up, &p.tape_drive, &p.analog})
    clamp(*v, 0.0f, 1.0f);
  // Feedback stops at 0.9, below 1.
  clamp(p.delay_feedback, 0.0f, 0.9f);
  keep_word_or_clear(p.delay_note, kDelayNotes);
  for (float* band_gain : {&p.ott_lo, &p.ott_mid, &p.ott_hi}) clamp(*band_gain, -24.0f, 24.0f);
  clamp(p.ott_xover_lo, 100.0f, 2000.0f);
  clamp(p.ott_xover_hi, 500.0f, 10000.0f);
  // In double, so that 1500 Hz gives exactly 1800 Hz (1.2f is slightly above 1.2).
  p.ott_xover_hi = std::max(p.ott_xover_hi, static_cast<float>(1.2 * p.ott_xover_lo));
  for (float* trim : {&p.synth_in_trim, &p.delay_trim, &p.reverb_trim, &p.morph_trim, &p.eq_trim, &p.ott_trim,
                      &p.tape_trim, &p.auto_gain_db})
    clamp(*trim, -12.0f, 12.0f);
  // Bands beyond kMaxSynthEqBands are dropped from the end before the rest are repaired.
  if (p.eq_bands.size() > kMaxSynthEqBands) p.eq_bands.resize(kMaxSynthEqBands);
  for (SynthEqBand& band : p.eq_bands) sanitize_band(band);
}

}  // namespace

void zero_non_finite_floats(SynthParams& params) {
  visit_synth_fields(params, [](std::string_view, auto& field) {
    if constexpr (std::is_same_v<std::remove_reference_t<decltype(field)>, float>) {
      if (!std::isfinite(field)) field = 0.0f;
    }
  });
}

void sanitize_synth_params(SynthParams& params) {
  // This runs first because std::clamp returns a NaN unchanged, so the later clamps alone would
  // leave it in place.
  zero_non_finite_floats(params);
  clamp_routes(params);
  sanitize_oscillators(params);
  sanitize_modulation(params);
  sanitize_filter_and_envelopes(params);
  sanitize_effects(params);
  // Set on every patch, whatever was read.
  params.analog_enabled = true;
}

}  // namespace quiravo::synth
