/*
 * Files each decoded sample of a tone into one of the store's per-tone maps, chosen by its
 * classification, and answers per-layer note counts and nearest-layer lookups over the four
 * dynamic layers. Source paths tie re-decodes of one file to the entry they replace, while
 * different files leave an occupied slot alone. take_tone lifts the tone's entries out of the maps
 * it lists.
 */
#include "sample_store/sample_store.h"

#include <iterator>

#include "catalogue/instrument_registry.h"
#include "sample_store/nearest_note.h"

namespace quiravo::sample_store {
namespace {

// A missing layer of a round robin or letter variant files it under layer 1.
constexpr std::uint64_t kDefaultVariantLayer = 1;

// An empty source never matches, so a sample without a path can never replace a held one.
bool same_source(const SourcedSample& held, std::string_view source) {
  return !source.empty() && held.source == source;
}

// Puts the sample into `map` under `note` when the note is free or holds an
// earlier decode of the same file.
void fill_if_free(LayerMap& map, std::uint8_t note, const SourcedSample& sample) {
  auto it = map.find(note);
  if (it == map.end())
    map.emplace(note, sample);
  else if (same_source(it->second, sample.source))
    it->second = sample;
}

// The note of `map` nearest to `note` (the lower one on a tie) and its distance.
template <class Map>
std::optional<std::pair<typename Map::const_iterator, int>> nearest_note(const Map& map, std::uint8_t note) {
  const auto it = nearest_note_entry(map, note);
  // An empty map yields no entry, which callers treat as "no candidate".
  if (it == map.end()) return std::nullopt;
  return std::pair{it, note_distance(it->first, note)};
}

}  // namespace

// Samples and sources are parallel vectors: index i of one pairs with index i of the other.
void SampleList::put(std::string_view source, file_access::SharedSample sample) {
  // An empty source skips the scan and always appends, so pathless samples accumulate.
  if (!source.empty()) {
    for (std::size_t i = 0; i < sources_.size(); ++i) {
      if (sources_[i] == source) {
        // Replacing in place keeps the sample's index, so round-robin positions stay stable across
        // a re-decode.
        samples_[i] = std::move(sample);
        return;
      }
    }
  }
  samples_.push_back(std::move(sample));
  sources_.emplace_back(source);
}

void SampleStore::remove_tone(const catalogue::ToneId& tone) { take_tone(tone); }

// Each listed map gives up its node for this tone, whether or not it held one; remove_tone simply
// discards the result.
RemovedTone SampleStore::take_tone(const catalogue::ToneId& tone) {
  RemovedTone taken;
  taken.dyn_layers = dyn_layers.extract(tone);
  taken.muted_string_numbers = muted_string_numbers.extract(tone);
  taken.stab_samples = stab_samples.extract(tone);
  taken.release_layers = release_layers.extract(tone);
  taken.release_samples = release_samples.extract(tone);
  taken.pedal_down_samples = pedal_down_samples.extract(tone);
  taken.variant_lists = variant_lists.extract(tone);
  taken.preload_status = preload_status.extract(tone);
  taken.fret_layers = fret_layers.extract(tone);
  taken.fret_chord_positions = fret_chord_positions.extract(tone);
  taken.muted_string_sets = muted_string_sets.extract(tone);
  taken.slap_mute_set = slap_mute_set.extract(tone);
  taken.palm_mute_sets = palm_mute_sets.extract(tone);
  taken.harmonic_sets = harmonic_sets.extract(tone);
  taken.ghost_sets = ghost_sets.extract(tone);
  taken.stac_sets = stac_sets.extract(tone);
  taken.ram_plans = ram_plans.extract(tone);
  taken.gap_plans = gap_plans.extract(tone);
  return taken;
}

std::size_t layer_note_count(const SampleStore& store, const catalogue::ToneId& tone, std::uint8_t layer) {
  const auto* layers = find_tone(store.dyn_layers, tone);
  // A layer index of 4 or more counts as 0 notes rather than reading past the array.
  return layers && layer < kDynLayerCount ? (*layers)[layer].size() : 0;
}

std::size_t held_note_count(const SampleStore& store, const catalogue::ToneId& tone) {
  std::size_t notes = 0;
  if (const auto* layers = find_tone(store.dyn_layers, tone))
    for (const LayerMap& map : *layers) notes += map.size();
  return notes;
}

void insert_decoded_sample(SampleStore& store, const catalogue::ToneId& tone, const catalogue::ClassifiedSample& entry, file_access::SharedSample sample,
                           bool layer_flag) {
  const std::string source = entry.path.string();
  const std::uint8_t note = entry.note;
  // The flags are tested in this order, so a file marked both pedal-down and release lands only in
  // the pedal-down list.
  if (entry.pedal_down) {
    store.pedal_down_samples[tone].put(source, std::move(sample));
  } else if (entry.release_round_robin) {
    store.release_samples[tone][note] = std::move(sample);
  } else if (entry.release) {
    store.release_layers[tone][ReleaseKey{note, entry.layer}] = std::move(sample);
  } else if (entry.stab) {
    store.stab_samples[tone][note] = std::move(sample);
  } else if (entry.round_robin || entry.letter_variant) {
    // A round robin or letter variant without a layer counts as layer 1.
    const std::uint64_t layer = entry.layer ? *entry.layer : kDefaultVariantLayer;
    store.variant_lists[tone][VariantKey{note, layer}].put(source, std::move(sample));
  } else if (entry.layer && *entry.layer < kDynLayerCount) {
    const std::uint8_t layer = *entry.layer;
    DynLayers& layers = store.dyn_layers[tone];
    const SourcedSample held{source, sample};
    // A layered file always takes its own layer's slot, replacing anything there, but only fills
    // free slots of the layers that borrow from it.
    layers[layer][note] = held;
    for_each_borrowing_layer(layer, layer_flag, [&](std::uint8_t i) { fill_if_free(layers[i], note, held); });
    // The same layered sample also joins the variant list of its (note, layer), so variant lookups
    // see it.
    store.variant_lists[tone][VariantKey{note, layer}].put(source, std::move(sample));
  } else {
    DynLayers& layers = store.dyn_layers[tone];
    const SourcedSample held{source, std::move(sample)};
    // An unlayered file fills every layer where free; for note 60, a later layer-2 file then
    // replaces only layer 2's entry.
    for (auto& map : layers) fill_if_free(map, note, held);
  }
}

void insert_decoded_sample(SampleStore& store, const catalogue::ToneId& tone, const catalogue::ClassifiedSample& entry,
                           file_access::SharedSample sample) {
  insert_decoded_sample(store, tone, entry, std::move(sample), catalogue::tone_record_layer_flag(tone));
}

namespace {

// These overloads let nearest_in_layers read both SourcedSample maps and maps holding bare
// samples.
const file_access::SharedSample& held_sample(const SourcedSample& held) { return held.sample; }
const file_access::SharedSample& held_sample(const file_access::SharedSample& held) { return held; }

template <class Maps>
file_access::SharedSample nearest_in_layers(const Maps& layers, std::uint8_t layer, std::uint8_t note, bool exclude_first_layer) {
  // Row k lists, in order, the layers tried for layer k when its own nearest note is 5 or more
  // semitones away.
  static constexpr std::array<std::array<std::uint8_t, 3>, kDynLayerCount> kFallbacks{{
      {1, 2, 3}, {2, 0, 3}, {1, 3, 0}, {2, 1, 0},
  }};
  if (layer >= kDynLayerCount) return nullptr;
  auto best = nearest_note(layers[layer], note);
  if (best && best->second < 5) return held_sample(best->first->second);
  // With the first layer excluded, a layer-0 request searches layer 0 alone.
  if (!(layer == 0 && exclude_first_layer)) {
    for (const std::uint8_t fallback : kFallbacks[layer]) {
      if (fallback == 0 && exclude_first_layer) continue;
      const auto candidate = nearest_note(layers[fallback], note);
      // Only a strictly nearer note replaces the best, so ties go to the own layer, then earlier
      // fallbacks: for layer 1 at note 60 with its nearest at 66, layer 2's 62 wins, then layer
      // 0's 61 beats that.
      if (candidate && (!best || candidate->second < best->second)) best = candidate;
    }
  }
  return best ? held_sample(best->first->second) : nullptr;
}

}  // namespace

file_access::SharedSample nearest_layer_sample(const DynLayers& layers, std::uint8_t layer, std::uint8_t note,
                                  bool exclude_first_layer) {
  return nearest_in_layers(layers, layer, note, exclude_first_layer);
}

file_access::SharedSample nearest_layer_sample(const FretLayerMaps& layers, std::uint8_t layer, std::uint8_t note,
                                  bool exclude_first_layer) {
  return nearest_in_layers(layers, layer, note, exclude_first_layer);
}

}  // namespace quiravo::sample_store
