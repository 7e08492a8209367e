// Nearest-note searches over the store's note-keyed maps. Where two notes lie
// equally near, the lower one wins; lookups whose tie is free use the same
// rule so that a press always plays the same sample. Pure; the caller holds
// whatever lock guards the map.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <map>

namespace quiravo::sample_store {

inline int note_distance(int a, int b) { return std::abs(a - b); }

// The entry of a map keyed by note nearest to `target` (which may lie outside
// 0..255), ties to the lower note; end() for an empty map.
template <class Map>
typename Map::const_iterator nearest_note_entry(const Map& map, int target) {
  if (map.empty()) return map.end();
  if (target < 0) return map.begin();
  if (target > 255) return std::prev(map.end());
  auto above = map.lower_bound(static_cast<typename Map::key_type>(target));
  if (above == map.end()) return std::prev(above);
  if (above == map.begin()) return above;
  auto below = std::prev(above);
  return note_distance(target, below->first) <= note_distance(target, above->first) ? below : above;
}

// The value of the nearest entry, or nullptr for an empty map.
template <class Map>
const typename Map::mapped_type* nearest_note_value(const Map& map, int target) {
  const auto it = nearest_note_entry(map, target);
  return it == map.end() ? nullptr : &it->second;
}

}  // namespace quiravo::sample_store
