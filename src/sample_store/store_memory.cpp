/*
 * Sizes the store's samples by handing every sample of the chosen maps to one SampleByteCounter
 * and answering its total. The solfège sets are counted as a whole; a tone is counted across every
 * per-tone map, including its fret layers and articulation sets. take_tone_samples counts first
 * and then removes, so the bytes describe what was taken. The two removal functions differ only in
 * when the taken entries are dropped.
 */
#include "sample_store/store_memory.h"

#include "file_access/sample_storage.h"

namespace quiravo::sample_store {
namespace {

void add_list(file_access::SampleByteCounter& counter, const RoundRobinList& list) {
  for (const auto& sample : list) counter.add(sample);
}

void add_layered(file_access::SampleByteCounter& counter, const LayeredLists& lists) {
  for (const auto& list : lists) add_list(counter, list);
}

// Works for any map whose values are samples, whatever its key: note maps, syllable maps keyed by
// (note, alteration), and the fret layers' maps.
template <class Map>
void add_mapped_samples(file_access::SampleByteCounter& counter, const Map& map) {
  for (const auto& [key, sample] : map) counter.add(sample);
}

void add_fret_layers(file_access::SampleByteCounter& counter, const std::vector<FretLayer>& layers) {
  for (const auto& layer : layers) {
    for (const auto& map : layer.layers) add_mapped_samples(counter, map);
    for (const auto& [key, list] : layer.round_robins) add_list(counter, list);
  }
}

void add_articulations(file_access::SampleByteCounter& counter, const SampleStore& store, const catalogue::ToneId& tone) {
  // Muted strings nest two levels, folder then string, before reaching a round-robin list.
  if (const auto* set = find_tone(store.muted_string_sets, tone)) {
    for (const auto& [folder, strings] : *set)
      for (const auto& [string, list] : strings) add_list(counter, list);
  }
  if (const auto* set = find_tone(store.slap_mute_set, tone)) add_layered(counter, *set);
  // Both maps must have the same type, since the braced list builds one initializer_list of
  // pointers; the ghost and staccato pair below follows the same rule.
  for (const auto* sets : {&store.palm_mute_sets, &store.harmonic_sets}) {
    if (const auto* set = find_tone(*sets, tone))
      for (const auto& [note, list] : *set) add_list(counter, list);
  }
  for (const auto* sets : {&store.ghost_sets, &store.stac_sets}) {
    if (const auto* set = find_tone(*sets, tone))
      for (const auto& [note, lists] : *set) add_layered(counter, lists);
  }
}

}  // namespace

std::uint64_t solfege_sample_bytes(const SampleStore& store) {
  file_access::SampleByteCounter counter;
  for (const auto& key_set : store.solfege_syllable_sets)
    for (const auto& set : key_set)
      for (const auto& layer : set) add_mapped_samples(counter, layer);
  for (const auto& set : store.solfege_ah_sets)
    for (const auto& layer : set) add_mapped_samples(counter, layer);
  return counter.total();
}

std::uint64_t tone_sample_bytes(const SampleStore& store, const catalogue::ToneId& tone) {
  file_access::SampleByteCounter counter;
  if (const auto* layers = find_tone(store.dyn_layers, tone)) {
    for (const auto& map : *layers)
      for (const auto& [note, held] : map) counter.add(held.sample);
  }
  if (const auto* map = find_tone(store.stab_samples, tone)) add_mapped_samples(counter, *map);
  if (const auto* map = find_tone(store.release_layers, tone)) add_mapped_samples(counter, *map);
  if (const auto* map = find_tone(store.release_samples, tone)) add_mapped_samples(counter, *map);
  if (const auto* list = find_tone(store.pedal_down_samples, tone)) {
    // Pedal-down and variant lists hand out their samples through samples() instead of being
    // iterated directly.
    for (const auto& sample : list->samples()) counter.add(sample);
  }
  if (const auto* variants = find_tone(store.variant_lists, tone)) {
    for (const auto& [key, list] : *variants)
      for (const auto& sample : list.samples()) counter.add(sample);
  }
  if (const auto* layers = find_tone(store.fret_layers, tone)) add_fret_layers(counter, *layers);
  add_articulations(counter, store, tone);
  return counter.total();
}

TakenToneSamples take_tone_samples(SampleStore& store, const catalogue::ToneId& tone) {
  // Counted before take_tone, while the maps still hold the tone's samples; after removal the
  // count would miss them.
  const std::uint64_t bytes = tone_sample_bytes(store, tone);
  return {bytes, store.take_tone(tone)};
}

std::uint64_t unload_tone_samples(SampleStore& store, const catalogue::ToneId& tone) {
  // The taken entries are a temporary, destroyed at the end of this statement, so their release
  // happens here, inside the caller's write lock.
  return take_tone_samples(store, tone).bytes;
}

}  // namespace quiravo::sample_store
