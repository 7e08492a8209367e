// The store's shapes for fretted instruments: the fret layers (one per
// numbered subfolder), a place on them, and the six articulation sets that the
// round-robin lookups play in turn. Held in the SampleStore under its lock.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "file_access/loaded_sample.h"

namespace quiravo::sample_store {

// Samples played in turn, in the order of their files' stems.
using RoundRobinList = std::vector<file_access::SharedSample>;
// One round-robin list per dynamic layer 0..3.
using LayeredLists = std::array<RoundRobinList, 4>;

// Per dynamic layer 0..3: note -> sample.
using FretLayerMaps = std::array<std::map<std::uint8_t, file_access::SharedSample>, 4>;

struct FretLayer {
  FretLayerMaps layers;
  std::uint16_t folder_number = 0;
  std::map<std::pair<std::uint8_t, std::uint8_t>, RoundRobinList> round_robins;  // (note, layer)
};

// A note on one fret layer: an index into the tone's fret layers and a note of its samples.
struct FretPosition {
  std::uint64_t fret_layer = 0;
  std::uint8_t note = 0;
  friend bool operator==(const FretPosition&, const FretPosition&) = default;
};

// Fret-layer folder number (0: the instrument folder) -> string number 1..6 -> list.
using MutedStringSet = std::map<std::uint16_t, std::map<std::uint8_t, RoundRobinList>>;
// Note -> list (palm mutes, harmonics).
using NoteRoundRobins = std::map<std::uint8_t, RoundRobinList>;
// Note -> layered lists (ghost and staccato notes).
using NoteLayeredLists = std::map<std::uint8_t, LayeredLists>;

}  // namespace quiravo::sample_store
