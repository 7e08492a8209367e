// Articulation sounds that belong to no note (slap mutes, muted strings, the
// pedal-down noise) and the release of held loops. Command threads, with the
// voice manager's write lock held by the caller (read lock for
// current_tone_has_pedal_down).
#pragma once

#include <cstdint>
#include <span>

#include "file_access/loaded_sample.h"
#include "voice_manager/voice_manager.h"

namespace quiravo::voice_manager {

// Starts `sample` as a one-shot voice (note 1, group 0) at the instrument's
// main and mute gains times velocity/127 and `gain`; dropped without a free slot.
void play_articulation_sample(VoiceManager& vm, const ToneId& tone, const file_access::SharedSample& sample,
                              std::uint8_t velocity, float gain);

// The slap mute at the softest velocity of the last 2 s (90 without one).
void play_slap_mute(VoiceManager& vm, const ToneId& tone);
void play_muted_string(VoiceManager& vm, const ToneId& tone, std::uint8_t string_number, std::uint8_t velocity);
// The current instrument's next pedal-down sample at -20 dB.
void play_pedal_down(VoiceManager& vm);
// Held looping voices of the notes stop wrapping and play their samples out.
void release_note_loops(VoiceManager& vm, std::span<const std::uint8_t> notes, std::uint8_t group);
bool current_tone_has_pedal_down(const VoiceManager& vm);

}  // namespace quiravo::voice_manager
