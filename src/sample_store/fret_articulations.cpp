/*
 * Builds the articulation sets of a fretted instrument from file names. Each loader scans one
 * folder, filters and groups its files by stem (string number, note or dynamic layer), and hands
 * every group to decode_sorted, which sorts the group by stem and decodes it through the context's
 * decoder. Layered results then go through fill_empty_layers, so a set with any sample leaves no
 * layer empty. Only put_fret_articulations and install_fret_articulations touch the store; the
 * loaders only read files and build values.
 */
#include "sample_store/fret_articulations.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>
#include <utility>
#include <vector>

#include "file_access/sample_stems.h"
#include "sample_store/decode.h"
#include "sample_store/sample_store.h"

namespace quiravo::sample_store {
namespace {

namespace fs = std::filesystem;
using catalogue::ScannedSample;
using Files = std::vector<ScannedSample>;

// Muted-string and slap-mute names carry no note.
constexpr std::uint8_t kUnnotedDecodeNote = 60;

Files files_of(const fs::path& folder) { return catalogue::scan_instrument_samples(folder).entries; }

void sort_by_stem(Files& files) {
  // Stable, so files whose stems are equal keep the order the scan gave them.
  std::stable_sort(files.begin(), files.end(),
                   [](const ScannedSample& a, const ScannedSample& b) { return a.stem < b.stem; });
}

// The files sorted by stem and decoded in that order; failures are skipped.
RoundRobinList decode_sorted(Files files, std::uint8_t note, const FretDecodeContext& context) {
  // The files are taken by value so the sort leaves the caller's list alone; callers that are done
  // with theirs move it in.
  sort_by_stem(files);
  RoundRobinList out;
  for (const auto& file : files) {
    // Every file of the group decodes with the same note, either the group's note or
    // kUnnotedDecodeNote; a failed Result is dropped silently, so the list can be shorter than the
    // files or empty.
    auto decoded = context.decode(file, note, context.settings);
    if (decoded) out.push_back(std::make_shared<const file_access::LoadedSample>(std::move(*decoded)));
  }
  return out;
}

// A note's files decoded per note; notes that decoded nothing are left out.
NoteRoundRobins decode_by_note(const std::map<std::uint8_t, Files>& groups, const FretDecodeContext& context) {
  NoteRoundRobins out;
  for (const auto& [note, files] : groups) {
    // files is const here, so decode_sorted receives a copy of the group to sort.
    auto list = decode_sorted(files, note, context);
    // An empty list means every file of the note failed; the note is then absent, not present with
    // an empty list.
    if (!list.empty()) out.emplace(note, std::move(list));
  }
  return out;
}

// Preference among a string's files: no layer, then "_dyn2", "_dyn3", "_dyn1", "_dyn4".
int muted_string_class(std::string_view stem) {
  // Indexed by the parsed layer, giving classes 1..4; a stem without a layer suffix gets 0.
  // load_muted_string_set keeps only the lowest class a string has, so an unsuffixed file beats
  // every layered one.
  static constexpr int kClassOfLayer[4] = {3, 1, 2, 4};
  const auto layer = file_access::parse_dyn_layer_suffix(stem);
  return layer ? kClassOfLayer[*layer] : 0;
}

// "s0x" in either case, then nothing or "_" and more.
bool is_slap_mute_stem(std::string_view stem) {
  // A stem under three characters cannot match, and this check also keeps the index reads below in
  // range.
  if (stem.size() < 3) return false;
  if ((stem[0] != 's' && stem[0] != 'S') || stem[1] != '0' || (stem[2] != 'x' && stem[2] != 'X')) return false;
  // Exactly "s0x", or that prefix followed by '_': "s0x_2" matches, "s0xa" does not.
  return stem.size() == 3 || stem[3] == '_';
}

bool all_empty(const LayeredLists& lists) {
  return std::all_of(lists.begin(), lists.end(), [](const RoundRobinList& l) { return l.empty(); });
}

}  // namespace

FretDecoder default_fret_decoder() {
  // The lambda captures nothing; a scanned file with an external reference gets a SampleLocation
  // built from its folder and key, and any other file decodes with no location.
  return [](const ScannedSample& file, std::uint8_t note, const file_access::DecodeSettings& settings) {
    std::optional<file_access::SampleLocation> location;
    if (file.external) location = file_access::SampleLocation{file.external->folder, file.external->key};
    return decode_and_attach(file.path, note, location, settings);
  };
}

std::map<std::uint8_t, RoundRobinList> load_muted_string_set(const fs::path& folder, const FretDecodeContext& context) {
  // Per string: the best class seen so far and its files.
  std::map<std::uint8_t, std::pair<int, Files>> chosen;
  // Files are moved out of the scan result as they are kept; the loop variable refers into that
  // temporary list.
  for (auto& file : files_of(folder)) {
    const auto string_number = file_access::muted_string_number(file.stem);
    // Stems that name no string are not muted-string files.
    if (!string_number) continue;
    const int cls = muted_string_class(file.stem);
    // try_emplace stores (cls, no files) only for a new string and leaves a known string's entry
    // untouched, so the two checks below compare against the best class so far.
    auto [it, fresh] = chosen.try_emplace(*string_number, cls, Files{});
    // A worse class is ignored, a better one discards the files gathered so far, an equal one adds
    // to them. Example: for one string "_dyn1" (class 3) comes first, an unsuffixed stem (class 0)
    // then resets the entry, and a later "_dyn2" (class 1) is skipped; only the unsuffixed file is
    // decoded.
    if (!fresh && cls > it->second.first) continue;
    if (cls < it->second.first) it->second = {cls, Files{}};
    it->second.second.push_back(std::move(file));
  }
  std::map<std::uint8_t, RoundRobinList> out;
  for (auto& [string_number, best] : chosen) {
    // Only the best class is decoded; if all of its files fail, the string is left out instead of
    // falling back to a worse class, whose files were discarded above.
    auto list = decode_sorted(std::move(best.second), kUnnotedDecodeNote, context);
    if (!list.empty()) out.emplace(string_number, std::move(list));
  }
  return out;
}

LayeredLists collect_slap_mute_layers(const fs::path& folder, const FretDecodeContext& context) {
  std::array<Files, 4> layered;
  Files unlayered;
  for (auto& file : files_of(folder)) {
    if (!is_slap_mute_stem(file.stem)) continue;
    // A stem with a layer suffix goes to that layer; every other slap-mute stem counts as
    // unlayered.
    if (const auto layer = file_access::parse_dyn_layer_suffix(file.stem)) {
      layered[*layer].push_back(std::move(file));
    } else {
      unlayered.push_back(std::move(file));
    }
  }
  LayeredLists out;
  for (std::size_t l = 0; l < out.size(); ++l) out[l] = decode_sorted(std::move(layered[l]), kUnnotedDecodeNote, context);
  // The unlayered files are decoded even when every layer already has samples.
  const RoundRobinList plain = decode_sorted(std::move(unlayered), kUnnotedDecodeNote, context);
  // The copies share the same samples. After this loop no list is empty unless plain is empty too,
  // so fill_empty_layers only changes anything when some layers decoded and the unlayered files
  // gave nothing.
  for (auto& list : out)
    if (list.empty()) list = plain;
  // When nothing decoded at all, the four lists stay empty.
  if (!all_empty(out)) fill_empty_layers(out);
  return out;
}

LayeredLists load_slap_mute_set(const fs::path& instrument_folder, const FretDecodeContext& context) {
  LayeredLists from_x = collect_slap_mute_layers(instrument_folder / "x", context);
  // Files in "x" take precedence; the instrument folder is scanned only when "x" gave no sample in
  // any layer.
  if (!all_empty(from_x)) return from_x;
  return collect_slap_mute_layers(instrument_folder, context);
}

NoteRoundRobins load_palm_mute_set(const fs::path& instrument_folder, const FretDecodeContext& context) {
  std::map<std::string, ScannedSample> by_stem;
  for (const auto& dir : catalogue::instrument_layer_dirs(instrument_folder)) {
    for (auto& file : files_of(dir)) {
      // The note is needed later to group by, and only palm-mute stems belong in this set.
      if (!file_access::stem_note(file.stem) || !file_access::is_palm_mute_stem(file.stem)) continue;
      const auto it = by_stem.find(file.stem);
      if (it == by_stem.end()) {
        by_stem.emplace(file.stem, std::move(file));
      } else if (file_access::audio_extension_rank(file.path) < file_access::audio_extension_rank(it->second.path)) {
        it->second = std::move(file);
      }
    }
  }
  std::map<std::uint8_t, Files> groups;
  // Every stem here passed stem_note above, so the dereference has a value; walking the stem-keyed
  // map hands each note its files in stem order.
  for (auto& [stem, file] : by_stem) groups[*file_access::stem_note(stem)].push_back(std::move(file));
  return decode_by_note(groups, context);
}

NoteRoundRobins load_harmonic_set(const fs::path& instrument_folder, const FretDecodeContext& context) {
  std::map<std::uint8_t, Files> groups;
  for (auto& file : files_of(instrument_folder / "har")) {
    if (const auto note = file_access::stem_note(file.stem)) groups[*note].push_back(std::move(file));
  }
  return decode_by_note(groups, context);
}

NoteLayeredLists load_articulation_folder_set(const fs::path& instrument_folder, const std::string& subfolder,
                                              const FretDecodeContext& context) {
  std::map<std::uint8_t, std::array<Files, 4>> groups;
  for (auto& file : files_of(instrument_folder / subfolder)) {
    const auto note = file_access::stem_note(file.stem);
    if (!note) continue;
    // A file with neither suffix goes to layer 1.
    std::uint8_t layer = 1;
    // The round-robin suffix is tried first, so its first number decides the layer even for a stem
    // that also carries a dynamic-layer suffix.
    if (const auto rr = file_access::parse_round_robin_suffix(file.stem)) {
      layer = rr->first;
    } else if (const auto dyn = file_access::parse_dyn_layer_suffix(file.stem)) {
      layer = *dyn;
    }
    // Several files of one note and layer become that layer's round-robin list.
    groups[*note][layer].push_back(std::move(file));
  }
  NoteLayeredLists out;
  for (auto& [note, files] : groups) {
    LayeredLists lists;
    for (std::size_t l = 0; l < lists.size(); ++l) lists[l] = decode_sorted(std::move(files[l]), note, context);
    if (!all_empty(lists)) fill_empty_layers(lists);
    // Unlike decode_by_note, a note is kept even when all of its files failed; it then holds four
    // empty lists.
    out.emplace(note, std::move(lists));
  }
  return out;
}

void fill_empty_layers(LayeredLists& lists) {
  const int count = static_cast<int>(lists.size());
  // Layers are filled in index order and written in place, so a layer filled earlier can serve a
  // later one.
  for (int c = 0; c < count; ++c) {
    if (!lists[c].empty()) continue;
    int nearest = -1;
    for (int i = 0; i < count; ++i) {
      if (i == c || lists[i].empty()) continue;
      // Strict < keeps the lower index on equal distance. Example: {A, -, B, -}: layer 1 is one
      // away from both 0 and 2 and takes A; layer 3 is nearest to 2 and takes B.
      if (nearest < 0 || std::abs(i - c) < std::abs(nearest - c)) nearest = i;
    }
    // When no list has samples, nothing changes.
    if (nearest >= 0) lists[c] = lists[nearest];
  }
}

void put_fret_articulations(SampleStore& store, const catalogue::ToneId& tone, FretArticulations sets) {
  // Assignment through operator[] inserts the tone or replaces what it held; an empty set still
  // replaces an older one.
  store.muted_string_sets[tone] = std::move(sets.muted_strings);
  store.slap_mute_set[tone] = std::move(sets.slap_mute);
  store.palm_mute_sets[tone] = std::move(sets.palm_mutes);
  store.harmonic_sets[tone] = std::move(sets.harmonics);
  store.ghost_sets[tone] = std::move(sets.ghost);
  store.stac_sets[tone] = std::move(sets.stac);
}

void install_fret_articulations(SampleStoreLock& store_lock, const catalogue::ToneId& tone, FretArticulations sets) {
  {
    // The guard lives only in this block, so the lock is released when the block is left.
    auto store = store_lock.write();
    // The tone's entry may have been removed while its sets were decoding; only a tone that still
    // has a fret-layer entry receives them.
    if (store->fret_layers.contains(tone)) {
      put_fret_articulations(*store, tone, std::move(sets));
      return;
    }
  }
  // Nothing to attach them to: `sets` is dropped here, outside the lock.
}

}  // namespace quiravo::sample_store
