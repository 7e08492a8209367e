// The free-play MIDI output: the notes free play holds on the MIDI out, the
// channel they go on and the sink that sends them. One per process behind a
// mutex, created on first use. Any thread, under the mutex (lock order: the
// free-play state's lock first, never the other way round).
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <span>
#include <vector>

#include "free_chords/playback.h"

namespace quiravo::free_chords {

struct FreeMidiOut {
  // Takes one packed short message: status + note * 256 + velocity * 65536.
  std::function<void(std::uint32_t)> sink;
  std::set<std::uint8_t> held;
  std::uint8_t channel = 0;  // 0..15
};

struct LockedFreeMidiOut {
  std::mutex mutex;
  FreeMidiOut state;
};

// The process-wide state, created on first use.
LockedFreeMidiOut& free_midi_out();

// status | note << 8 | velocity << 16.
constexpr std::uint32_t pack_short_message(std::uint8_t status, std::uint8_t note, std::uint8_t velocity) {
  return std::uint32_t{status} | (std::uint32_t{note} << 8) | (std::uint32_t{velocity} << 16);
}

// Sends a note-off for every held note, lowest first, and empties the table;
// without a sink the notes are forgotten. Caller holds the mutex.
void flush_midi_out_notes(FreeMidiOut& out);

// Ends `note` when it is held and a sink is installed. Caller holds the mutex.
void midi_out_note_off(FreeMidiOut& out, std::uint8_t note);

// Mirrors free play's voice actions as note-ons and note-offs. A start of a
// note in `kept_notes` that is held already sends nothing (the note rings on);
// any other start ends a held note first. Without a sink nothing happens.
// Caller holds the mutex.
void mirror_voice_actions(FreeMidiOut& out, std::span<const FreeVoiceAction> actions,
                          std::span<const std::uint8_t> kept_notes);

// The channel the page's setting selects: 1..16 are channels 0..15, anything
// else channel 0.
std::uint8_t midi_out_channel_for(std::uint8_t setting);

// Switches the channel, ending every held note on the old one first; the same
// channel changes nothing. Takes the mutex.
void set_midi_out_channel(LockedFreeMidiOut& out, std::uint8_t setting);

// Start-up: ends the held notes through the sink installed before, then
// installs `sink`. Takes the mutex.
void install_midi_out_sink(LockedFreeMidiOut& out, std::function<void(std::uint32_t)> sink);

}  // namespace quiravo::free_chords
