/*
 * Finds tones to unload by walking each of the store's sample maps, then unloads them in two
 * phases: taking them out under one write hold, then freeing and logging them after the lock is
 * released. tone_with_partner builds a load's keep list from the instrument record.
 * unload_preloads_except passes that list on, and unload_tones_except adds the protected tones,
 * whose own lock is released before the store's write lock is taken.
 */
#include "sample_store/memory_cleanup.h"

#include <algorithm>

#include "common/log.h"
#include "catalogue/instrument_registry.h"
#include "sample_store/store_memory.h"

namespace quiravo::sample_store {
namespace {

constexpr const char* kMemoryCleanupTarget = "quiravo::sample_loader::loading";

// A linear search, so each added tone costs a scan of both the keep list and the tones already
// found.
bool contains(std::span<const catalogue::ToneId> tones, const catalogue::ToneId& tone) {
  return std::find(tones.begin(), tones.end(), tone) != tones.end();
}

class ToneCollector {
 public:
  explicit ToneCollector(std::span<const catalogue::ToneId> keep) : keep_(keep) {}

  template <class Map>
  void walk(const Map& map) {
    for (const auto& entry : map) add(entry.first);
  }
  std::vector<catalogue::ToneId> take() { return std::move(found_); }

 private:
  void add(const catalogue::ToneId& tone) {
    // The solfège tone is skipped whether or not it is in the keep list, and a tone seen in an
    // earlier map is not added twice.
    if (tone.kind == catalogue::ToneKind::Solfege || contains(keep_, tone) || contains(found_, tone)) return;
    found_.push_back(tone);
  }

  std::span<const catalogue::ToneId> keep_;
  std::vector<catalogue::ToneId> found_;
};

// Divides by 1024 × 1024; for example, 52428800 bytes prints as 50.0 MB.
double megabytes(std::uint64_t bytes) { return static_cast<double>(bytes) / 1048576.0; }

}  // namespace

// The result follows the walk order below, each tone placed at the first map that holds it.
std::vector<catalogue::ToneId> collect_tones_to_unload(const SampleStore& store, std::span<const catalogue::ToneId> keep) {
  ToneCollector collector(keep);
  collector.walk(store.dyn_layers);
  collector.walk(store.stab_samples);
  collector.walk(store.release_layers);
  collector.walk(store.release_samples);
  collector.walk(store.pedal_down_samples);
  collector.walk(store.variant_lists);
  collector.walk(store.fret_layers);
  collector.walk(store.muted_string_sets);
  collector.walk(store.slap_mute_set);
  collector.walk(store.palm_mute_sets);
  collector.walk(store.harmonic_sets);
  collector.walk(store.ghost_sets);
  collector.walk(store.stac_sets);
  return collector.take();
}

std::vector<catalogue::ToneId> tone_with_partner(const catalogue::ToneId& tone) {
  std::vector<catalogue::ToneId> keep{tone};
  if (const auto record = catalogue::lookup_instrument_record(tone)) {
    // A record naming its own instrument has no partner to load or keep.
    const catalogue::ToneId partner = record->layer_split_partner;
    if (!partner.is_none() && partner != tone) keep.push_back(partner);
  }
  return keep;
}

std::vector<catalogue::ToneId> unload_tones_except(SampleStoreLock& store, const RwLocked<std::vector<catalogue::ToneId>>& protected_tones,
                                        std::span<const catalogue::ToneId> keep, std::string_view line) {
  // Copied first: the protected list's lock is never taken under the store's.
  std::vector<catalogue::ToneId> kept = *protected_tones.read();
  kept.insert(kept.end(), keep.begin(), keep.end());
  std::vector<catalogue::ToneId> unloaded;
  std::vector<TakenToneSamples> taken;
  {
    auto view = store.write();
    // Found and taken in the same write hold, so no other writer can add samples to a found tone
    // before it is taken.
    unloaded = collect_tones_to_unload(*view, kept);
    taken.reserve(unloaded.size());
    // `taken` is filled in the same order as `unloaded`, so index i of both names the same tone in
    // the loop below.
    for (const catalogue::ToneId& tone : unloaded) taken.push_back(take_tone_samples(*view, tone));
  }
  // Freeing hundreds of megabytes takes long: done with the lock released, so
  // note starts (which take it under the voice manager's lock, which the
  // render waits for) go on meanwhile.
  for (std::size_t i = 0; i < unloaded.size(); ++i) {
    // Assigning empty frees the tone's sample data here, with the lock released; the logged size
    // is the byte count take_tone_samples recorded.
    taken[i].entries = {};
    log::info(kMemoryCleanupTarget, "{} {} \u2014 {:.1f} MB freed", line, unloaded[i], megabytes(taken[i].bytes));
  }
  return unloaded;
}

std::vector<catalogue::ToneId> unload_preloads_except(SampleStoreLock& store,
                                           const RwLocked<std::vector<catalogue::ToneId>>& protected_tones, const catalogue::ToneId& kept) {
  // The record is read before the store lock is taken.
  const std::vector<catalogue::ToneId> keep = tone_with_partner(kept);
  return unload_tones_except(store, protected_tones, keep, "[loader] Unloaded preloaded");
}

}  // namespace quiravo::sample_store
