// The single door through which free play turns its decisions into sound:
// play_notes runs a list of voice actions, records them into the take and
// starts an armed recording with the first notes; stop_all_notes silences
// everything. Command threads; the caller holds the free-play state's lock
// (which guards the take); each action takes the voice manager's write lock
// once.
#pragma once

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "free_chords/take_recorder.h"
#include "voice_manager/playback_core.h"
#include "voice_manager/voice_manager.h"

namespace quiravo::free_chords {

struct StartNotes {
  std::vector<std::uint8_t> notes;
  std::vector<std::uint8_t> velocities;
};
struct StopNotes {
  std::vector<std::uint8_t> notes;
};
struct ChordChangeStop {
  std::vector<std::uint8_t> notes;
};
struct SynthChordChange {};

// One voice change of free play.
using FreeVoiceAction = std::variant<StartNotes, StopNotes, ChordChangeStop, SynthChordChange>;

// The notes of the new chord other chord presses already hold, and whether a
// chord-changing press is still held.
using CommonToneContext = voice_manager::SustainedNotes;

void play_notes(voice_manager::LockedVoiceManager& manager, TakeRecorder& recorder,
                std::vector<FreeVoiceAction> actions, std::optional<CommonToneContext> context = std::nullopt);

// Flushes the free-play MIDI-out notes, then fades every voice within 0.1 s
// and ducks the synth layers. Takes the MIDI-out mutex, then (after releasing
// it) the voice manager's write lock.
void stop_all_notes(voice_manager::LockedVoiceManager& manager);

}  // namespace quiravo::free_chords
