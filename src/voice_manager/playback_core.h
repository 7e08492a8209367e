// The voice engine's half of the playback core: a batch of note starts under
// one hold of the write lock (with the chord's common detune and the common
// tones that keep ringing across a chord change), note stops and the synth
// layers' chord-change duck. Free play's play_notes (src/free_chords) records
// the take and calls these.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "voice_manager/voice_manager.h"

namespace quiravo::voice_manager {

// The notes of the new chord that the old one holds too, and whether another
// chord-changing press is still held (legato).
struct SustainedNotes {
  std::vector<std::uint8_t> notes;
  bool legato = false;
};

// Starts the (note, velocity) pairs, as many as the shorter list holds, on the
// current instrument in group 0. Command threads, write lock held.
void start_batch(VoiceManager& vm, std::span<const std::uint8_t> notes, std::span<const std::uint8_t> velocities,
                 const SustainedNotes& sustained);

// Whether a sounding voice of `note` keeps ringing instead of the note starting again.
bool adopt_common_tone(const VoiceManager& vm, const ToneId& tone, std::uint8_t note, bool legato);

// Releases each note in group 0 with its release sounds. Takes the write lock.
void stop_notes(LockedVoiceManager& manager, std::span<const std::uint8_t> notes, bool chord_change);

// Ducks every active synth effects chain by 3 dB for its duck length. Takes the write lock.
void apply_synth_chord_change(LockedVoiceManager& manager);
void apply_synth_chord_change(VoiceManager& vm);

// A sample whose loudness keeps growing after its onset: its first 50 ms
// windows from the onset stay below half of its peak. Any thread.
bool envelope_swells(const file_access::LoadedSample& sample);

// The tone a split ensemble plays `note` with (the lower half's high notes
// belong to the upper half and the other way round).
ToneId substitute_by_range(ToneId tone, std::uint8_t note);

}  // namespace quiravo::voice_manager
