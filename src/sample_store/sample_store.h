// The sample store: every decoded sample of the loaded instruments, in
// per-instrument maps keyed by ToneId (kind Dynamic also by its custom index),
// the structures derived from them (fret layers, articulation sets, gap-fill
// and memory plans, load status), and the solfège voice set.
//
// The store lives behind one writer-preferring reader-writer lock
// (SampleStoreLock), which checks the library's lock order as it is taken. Lookups take the read lock for their own duration and
// hand out new references; loaders decode without the lock and take the write
// lock only to insert a batch or remove a tone, so a lookup never waits for a
// decode. Samples are immutable and shared: a voice keeps playing a sample the
// store has let go of.
//
// Reloading a tone inserts the same files again (possibly with other decode
// settings). Every entry therefore remembers the file it came from, and a
// sample from a file that an entry already holds replaces that entry in place
// instead of piling up beside it.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/rwlock.h"
#include "sample_store/fret_layer.h"
#include "sample_store/gap_plan.h"
#include "file_access/loaded_sample.h"
#include "sample_store/loader_command.h"
#include "sample_store/lock_order.h"
#include "sample_store/ram_plan.h"
#include "catalogue/scan.h"
#include "sample_store/solfege_sets.h"
#include "catalogue/tone_id.h"

namespace quiravo::sample_store {

inline constexpr std::size_t kDynLayerCount = 4;

// A sample and the file it was decoded from (empty for renders of no file).
struct SourcedSample {
  std::string source;
  file_access::SharedSample sample;
};

// Dynamic-layer maps, index = layer: note -> sample.
using LayerMap = std::map<std::uint8_t, SourcedSample>;
using DynLayers = std::array<LayerMap, kDynLayerCount>;

// Samples in arrival order, at most one per source file.
class SampleList {
 public:
  // Replaces the entry from the same source file in place, else appends.
  void put(std::string_view source, file_access::SharedSample sample);
  std::span<const file_access::SharedSample> samples() const { return samples_; }
  std::size_t size() const { return samples_.size(); }
  bool empty() const { return samples_.empty(); }

 private:
  std::vector<file_access::SharedSample> samples_;
  std::vector<std::string> sources_;  // parallel to samples_
};

using NoteSampleMap = std::map<std::uint8_t, file_access::SharedSample>;
// (note, layer): a round robin or letter variant without a layer counts as layer 1.
using VariantKey = std::pair<std::uint8_t, std::uint64_t>;
// (note, layer or none): a layered and an unlayered release of one note are two keys.
using ReleaseKey = std::pair<std::uint8_t, std::optional<std::uint8_t>>;

template <class V>
using PerTone = std::unordered_map<catalogue::ToneId, V, catalogue::ToneIdHash>;
using ToneSet = std::unordered_set<catalogue::ToneId, catalogue::ToneIdHash>;

// The tone's entry in one of the store's per-tone maps; null when it has none.
template <class Map>
const typename Map::mapped_type* find_tone(const Map& map, const catalogue::ToneId& tone) {
  const auto it = map.find(tone);
  return it == map.end() ? nullptr : &it->second;
}

// Called with a tone and the number of its files when a full load found nothing playable.
using LoadFailureHook = std::shared_ptr<const std::function<void(const catalogue::ToneId&, std::uint64_t)>>;

// Called with a tone when samples of it have just become playable.
using SamplesArrivedHook = std::shared_ptr<const std::function<void(const catalogue::ToneId&)>>;

// A tone's entries taken out of the store's per-tone maps, with the samples
// they hold. Freeing a whole instrument takes long, so the holder lets this
// go after it has released the store's lock.
struct RemovedTone {
  PerTone<DynLayers>::node_type dyn_layers;
  PerTone<std::vector<std::uint8_t>>::node_type muted_string_numbers;
  PerTone<NoteSampleMap>::node_type stab_samples;
  PerTone<std::map<ReleaseKey, file_access::SharedSample>>::node_type release_layers;
  PerTone<NoteSampleMap>::node_type release_samples;
  PerTone<SampleList>::node_type pedal_down_samples;
  PerTone<std::map<VariantKey, SampleList>>::node_type variant_lists;
  PerTone<PreloadStatus>::node_type preload_status;
  PerTone<std::vector<FretLayer>>::node_type fret_layers;
  PerTone<std::map<std::uint8_t, FretPosition>>::node_type fret_chord_positions;
  PerTone<MutedStringSet>::node_type muted_string_sets;
  PerTone<LayeredLists>::node_type slap_mute_set;
  PerTone<NoteRoundRobins>::node_type palm_mute_sets;
  PerTone<NoteRoundRobins>::node_type harmonic_sets;
  PerTone<NoteLayeredLists>::node_type ghost_sets;
  PerTone<NoteLayeredLists>::node_type stac_sets;
  PerTone<RamPlan>::node_type ram_plans;
  PerTone<GapPlan>::node_type gap_plans;
};

struct SampleStore {
  // The solfège voice set (not per tone): removed only when solfège is switched off.
  SolfegeSyllableSets solfege_syllable_sets;
  SolfegeAhSets solfege_ah_sets;
  LoadFailureHook load_failure_hook;
  SamplesArrivedHook samples_arrived_hook;

  PerTone<DynLayers> dyn_layers;
  PerTone<std::vector<std::uint8_t>> muted_string_numbers;  // sorted string numbers
  PerTone<NoteSampleMap> stab_samples;                      // stems ending "_stab"
  PerTone<std::map<ReleaseKey, file_access::SharedSample>> release_layers;  // stems ending "_rel"
  PerTone<NoteSampleMap> release_samples;                   // "_rel" and digits
  PerTone<SampleList> pedal_down_samples;                   // stems beginning "pedalDown"
  PerTone<std::map<VariantKey, SampleList>> variant_lists;  // layered plain samples, round robins, letter variants
  PerTone<PreloadStatus> preload_status;
  // Fretted instruments. An entry in fret_layers, even an empty list, means the
  // tone's fret layers are settled.
  PerTone<std::vector<FretLayer>> fret_layers;
  PerTone<std::map<std::uint8_t, FretPosition>> fret_chord_positions;  // note -> place of the last chord
  PerTone<MutedStringSet> muted_string_sets;
  PerTone<LayeredLists> slap_mute_set;
  PerTone<NoteRoundRobins> palm_mute_sets;
  PerTone<NoteRoundRobins> harmonic_sets;
  PerTone<NoteLayeredLists> ghost_sets;
  PerTone<NoteLayeredLists> stac_sets;
  // Memory: a tone's plan goes with its samples; the estimate cache and the
  // user's answers last for the run.
  PerTone<RamPlan> ram_plans;
  PerTone<RamEstimateSums> ram_estimate_cache;
  ToneSet ram_approved_tones;
  ToneSet ram_confirm_asked_tones;
  PerTone<GapPlan> gap_plans;
  bool gap_fill_enabled = true;
  bool solfege_enabled = false;

  // Drops the tone from every per-tone map but the estimate cache and the
  // approval sets. Write lock held.
  void remove_tone(const catalogue::ToneId& tone);
  // The same, handing the entries to the caller instead of freeing them here.
  // Write lock held; allocates and frees nothing.
  RemovedTone take_tone(const catalogue::ToneId& tone);
};

// The store behind its writer-preferring lock. read() and write() give views
// that hold the lock while they live and check the lock order (lock_order.h).
class SampleStoreLock {
 public:
  class ReadView {
   public:
    explicit ReadView(const SampleStoreLock& owner) : guard_(owner.lock_), store_(owner.store_) {}
    const SampleStore& operator*() const { return store_; }
    const SampleStore* operator->() const { return &store_; }

   private:
    lock_order::StoreLockMark mark_;  // before the guard: checked before the lock is taken
    std::shared_lock<RwLock> guard_;
    const SampleStore& store_;
  };
  class WriteView {
   public:
    explicit WriteView(SampleStoreLock& owner) : guard_(owner.lock_), store_(owner.store_) {}
    SampleStore& operator*() const { return store_; }
    SampleStore* operator->() const { return &store_; }

   private:
    lock_order::StoreLockMark mark_;
    std::unique_lock<RwLock> guard_;
    SampleStore& store_;
  };

  SampleStoreLock() = default;
  SampleStoreLock(const SampleStoreLock&) = delete;
  SampleStoreLock& operator=(const SampleStoreLock&) = delete;

  ReadView read() const { return ReadView(*this); }
  WriteView write() { return WriteView(*this); }

 private:
  mutable RwLock lock_;
  SampleStore store_;
};

using SharedSampleStore = std::shared_ptr<SampleStoreLock>;

// Set when a load is abandoned; the decode workers skip the files that remain.
using LoadCancelFlag = std::shared_ptr<std::atomic<bool>>;
inline LoadCancelFlag make_load_cancel_flag() { return std::make_shared<std::atomic<bool>>(false); }

// Files one decoded sample into the map its kind selects (caller holds the
// write lock). `layer_flag` is the instrument's exclude-first-layer switch
// (tone_record_layer_flag): when set, a layer-0 sample lends itself to no
// other layer and no other layer's sample fills layer 0.
void insert_decoded_sample(SampleStore& store, const catalogue::ToneId& tone, const catalogue::ClassifiedSample& entry, file_access::SharedSample sample,
                           bool layer_flag);
// As above with the flag read from the instrument registry.
void insert_decoded_sample(SampleStore& store, const catalogue::ToneId& tone, const catalogue::ClassifiedSample& entry, file_access::SharedSample sample);

// The layers a plain sample of layer `layer` lends itself to where they lack
// its note: 0-2 but its own (layer 3 is filled only by its own files); under
// the exclude-first-layer switch layer 0 neither lends nor borrows. The store
// and the memory estimate both fill layers by this rule.
template <class Fn>
void for_each_borrowing_layer(std::uint8_t layer, bool layer_flag, Fn&& fn) {
  if (layer == 0 && layer_flag) return;
  for (std::uint8_t i = 0; i < 3; ++i) {
    if (i == layer || (i == 0 && layer_flag)) continue;
    fn(i);
  }
}

// Notes the tone's dynamic layer `layer` holds; 0 without an entry.
std::size_t layer_note_count(const SampleStore& store, const catalogue::ToneId& tone, std::uint8_t layer);
// Notes over the tone's four dynamic layers; 0 without an entry.
std::size_t held_note_count(const SampleStore& store, const catalogue::ToneId& tone);

// The loaded sample nearest to `note` for a wanted layer: the layer's own
// nearest note when it lies under 5 semitones away, else the strictly nearest
// of the layer and its fallbacks (0: 1,2,3; 1: 2,0,3; 2: 1,3,0; 3: 2,1,0;
// with `exclude_first_layer` layer 0 is never a fallback and has none). Read
// lock held by the caller; the answer is a new reference.
file_access::SharedSample nearest_layer_sample(const DynLayers& layers, std::uint8_t layer, std::uint8_t note,
                                  bool exclude_first_layer);
// The same over a fret layer's four maps.
file_access::SharedSample nearest_layer_sample(const FretLayerMaps& layers, std::uint8_t layer, std::uint8_t note,
                                  bool exclude_first_layer);

}  // namespace quiravo::sample_store
