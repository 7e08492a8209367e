// The note lookups of the sample library: the sample a note plays (fret
// position, else the nearest dynamic layer, with the gap-fill request for a
// planned note nearer than every real one), the plain fret-layer lookup, the
// layer-sharing questions, and the stab, release and variant samples.
//
// Every lookup reads under the store's read lock for its own duration and
// answers new references; the only write is the gap-fill requested set, taken
// after the read lock is gone.
#include <algorithm>
#include <array>

#include "common/log.h"
#include "sample_store/fret_sample_pool.h"
#include "sample_store/fret_selection.h"
#include "sample_store/gap_planning.h"
#include "catalogue/instrument_registry.h"
#include "sample_store/nearest_note.h"
#include "sample_store/sample_library.h"

namespace quiravo::sample_store {
namespace {

constexpr const char* kSampleLookupTarget = "quiravo::notes";

// The tone's fret layers when it has any.
const std::vector<FretLayer>* fret_layers_of(const SampleStore& store, const catalogue::ToneId& tone) {
  const auto* layers = find_tone(store.fret_layers, tone);
  return layers && !layers->empty() ? layers : nullptr;
}

const FretLayer* fret_layer_at(const std::vector<FretLayer>& layers, const FretPosition& position) {
  return position.fret_layer < layers.size() ? &layers[position.fret_layer] : nullptr;
}

// Velocity range of each dynamic layer.
constexpr std::uint8_t kLayerLowest[kDynLayerCount] = {96, 71, 50, 0};
constexpr std::uint8_t kLayerHighest[kDynLayerCount] = {127, 95, 70, 49};

std::array<file_access::SharedSample, kDynLayerCount> nearest_per_layer(const DynLayers& layers, std::uint8_t note,
                                                           bool exclude_first_layer) {
  std::array<file_access::SharedSample, kDynLayerCount> out;
  for (std::uint8_t k = 0; k < kDynLayerCount; ++k) out[k] = nearest_layer_sample(layers, k, note, exclude_first_layer);
  return out;
}

// The first layer release_sample_for_velocity tries: layer 2 never comes first.
std::uint8_t first_release_layer(std::uint8_t velocity) {
  if (velocity >= 96) return 0;
  if (velocity >= 50) return 1;
  return 3;
}

using ReleaseMap = std::map<ReleaseKey, file_access::SharedSample>;

// The value of the nearest note among the entries of a (note, layer)-keyed map
// whose layer passes `accept`; keys ascend, so a tie goes to the lower note.
template <class Map, class Accept>
const typename Map::mapped_type* nearest_entry_where(const Map& map, std::uint8_t note, Accept accept) {
  const typename Map::mapped_type* best = nullptr;
  int best_distance = 0;
  for (const auto& [key, value] : map) {
    if (!accept(key.second)) continue;
    const int d = note_distance(key.first, note);
    if (!best || d < best_distance) {
      best = &value;
      best_distance = d;
    }
  }
  return best;
}

template <class Accept>
file_access::SharedSample nearest_release(const ReleaseMap& releases, std::uint8_t note, Accept accept) {
  const file_access::SharedSample* found = nearest_entry_where(releases, note, accept);
  return found ? *found : nullptr;
}

using VariantMap = std::map<VariantKey, SampleList>;

void append_list(std::vector<file_access::SharedSample>& out, const VariantMap& variants, int note, std::uint64_t layer) {
  if (note < 0 || note > 255) return;
  const auto it = variants.find({static_cast<std::uint8_t>(note), layer});
  if (it == variants.end()) return;
  const auto samples = it->second.samples();
  out.insert(out.end(), samples.begin(), samples.end());
}

// The list of (n, layer) followed by its neighbours' lists; empty unless (n, layer) is a key.
void append_pool(std::vector<file_access::SharedSample>& out, const VariantMap& variants, std::uint8_t note, std::uint64_t layer) {
  if (!variants.contains({note, layer})) return;
  append_list(out, variants, note, layer);
  append_list(out, variants, note - 1, layer);
  append_list(out, variants, note + 1, layer);
}

// Records (layer, target) as requested and posts the render, unless another
// caller claimed it first or the plan is gone. Takes the write lock; call
// without the store lock.
void post_gap_fill(SampleStoreLock& store_lock, Sender<GapFillJob>& gap_fill_tx, const catalogue::ToneId& tone,
                   std::uint8_t layer, std::uint8_t target) {
  {
    auto store = store_lock.write();
    if (!claim_gap_request(*store, tone, layer, target)) return;
  }
  log::debug(kSampleLookupTarget, "gap-fill request tone={} layer={} target={} (this press plays the nearest real sample)",
             tone, static_cast<unsigned>(layer), static_cast<unsigned>(target));
  // A worker that is gone drops the job; the press plays the nearest real sample either way.
  (void)gap_fill_tx.try_send(GapFillJob{layer, tone, target});
}

}  // namespace

file_access::SharedSample SampleLibrary::sample_for_note(const catalogue::ToneId& tone, std::uint8_t note, std::uint8_t velocity,
                                            bool other_voice_sounding, bool melody_group) {
  ensure_loaded(tone);
  const bool exclude_first_layer = catalogue::tone_record_layer_flag(tone);
  const std::uint8_t layer = velocity_layer(velocity);
  file_access::SharedSample answer;
  std::optional<std::uint8_t> gap_target;
  {
    auto store = store_->read();
    if (const auto* frets = fret_layers_of(*store, tone)) {
      if (const auto position = select_fret_position(fret_chord_cache_, tone, find_tone(store->fret_chord_positions, tone),
                                                     *frets, note, other_voice_sounding, melody_group)) {
        if (const FretLayer* fret = fret_layer_at(*frets, *position)) {
          const auto pool = fret_sample_pool(*fret, position->note, layer);
          if (!pool.empty()) return pool[fret_rr_counters_.pick({tone, note}, pool.size())];
          if (auto nearest = nearest_layer_sample(fret->layers, layer, position->note, exclude_first_layer))
            return nearest;
        }
      }
    }
    const auto* layers = find_tone(store->dyn_layers, tone);
    if (!layers) return nullptr;
    answer = nearest_layer_sample(*layers, layer, note, exclude_first_layer);
    if (const auto* plan = find_tone(store->gap_plans, tone))
      gap_target = due_gap_request(*plan, (*layers)[layer], layer, note);
  }
  if (gap_target) post_gap_fill(*store_, gap_fill_tx_, tone, layer, *gap_target);
  return answer;
}

file_access::SharedSample SampleLibrary::fret_sample_for_note(const catalogue::ToneId& tone, std::uint8_t note, std::uint8_t velocity,
                                                 bool other_voice_sounding, bool melody_group) {
  ensure_loaded(tone);
  const bool exclude_first_layer = catalogue::tone_record_layer_flag(tone);
  const std::uint8_t layer = velocity_layer(velocity);
  {
    auto store = store_->read();
    if (const auto* frets = fret_layers_of(*store, tone)) {
      const auto position = select_fret_position(fret_chord_cache_, tone, find_tone(store->fret_chord_positions, tone),
                                                 *frets, note, other_voice_sounding, melody_group);
      const FretLayer* fret = position ? fret_layer_at(*frets, *position) : nullptr;
      if (fret) {
        if (auto nearest = nearest_layer_sample(fret->layers, layer, position->note, exclude_first_layer))
          return nearest;
      }
    }
  }
  return sample_for_note(tone, note, velocity, other_voice_sounding, melody_group);
}

file_access::SharedSample SampleLibrary::fret_layers_for_note(const catalogue::ToneId& tone, std::uint8_t note, std::uint8_t velocity) {
  ensure_loaded(tone);
  const bool exclude_first_layer = catalogue::tone_record_layer_flag(tone);
  const std::uint8_t layer = velocity_layer(velocity);
  auto store = store_->read();
  if (const auto* frets = fret_layers_of(*store, tone)) {
    const auto position = plain_fret_position(find_tone(store->fret_chord_positions, tone), *frets, note);
    if (const FretLayer* fret = position ? fret_layer_at(*frets, *position) : nullptr) {
      const auto pool = fret_sample_pool(*fret, position->note, layer);
      if (!pool.empty()) return pool.front();
      if (auto nearest = nearest_layer_sample(fret->layers, layer, position->note, exclude_first_layer))
        return nearest;
    }
  }
  const auto* layers = find_tone(store->dyn_layers, tone);
  return layers ? nearest_layer_sample(*layers, layer, note, exclude_first_layer) : nullptr;
}

file_access::SharedSample SampleLibrary::layer_set_lookup(const catalogue::ToneId& tone, std::uint8_t note) {
  ensure_loaded(tone);
  auto store = store_->read();
  const auto* layers = find_tone(store->dyn_layers, tone);
  return layers ? nearest_layer_sample(*layers, 0, note, false) : nullptr;
}

bool SampleLibrary::all_layers_share_sample(const catalogue::ToneId& tone, std::uint8_t note) {
  ensure_loaded(tone);
  const bool exclude_first_layer = catalogue::tone_record_layer_flag(tone);
  auto store = store_->read();
  const auto* layers = find_tone(store->dyn_layers, tone);
  if (!layers) return false;
  const auto s = nearest_per_layer(*layers, note, exclude_first_layer);
  return s[0] && s[1] == s[0] && s[2] == s[0] && s[3] == s[0];
}

float SampleLibrary::layer_gain_for_note(const catalogue::ToneId& tone, std::uint8_t note, std::uint8_t velocity) {
  ensure_loaded(tone);
  const bool exclude_first_layer = catalogue::tone_record_layer_flag(tone);
  auto store = store_->read();
  const auto* layers = find_tone(store->dyn_layers, tone);
  if (!layers) return 1.0f;
  const auto s = nearest_per_layer(*layers, note, exclude_first_layer);
  const std::uint8_t u = velocity_layer(velocity);
  if (!s[u]) return 1.0f;
  std::uint8_t down = u;  // towards the softer layers
  while (down < 3 && s[down + 1] == s[u]) ++down;
  std::uint8_t up = u;  // towards the louder layers
  while (up > 0 && s[up - 1] == s[u]) --up;
  const int lo = kLayerLowest[down];
  const int hi = kLayerHighest[up];
  if (hi <= lo) return 1.0f;
  const float x = static_cast<float>(std::max(velocity - lo, 0)) / static_cast<float>(hi - lo);
  return std::min(x, 1.0f);
}

file_access::SharedSample SampleLibrary::nearest_sample(const catalogue::ToneId& tone, std::uint8_t note) {
  ensure_loaded(tone);
  auto store = store_->read();
  const auto* stabs = find_tone(store->stab_samples, tone);
  const file_access::SharedSample* found = stabs ? nearest_note_value(*stabs, note) : nullptr;
  return found ? *found : nullptr;
}

file_access::SharedSample SampleLibrary::release_sample_for_note(const catalogue::ToneId& tone, std::uint8_t note) {
  ensure_loaded(tone);
  auto store = store_->read();
  const auto* releases = find_tone(store->release_samples, tone);
  const file_access::SharedSample* found = releases ? nearest_note_value(*releases, note) : nullptr;
  return found ? *found : nullptr;
}

file_access::SharedSample SampleLibrary::release_sample_for_velocity(const catalogue::ToneId& tone, std::uint8_t note, std::uint8_t velocity) {
  ensure_loaded(tone);
  auto store = store_->read();
  const auto* releases = find_tone(store->release_layers, tone);
  if (!releases) return nullptr;
  using LayerKey = std::optional<std::uint8_t>;
  // Lookups run while a note starts: the order lives on the stack, and a key
  // met earlier in it counts as tried already.
  const std::array<LayerKey, 5> order = {first_release_layer(velocity), std::nullopt, 1, 0, 3};
  for (auto key = order.begin(); key != order.end(); ++key) {
    if (std::find(order.begin(), key, *key) != key) continue;
    // A layer holding any release wins over a nearer note on a later one.
    if (auto sample = nearest_release(*releases, note, [&](const LayerKey& layer) { return layer == *key; }))
      return sample;
  }
  return nearest_release(*releases, note, [&](const LayerKey& layer) {
    return std::find(order.begin(), order.end(), layer) == order.end();
  });
}

std::optional<std::vector<file_access::SharedSample>> SampleLibrary::variant_count_for_note(const catalogue::ToneId& tone, std::uint8_t note,
                                                                               std::uint64_t layer,
                                                                               bool include_other_middle_layer) {
  ensure_loaded(tone);
  auto store = store_->read();
  // Fretted instruments take their variants from the fret position instead.
  if (fret_layers_of(*store, tone)) return std::nullopt;
  const auto* variants = find_tone(store->variant_lists, tone);
  if (!variants) return std::nullopt;
  std::vector<file_access::SharedSample> pool;
  append_pool(pool, *variants, note, layer);
  if (include_other_middle_layer && (layer == 1 || layer == 2)) append_pool(pool, *variants, note, 3 - layer);
  if (!pool.empty()) return pool;
  // Nothing at the note or beside it: the nearest note of the layer, on its own.
  const SampleList* nearest =
      nearest_entry_where(*variants, note, [&](std::uint64_t list_layer) { return list_layer == layer; });
  if (!nearest) return std::nullopt;
  const auto samples = nearest->samples();
  return std::vector<file_access::SharedSample>(samples.begin(), samples.end());
}

}  // namespace quiravo::sample_store
