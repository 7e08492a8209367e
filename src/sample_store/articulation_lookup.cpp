// The articulation round robins of fretted instruments (slap mutes, muted
// strings, palm mutes, harmonics, ghost and staccato notes) and the folder
// test for palm-mute files. The round robins never ask for loading: the sets
// come with the fret layers. Counters are per tone and per sampled note (or
// string, or slap layer), so every request landing on one list shares its turn.
#include <cctype>
#include <string_view>

#include "catalogue/instrument_registry.h"
#include "sample_store/nearest_note.h"
#include "sample_store/sample_library.h"
#include "catalogue/scan.h"
#include "file_access/vfs.h"

namespace quiravo::sample_store {
namespace {

// The fret-layer folder whose muted strings play: the highest folder among the
// fret layers of the last chord, else the folder of the fret layer numbered
// nearest to 3 (the earlier one on a tie), else 3.
std::uint16_t muted_string_folder(const SampleStore& store, const catalogue::ToneId& tone, const std::vector<FretLayer>& frets) {
  std::optional<std::uint16_t> chord_folder;
  if (const auto* positions = find_tone(store.fret_chord_positions, tone)) {
    for (const auto& [note, position] : *positions) {
      if (position.fret_layer >= frets.size()) continue;
      const std::uint16_t folder = frets[position.fret_layer].folder_number;
      if (!chord_folder || folder > *chord_folder) chord_folder = folder;
    }
  }
  if (chord_folder) return *chord_folder;
  const FretLayer* nearest = nullptr;
  for (const auto& fret : frets) {
    if (!nearest || note_distance(fret.folder_number, 3) < note_distance(nearest->folder_number, 3)) nearest = &fret;
  }
  return nearest ? nearest->folder_number : 3;
}

// "_" and a lowercase letter at the end: a letter variant's suffix.
std::string_view without_letter_suffix(std::string_view stem) {
  const std::size_t n = stem.size();
  if (n > 1 && stem[n - 2] == '_' && stem[n - 1] >= 'a' && stem[n - 1] <= 'z') stem.remove_suffix(2);
  return stem;
}

bool is_palm_mute_stem(std::string_view stem) {
  const std::string_view rest = without_letter_suffix(stem);
  return rest.size() > 2 && rest.ends_with("_pm");
}

}  // namespace

file_access::SharedSample SampleLibrary::pick_articulation(const RoundRobinList& list, const catalogue::ToneId& tone, std::uint32_t value) {
  if (list.empty()) return nullptr;
  return list[articulation_rr_counters_.pick(articulation_counter_key(tone, value), list.size())];
}

file_access::SharedSample SampleLibrary::round_robin_sample_set0(const catalogue::ToneId& tone, std::uint8_t velocity) {
  auto store = store_->read();
  const auto* set = find_tone(store->slap_mute_set, tone);
  if (!set) return nullptr;
  const std::uint8_t layer = velocity_layer(velocity);
  return pick_articulation((*set)[layer], tone, layer);
}

file_access::SharedSample SampleLibrary::round_robin_sample_set1(const catalogue::ToneId& tone, std::uint8_t string_number) {
  auto store = store_->read();
  const auto* set = find_tone(store->muted_string_sets, tone);
  const auto* frets = find_tone(store->fret_layers, tone);
  if (!set || set->empty() || !frets) return nullptr;
  const RoundRobinList* list = nullptr;
  if (const auto folder = set->find(muted_string_folder(*store, tone, *frets)); folder != set->end()) {
    if (const auto it = folder->second.find(string_number); it != folder->second.end()) list = &it->second;
  }
  // The chosen folder lacks the string: the lowest folder that has it.
  for (auto folder = set->begin(); !list && folder != set->end(); ++folder) {
    if (const auto it = folder->second.find(string_number); it != folder->second.end()) list = &it->second;
  }
  return list ? pick_articulation(*list, tone, string_number + kMutedStringTag) : nullptr;
}

file_access::SharedSample SampleLibrary::round_robin_sample_set2(const catalogue::ToneId& tone, std::uint8_t note) {
  auto store = store_->read();
  const auto* set = find_tone(store->palm_mute_sets, tone);
  if (!set) return nullptr;
  const auto it = nearest_note_entry(*set, note);
  return it == set->end() ? nullptr : pick_articulation(it->second, tone, it->first + kPalmMuteTag);
}

file_access::SharedSample SampleLibrary::round_robin_sample_set3(const catalogue::ToneId& tone, std::uint8_t note) {
  auto store = store_->read();
  const auto* set = find_tone(store->harmonic_sets, tone);
  if (!set) return nullptr;
  // Harmonics sound an octave up: look for the sampled note nearest to that (no wrap above 255).
  const auto it = nearest_note_entry(*set, note + 12);
  return it == set->end() ? nullptr : pick_articulation(it->second, tone, it->first + kHarmonicTag);
}

file_access::SharedSample SampleLibrary::pick_layered_articulation(const PerTone<NoteLayeredLists>& sets, const catalogue::ToneId& tone,
                                                      std::uint8_t note, std::uint8_t velocity, std::uint32_t tag) {
  const auto* set = find_tone(sets, tone);
  if (!set) return nullptr;
  const auto it = nearest_note_entry(*set, note);
  if (it == set->end()) return nullptr;
  // Only the velocity's own layer: empty layers were filled from their neighbours when the set loaded.
  return pick_articulation(it->second[velocity_layer(velocity)], tone, it->first + tag);
}

file_access::SharedSample SampleLibrary::round_robin_sample_set4(const catalogue::ToneId& tone, std::uint8_t note, std::uint8_t velocity) {
  auto store = store_->read();
  return pick_layered_articulation(store->ghost_sets, tone, note, velocity, kGhostTag);
}

file_access::SharedSample SampleLibrary::round_robin_sample_set5(const catalogue::ToneId& tone, std::uint8_t note, std::uint8_t velocity) {
  auto store = store_->read();
  return pick_layered_articulation(store->stac_sets, tone, note, velocity, kStacTag);
}

bool SampleLibrary::has_palm_mute_samples(const catalogue::ToneId& tone) {
  const auto folder = catalogue::instrument_folder_path(audio_root_, tone);
  if (!folder || !file_access::vfs::vfs_is_dir(*folder)) return false;
  for (const auto& dir : catalogue::instrument_layer_dirs(*folder)) {
    for (const auto& entry : catalogue::scan_instrument_samples(dir).entries)
      if (is_palm_mute_stem(entry.stem)) return true;
  }
  return false;
}

}  // namespace quiravo::sample_store
