/*
 * Maps gain words to slots, reads a slot's dB value from an instrument record, and writes per-tone
 * linear factors, brightness and the stream-1 reverb into the VoiceManager. The two tone setters
 * take the write lock themselves through LockedVoiceManager; apply_stream1_reverb expects a
 * VoiceManager that is already locked.
 */
#include "voice_manager/instrument_levels.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace quiravo::voice_manager {

namespace {

using catalogue::PlayerValue;

// Each entry is a word, a record key, a factor index and a record value. No entry has index 2 or
// Gain2.
constexpr std::array<GainSlot, 6> kGainSlots = {{
    {"main", "gain", 0, PlayerValue::Gain},
    {"dyn1", "gain1", 1, PlayerValue::Gain1},
    {"dyn3", "gain3", 3, PlayerValue::Gain3},
    {"dyn4", "gain4", 4, PlayerValue::Gain4},
    {"release", "releaseGain", 5, PlayerValue::ReleaseGain},
    {"mute", "muteGain", 6, PlayerValue::MuteGain},
}};

// NaN and infinities become 0, so the clamps after it turn them into 0 dB.
float finite_or_zero(float value) { return std::isfinite(value) ? value : 0.0f; }

}  // namespace

std::optional<GainSlot> gain_slot(std::string_view word) {
  for (const GainSlot& slot : kGainSlots) {
    if (slot.word == word) return slot;
  }
  return std::nullopt;
}

// Layer gains the record leaves unset read as 0 dB, and Reverb falls through to 0.
float record_slot_db(const catalogue::InstrumentRecord& record, const GainSlot& slot) {
  switch (slot.record_value) {
    case PlayerValue::Gain: return record.gain;
    case PlayerValue::Gain1: return record.gain1.value_or(0.0f);
    case PlayerValue::Gain2: return record.gain2.value_or(0.0f);
    case PlayerValue::Gain3: return record.gain3.value_or(0.0f);
    case PlayerValue::Gain4: return record.gain4.value_or(0.0f);
    case PlayerValue::ReleaseGain: return record.release_gain;
    case PlayerValue::MuteGain: return record.mute_gain;
    case PlayerValue::Reverb: break;  // no slot's
  }
  return 0.0f;
}

float clamp_gain_db(float db) { return std::clamp(finite_or_zero(db), -36.0f, 36.0f); }

// Index 0 is main, and 1 to layers.size() select layers[index - 1]. Past the layers, 5 is release
// and any other index is mute: with four layers, 3 gives layers[2] and 6 gives mute.
float& tone_gain_factor(ToneGains& gains, std::size_t index) {
  if (index == 0) return gains.main;
  if (index <= gains.layers.size()) return gains.layers[index - 1];
  return index == 5 ? gains.release : gains.mute;
}

void set_tone_gain_factor(LockedVoiceManager& manager, const ToneId& tone, std::size_t index, float factor) {
  auto vm = manager.write();
  // operator[] creates default gains for a tone not seen before.
  tone_gain_factor(vm->tone_gains[tone], index) = factor;
}

void set_tone_brightness(LockedVoiceManager& manager, const ToneId& tone, float db) {
  const float limited = std::clamp(finite_or_zero(db), -18.0f, 18.0f);
  manager.write()->tone_brightness[tone] = limited;
}

void apply_stream1_reverb(VoiceManager& vm, float decay_secs, float damping, float wet, bool clear_on_change) {
  const float damp = std::clamp(finite_or_zero(damping), 0.0f, 1.0f);
  const ReverbApplied& applied = vm.stream1_reverb_applied;
  // The reverb is rebuilt only when its decay or damping differ from the last values applied. The
  // decay is compared as passed in, the damping after clamping.
  if (!applied.applied || applied.decay != decay_secs || applied.damping != damp) {
    // NaN becomes 0.05 s, and any shorter decay is raised to 0.05 s.
    const float t60 = std::isnan(decay_secs) ? 0.05f : std::max(decay_secs, 0.05f);
    synth::freeverb_set_decay(vm.stream1_reverb, t60);
    synth::freeverb_set_damping(vm.stream1_reverb, damp);
    if (clear_on_change) synth::freeverb_clear(vm.stream1_reverb);
    vm.stream1_reverb_applied = ReverbApplied{true, decay_secs, damp};
    vm.rate_state_as_built = false;
  }
  // The on flag and the clamped wet level are written on every call, even when nothing was
  // rebuilt.
  vm.stream1_reverb_on = 1;
  vm.stream1_reverb_wet = std::clamp(finite_or_zero(wet), 0.0f, 1.0f);
}

}  // namespace quiravo::voice_manager
