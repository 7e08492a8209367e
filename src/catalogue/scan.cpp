/*
 * Builds the sample list of an instrument folder and sorts each sample into the stem grammar.
 * scan_instrument_samples lists local audio files, one per stem, then adds entries from the
 * folder's file map whose stems have no local file, after rebase rules have healed missing map
 * entries. classify_instrument_samples runs that scan over an optional extra folder, the folder
 * itself and its digit-named subfolders, classifies every stem, and lets the first folder that
 * claims a note keep it. list_muted_string_numbers walks the same folders, without the extra one,
 * to collect muted string numbers.
 */
#include "catalogue/scan.h"

#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>

#include "common/log.h"
#include "common/unicode.h"
#include "catalogue/filemap.h"
#include "catalogue/folder_vocabulary.h"
#include "catalogue/relink.h"
#include "file_access/sample_stems.h"
#include "file_access/vfs.h"
#include "paths_log/app_paths.h"

namespace quiravo::catalogue {
namespace {

namespace fs = std::filesystem;

constexpr const char* kScanTarget = "quiravo::sample_loader::scan";
constexpr const char* kFilemapTarget = "quiravo::filemap";
constexpr const char* kRelinkTarget = "quiravo::relink";

// Component by component, each component as bytes.
bool path_less(const fs::path& a, const fs::path& b) {
  // Because whole components are compared, a/b sorts before a-b/x, while a plain string comparison
  // would put a-b/x first since '-' is below '/'.
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [](const fs::path& x, const fs::path& y) { return x.native() < y.native(); });
}

// Step 1-4: one audio file per stem, sorted by path.
std::vector<ScannedSample> scan_local_files(const fs::path& folder) {
  auto listing = file_access::vfs::vfs_read_dir(folder);
  // An unreadable directory gives an empty list rather than an error.
  if (!listing) return {};
  std::map<std::string, fs::path> by_stem;
  for (const auto& entry : *listing) {
    if (!entry.is_file || !is_audio_file(entry.path)) continue;
    const std::string name = entry.path.filename().string();
    const std::string stem(file_access::split_file_name(name).stem);
    // Stems that are not valid UTF-8 are dropped.
    if (!unicode::is_valid_utf8(stem)) continue;
    auto [it, inserted] = by_stem.emplace(stem, entry.path);
    // When several files share a stem, the one with the lower audio_extension_rank is kept, and on
    // a tie the file listed first stays.
    if (!inserted && file_access::audio_extension_rank(entry.path) < file_access::audio_extension_rank(it->second)) it->second = entry.path;
  }
  std::vector<ScannedSample> entries;
  entries.reserve(by_stem.size());
  for (auto& [stem, path] : by_stem) entries.push_back({stem, std::move(path), std::nullopt});
  // by_stem orders entries by stem, so the result is sorted again by path.
  std::sort(entries.begin(), entries.end(),
            [](const ScannedSample& a, const ScannedSample& b) { return path_less(a.path, b.path); });
  return entries;
}

// Step 8: rebase rules for the missing keys; the healed paths serve this scan
// even when the map cannot be rewritten.
void heal_missing(const fs::path& folder, const fs::path& map_path, json::Value& map, filemap::FilemapParse& parse) {
  // Healing is applied only when there are missing keys and at least one rebase rule gives them a
  // new path.
  if (parse.missing.empty()) return;
  const auto healed = relink::apply_path_rebases(map, parse.missing, relink::load_path_rebases());
  if (healed.empty()) return;
  std::map<std::string, std::string> previous;
  for (const auto& [key, path] : healed) {
    (void)path;
    // The old string values are captured before apply_healed_paths overwrites them, so
    // store_healed_paths receives both the old and the new value of each healed key.
    if (const auto* value = map.find(key); value != nullptr && value->is_string()) previous[key] = value->as_string();
  }
  filemap::apply_healed_paths(map, healed);
  if (paths_log::app_paths::lies_in_shipped_audio_dir(folder)) {
    log::info(kRelinkTarget, "[relink] healed {} paths in {} for this run; the shipped library is not rewritten",
              healed.size(), folder.string());
  } else if (auto stored = filemap::store_healed_paths(folder, healed, previous); !stored) {
    log::warn(kRelinkTarget, "[relink] could not rewrite {}: {}", map_path.string(), stored.error().full_text());
  } else {
    log::info(kRelinkTarget, "[relink] silently healed {} paths in {}", healed.size(), folder.string());
  }
  // Parsed again so that the caller's resolved and missing lists reflect the healed paths.
  parse = filemap::parse_filemap(map, filemap::file_is_present);
}

// Steps 5-11.
void add_external_samples(const fs::path& folder, SampleScan& scan) {
  const fs::path map_path = folder / filemap::kFilemapFileName;
  const auto text = filemap::read_filemap_text(folder);
  // With no map text the scan's resolved, missing and invalid lists are left untouched. The same
  // holds on a parse failure or a non-object map.
  if (!text) return;
  auto map = json::parse(*text);
  if (!map) {
    log::warn(kFilemapTarget, "[filemap] parse failed for {}: {}", map_path.string(), map.error().full_text());
    return;
  }
  if (!map->is_object()) {
    log::warn(kFilemapTarget, "[filemap] {} is not a JSON object; ignoring", map_path.string());
    return;
  }
  auto parse = filemap::parse_filemap(*map, filemap::file_is_present);
  heal_missing(folder, map_path, *map, parse);

  std::set<std::string_view> local_stems;
  for (const auto& entry : scan.entries) local_stems.insert(entry.stem);
  std::vector<ScannedSample> external;
  for (const auto& [key, path] : parse.resolved) {
    // A local file takes precedence over a map entry with the same stem.
    if (local_stems.contains(key)) continue;
    // The folder and key are kept so that sample_location can later point back to this map entry.
    external.push_back({key, fs::path(path), ExternalSampleRef{folder, key}});
  }
  scan.entries.insert(scan.entries.end(), std::make_move_iterator(external.begin()),
                      std::make_move_iterator(external.end()));

  // Logged only when some entries are missing or unusable, with the total counting all three
  // groups.
  if (!parse.missing.empty() || !parse.unusable.empty()) {
    const std::size_t total = parse.resolved.size() + parse.missing.size() + parse.unusable.size();
    log::warn(kScanTarget, "[filemap] {}: {} missing, {} invalid of {} entries", folder.string(), parse.missing.size(),
              parse.unusable.size(), total);
  }
  scan.resolved = std::move(parse.resolved);
  scan.missing = std::move(parse.missing);
  scan.invalid = std::move(parse.unusable);
}

// One stem by the grammar; none when it is not part of the main set.
std::optional<ClassifiedSample> classify(const ScannedSample& entry) {
  const std::string_view stem = entry.stem;
  ClassifiedSample out;
  out.path = entry.path;
  out.external = entry.external;
  // Checked before the length test, so a short pedal-down stem is still kept. Such a sample has no
  // note set.
  if (file_access::is_pedal_down_stem(stem)) {
    out.pedal_down = true;
    return out;
  }
  // Pedal-up stems, stems under three characters, stems without a note and palm-mute stems are not
  // part of the main set.
  if (stem.size() < 3 || file_access::is_pedal_up_stem(stem)) return std::nullopt;
  const auto note = file_access::stem_note(stem);
  if (!note || file_access::is_palm_mute_stem(stem)) return std::nullopt;
  out.note = *note;
  // The first matching predicate decides the kind. A layer is set only for releases, round robins
  // and plain samples.
  if (file_access::is_release_round_robin_stem(stem)) {
    out.release_round_robin = true;
  } else if (file_access::is_release_stem(stem)) {
    out.release = true;
    out.layer = file_access::release_layer(stem);
  } else if (file_access::is_stab_stem(stem)) {
    out.stab = true;
  } else if (const auto rr = file_access::parse_round_robin_suffix(stem)) {
    out.round_robin = true;
    out.layer = rr->first;
  } else {
    out.letter_variant = file_access::is_layer_letter_variant(stem);
    out.layer = file_access::parse_dyn_layer_suffix(stem);
  }
  return out;
}

// Only plain, letter-variant and round-robin samples take ownership of a note.
bool claims_note(const ClassifiedSample& s) { return !s.release && !s.release_round_robin && !s.stab && !s.pedal_down; }

// Digit-named subfolders, by path.
std::vector<fs::path> digit_layer_dirs(const fs::path& folder) {
  std::vector<fs::path> dirs;
  auto listing = file_access::vfs::vfs_read_dir(folder);
  if (!listing) return dirs;
  for (const auto& entry : *listing) {
    // Symlinked directories are skipped, and only names made entirely of ASCII digits count.
    if (!entry.is_dir || entry.is_symlink) continue;
    const std::string name = entry.path.filename().string();
    if (!name.empty() && std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
      dirs.push_back(entry.path);
  }
  // The comparison is bytewise, so "10" sorts before "2".
  std::sort(dirs.begin(), dirs.end(), path_less);
  return dirs;
}

}  // namespace

std::optional<file_access::SampleLocation> sample_location(const ClassifiedSample& sample) {
  // Local files have no location here.
  if (!sample.external) return std::nullopt;
  return file_access::SampleLocation{sample.external->folder, sample.external->key};
}

SampleScan scan_instrument_samples(const fs::path& folder) {
  SampleScan scan;
  scan.entries = scan_local_files(folder);
  add_external_samples(folder, scan);
  return scan;
}

std::vector<fs::path> instrument_layer_dirs(const fs::path& folder) {
  // The folder itself always comes first, ahead of its digit subfolders.
  std::vector<fs::path> dirs{folder};
  auto layers = digit_layer_dirs(folder);
  dirs.insert(dirs.end(), layers.begin(), layers.end());
  return dirs;
}

std::vector<ClassifiedSample> classify_instrument_samples(const fs::path& folder,
                                                          const std::optional<fs::path>& extra_folder) {
  std::vector<fs::path> folders;
  // The extra folder is added only when the VFS resolves it, and it goes first so it has the first
  // claim on every note.
  if (extra_folder && !std::holds_alternative<file_access::vfs::VfsMissing>(file_access::vfs::vfs_resolve(*extra_folder)))
    folders.push_back(*extra_folder);
  for (auto& dir : instrument_layer_dirs(folder)) folders.push_back(std::move(dir));

  std::vector<ClassifiedSample> out;
  // Owner of each note: the index of the first folder that claimed it.
  std::unordered_map<std::uint8_t, std::size_t> owner;
  for (std::size_t f = 0; f < folders.size(); ++f) {
    for (const auto& entry : scan_instrument_samples(folders[f]).entries) {
      auto sample = classify(entry);
      if (!sample) continue;
      // Pedal-down samples skip the ownership check entirely and are always kept.
      if (!sample->pedal_down) {
        const auto it = owner.find(sample->note);
        // Folder paths are compared rather than indices, so the same path reached twice is treated
        // as one owner. A sample of an owned note from another folder is dropped, but a release
        // found before any claim is kept without claiming the note.
        if (it != owner.end() && folders[it->second] != folders[f]) continue;
        if (it == owner.end() && claims_note(*sample)) owner.emplace(sample->note, f);
      }
      out.push_back(std::move(*sample));
    }
  }
  return out;
}

std::vector<std::uint8_t> list_muted_string_numbers(const fs::path& folder) {
  std::set<std::uint8_t> strings;
  // Scans local and map entries without classifying them, and the set removes duplicates and
  // returns the numbers in ascending order.
  for (const auto& dir : instrument_layer_dirs(folder))
    for (const auto& entry : scan_instrument_samples(dir).entries)
      if (const auto number = file_access::muted_string_number(entry.stem)) strings.insert(*number);
  return {strings.begin(), strings.end()};
}

}  // namespace quiravo::catalogue
