// Note start: turns (instrument, note, velocity, group) into a voice of the
// voice list, or a change of voices that already play the note. Command
// threads, with the voice manager's write lock held for the whole call; it
// allocates and frees (retired voices, tail copies, output rings), which is why
// the block render never has to.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "voice_manager/voice_manager.h"

namespace quiravo::voice_manager {

// Starts one note. Groups: 0 chords, 1 melody, 2 bass layer, 4 notes the
// looper replays (stored as 4, played on stream 0). Failures are logged and
// leave no voice; nothing is returned.
void note_on_internal(VoiceManager& vm, ToneId tone, std::uint8_t note, std::uint8_t velocity, std::uint8_t group);

// Starts the waiting notes (see `VoiceManager::waiting_notes`) that the current
// instrument can play now, with the current instrument; the others keep
// waiting. Notes struck more than 10 s ago are dropped.
void start_waiting_notes(VoiceManager& vm);
void start_waiting_notes(LockedVoiceManager& manager);

// A released note no longer waits.
void forget_waiting_note(VoiceManager& vm, std::uint8_t note, std::uint8_t group);

// "C4", "Cs4", "C-1": the name a note carries in the engine's logs.
std::string note_display(std::uint8_t note);

// A sample's name without its audio extension.
std::string sample_display_name(std::string_view name);

// Output frames from a sampled voice's position to its signal's next sign
// change (at least 1, at most 2 ms), so a retriggered voice ends without a click.
float zero_crossing_fade(const Voice& v, float sample_rate);

// The cents a sample of `tune_cents` is corrected by for `note`: the part of
// its tuning beyond the correction limit, the tuning system and the master tune.
float playback_cents(const VoiceManager& vm, std::int32_t tune_cents, std::uint8_t note);

// The voice's output ring copied oldest first, faded in over 5 ms and out over
// 50 ms, ready for a release tail.
std::vector<float> shaped_tail_copy(const TailRing& ring, float sample_rate);

}  // namespace quiravo::voice_manager
