// A finished take as a Standard MIDI File of format 0: one track at 128 ticks
// per quarter and 120 quarters a minute, with the tempo, 4/4, the key the page
// shows and program 0, then one channel-1 event per note event (never running
// status) and the end of track at the take's length. Pure functions; any
// thread.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "free_chords/take_recorder.h"

namespace quiravo::free_chords {

// Appends `value` as a variable-length quantity: 7-bit groups, most
// significant first, every group but the last with bit 0x80 set.
void write_vlq(std::uint32_t value, std::vector<std::uint8_t>& out);

// Ticks of a time in milliseconds: nearest(ms / 500 × 128), halves away from
// zero.
std::int64_t take_ticks(double time_ms);

struct KeySignature {
  std::int8_t sharps = 0;  // negative: flats
  std::uint8_t minor = 0;
  friend bool operator==(const KeySignature&, const KeySignature&) = default;
};

// The key signature of a key text as the page shows it: a note name, an
// optional sharp or flat sign (♯ ♭ # b) and an optional trailing "m" for
// minor. A name outside the tables gives no sharps or flats.
KeySignature key_signature_for(std::string_view key);

// Whether the take holds a start with a velocity above 0 (anything worth a file).
bool take_has_sounding_start(std::span<const TakeEvent> take);

// The whole file: header chunk and track chunk. A note still sounding at the
// end of the take is stopped at `take_length_ms`, just before the end of track.
std::vector<std::uint8_t> take_midi_file(std::span<const TakeEvent> take, double take_length_ms,
                                         std::string_view key);

}  // namespace quiravo::free_chords
