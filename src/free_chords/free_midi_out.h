// The free-play MIDI output: the notes free play holds on the MIDI out, the
// channel they go on and the sink that sends them. One per process behind a
// mutex, created on first use. Any thread, under the mutex.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <set>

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

// Sends a note-off for every held note, lowest first, and empties the table;
// without a sink the notes are forgotten. Caller holds the mutex.
void flush_midi_out_notes(FreeMidiOut& out);

}  // namespace quiravo::free_chords
