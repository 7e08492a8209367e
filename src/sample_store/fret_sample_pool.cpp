/*
 * Gathers the decoded samples a fret layer offers for a note and a dynamic layer: the note's own
 * entries first, then those of the note below and the note above, across the candidate dynamic
 * layers. candidate_layers maps the requested layer to the layers searched. add_once keeps null
 * and repeated samples out, so the pool's order is also its order of preference.
 */
#include "sample_store/fret_sample_pool.h"

#include <algorithm>
#include <span>

namespace quiravo::sample_store {
namespace {

// Layers 1 and 2 search each other, so a missing middle dynamic falls back to its partner, while 0
// and 3 search only themselves. For layer 2 the search still visits 1 before 2.
std::span<const std::uint8_t> candidate_layers(std::uint8_t layer) {
  static constexpr std::uint8_t kFirst[] = {0};
  static constexpr std::uint8_t kMiddle[] = {1, 2};
  static constexpr std::uint8_t kLast[] = {3};
  switch (layer) {
    case 0: return kFirst;
    case 1:
    case 2: return kMiddle;
    case 3: return kLast;
    default: return {};
  }
}

void add_once(std::vector<file_access::SharedSample>& pool, const file_access::SharedSample& sample) {
  if (!sample) return;
  // A sample counts as held when it is the same pointer or carries the same name, so two decodes
  // of one file enter once. held is never null because null samples return above.
  const bool named_already = std::any_of(pool.begin(), pool.end(), [&](const file_access::SharedSample& held) {
    return held == sample || held->name == sample->name;
  });
  if (!named_already) pool.push_back(sample);
}

}  // namespace

std::vector<file_access::SharedSample> fret_sample_pool(const FretLayer& fret_layer, std::uint8_t note, std::uint8_t layer) {
  std::vector<file_access::SharedSample> pool;
  // The note, then its neighbours where they exist.
  for (const int neighbour : {int{note}, note - 1, note + 1}) {
    if (neighbour < 0 || neighbour > 255) continue;
    const auto n = static_cast<std::uint8_t>(neighbour);
    for (const std::uint8_t l : candidate_layers(layer)) {
      const auto& singles = fret_layer.layers[l];
      if (const auto it = singles.find(n); it != singles.end()) add_once(pool, it->second);
      if (const auto it = fret_layer.round_robins.find({n, l}); it != fret_layer.round_robins.end())
        for (const auto& sample : it->second) add_once(pool, sample);
    }
  }
  return pool;
}

}  // namespace quiravo::sample_store
