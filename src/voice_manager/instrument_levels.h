// The live per-instrument levels the instrument editor changes while it plays:
// the gain factors by slot, the brightness, and the melody stream's reverb.
// A gain factor is relative to the record's level of its slot, which the
// registry holds for the player from then on (hold_for_player): the trim does
// not change the record, and nothing moves that level under it. Command
// threads; the functions taking a LockedVoiceManager take its write lock
// themselves, the others expect it held.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "catalogue/instrument_registry.h"
#include "voice_manager/voice_manager.h"

namespace quiravo::voice_manager {

// One gain slot of the editor: its word, the instrument.json behaviour key it
// stores under, its index among a tone's factors (0 main, 1..4 the dynamic
// layers, 5 release, 6 mute), and the record's value its factor is relative to.
struct GainSlot {
  std::string_view word;
  std::string_view behavior_key;
  std::size_t index = 0;
  catalogue::PlayerValue record_value = catalogue::PlayerValue::Gain;
};

// The slot of a word, compared exactly; none for any other word (the second
// dynamic layer has no slot).
std::optional<GainSlot> gain_slot(std::string_view word);

// The record's own level of the slot in dB (an absent layer gain counts 0).
float record_slot_db(const catalogue::InstrumentRecord& record, const GainSlot& slot);

// A level as the gain factors count it: not finite counts 0, else -36..36 dB.
float clamp_gain_db(float db);

// The factor `index` of the tone's entry, created with every factor at 1.
float& tone_gain_factor(ToneGains& gains, std::size_t index);
void set_tone_gain_factor(LockedVoiceManager& manager, const ToneId& tone, std::size_t index, float factor);

// The tone's brightness in dB, limited to -18..18.
void set_tone_brightness(LockedVoiceManager& manager, const ToneId& tone, float db);

// Configures the melody stream's reverb and switches it on at `wet`, limited to
// 0..1 (a larger wet would feed the stream an unbounded level). The combs are
// only re-tuned when the decay or damping differ from the last applied;
// `clear_on_change` then also empties the reverb's lines. Lock held.
void apply_stream1_reverb(VoiceManager& vm, float decay_secs, float damping, float wet, bool clear_on_change);

}  // namespace quiravo::voice_manager
