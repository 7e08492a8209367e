// Fret selection: on which fret layer a note of a fretted instrument is played
// and which of that layer's notes stands for it.
//
// A chord announced by the page is placed once (place_chord: a bass layer, one
// neighbouring layer for the other notes, a position per note) and stored as
// the tone's chord positions. At note start select_fret_position answers from
// those positions, from the layers the chord uses, from the melody memory (the
// last two fret layers melody notes used) or from the layer nearest in pitch.
//
// Candidate lists are built afresh per call from the store's fret layers; all
// functions here are pure except select_fret_position, which reads and updates
// the melody memory under the fret chord cache's mutex. Any thread; lookups call
// in with the store's read lock held (store lock, then the cache mutex).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "catalogue/tone_id.h"
#include "sample_store/fret_layer.h"

namespace quiravo::sample_store {

class FretChordCache;

// The notes a fret layer holds a sample for in any dynamic layer, once each,
// ascending (round robins add none), and the layer's folder number.
struct CandidateList {
  std::uint16_t folder_number = 0;
  std::vector<std::uint8_t> notes;
};

using ChordPositions = std::map<std::uint8_t, FretPosition>;  // played note -> place

// One list per fret layer, in list order.
std::vector<CandidateList> candidate_lists(const std::vector<FretLayer>& fret_layers);

// The list's candidate nearest to `note`, ties to the lower; none when empty.
std::optional<std::uint8_t> closest_candidate(const std::vector<std::uint8_t>& notes, int note);

// The first list whose closest candidate lies within 3 semitones; else the
// overall closest (ties to the earlier list); none when every list is empty.
std::optional<FretPosition> pick_closest_candidate(std::span<const CandidateList> lists, std::uint8_t note);

// Where the chord's notes sit, keyed by played note (capo added back, at most
// 255); notes and bass are placed relative to the capo. Empty when no fret
// layer has a candidate.
ChordPositions place_chord(std::span<const CandidateList> lists, std::uint8_t bass, std::span<const std::uint8_t> notes,
                           std::uint8_t capo);

// The melody-group choice over the memory `memory` (oldest first, at most two
// entries), which it updates. Entries that are no longer indexes of `lists`
// (the tone was reloaded with fewer fret layers), and the neighbours of such a
// last entry, are skipped. `chord_layers`: the distinct layers of the tone's
// chord positions, ascending.
std::optional<FretPosition> choose_melody_position(std::span<const CandidateList> lists,
                                                   std::vector<std::uint64_t>& memory,
                                                   std::span<const std::uint64_t> chord_layers, std::uint8_t note,
                                                   bool other_voice_sounding);

// The position of a starting note (chord position, chord layers, melody memory
// or closest candidate); none when no fret layer has a candidate.
std::optional<FretPosition> select_fret_position(FretChordCache& cache, const catalogue::ToneId& tone,
                                                 const ChordPositions* chord, const std::vector<FretLayer>& fret_layers,
                                                 std::uint8_t note, bool other_voice_sounding, bool melody_group);

// The fixed position that plain fret lookups read: the note's chord position;
// else, when the chord holds other notes, the nearest candidate on the chord's
// fret layers (ties to the lower layer, then the lower note), none when they
// have none; else the closest candidate. Never touches the melody memory.
std::optional<FretPosition> plain_fret_position(const ChordPositions* chord, const std::vector<FretLayer>& fret_layers,
                                                std::uint8_t note);

}  // namespace quiravo::sample_store
