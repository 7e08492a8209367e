// The chord table of free play: a chord token (key, chord slot, form, range)
// to its voicing, up to three notes on each of the bass, low, mid and high
// pads with the spelling of every note. The table is read-only data built
// into the program (scrambled so the voicings never lie in the clear), shared
// by every thread without a lock; nothing is cached.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ipc/arg_types.h"

namespace quiravo::free_chords {

using ipc::ChordToken;

struct ChordVoicing {
  std::vector<std::uint8_t> bass;
  std::vector<std::uint8_t> low;
  std::vector<std::uint8_t> mid;
  std::vector<std::uint8_t> high;
  std::vector<std::uint8_t> spelling;  // one code per note: bass, low, mid, high
};

// None when the token names no chord. With `high` the voicing moves up for a
// high-register instrument (folding notes above 108 back into 97..108).
std::optional<ChordVoicing> lookup_chord_voicing(const ChordToken& token, bool high);

// A high-register instrument plays ranges 0, 1 and 3 two octaves up, range 2
// one octave up with its lowest upper note (low, mid, high pads) a second
// octave up; notes above 108 fold into 97..108. Spellings stay.
void raise_for_high_register(ChordVoicing& voicing, std::uint8_t range);

// The pads' notes joined: bass, low, mid, high.
std::vector<std::uint8_t> voicing_notes(const ChordVoicing& voicing);

// The note under its spelling, such as "C#4" or "Cb4" (MIDI 60 = C4).
std::string spell_note(std::uint8_t note, std::uint8_t code);

// The spelled notes of each pad (bass, low, mid, high); none when the token
// names no chord.
std::optional<std::array<std::vector<std::string>, 4>> chord_view(const ChordToken& token, bool high);

}  // namespace quiravo::free_chords
