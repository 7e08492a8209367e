/*
 * Repairs broken paths in an instrument's filemap.json sample maps in two ways: prefix-swap rules,
 * cached for the run in rebase_cache and stored in sample_path_map.json, and a search of a folder
 * the user names for files with the missing names. relink_from_search_folder reads each map and
 * its missing keys, applies the stored rules, then searches only for names the rules could not
 * fix. It picks, for each key, the candidate sharing the most trailing components with the old
 * path. It writes the results through store_healed_paths, learns one rule from the first healed
 * move and puts it at the front of the stored and cached list. Last, it sweeps the other
 * instruments under the library roots with the rules.
 */
#include "catalogue/relink.h"

#include <algorithm>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "catalogue/filemap.h"
#include "catalogue/folder_vocabulary.h"
#include "catalogue/instrument_walk.h"
#include "common/atomic_file.h"
#include "common/json_read.h"
#include "common/json_write.h"
#include "common/log.h"
#include "common/read_file.h"
#include "common/rwlock.h"
#include "common/unicode.h"
#include "paths_log/app_paths.h"

namespace quiravo::catalogue::relink {
namespace {

namespace fs = std::filesystem;

// Unset until the first load of the run; an empty list counts as set.
RwLocked<std::optional<std::vector<PathRebase>>>& rebase_cache() {
  // A function-local static, built once on first use; an empty optional means no load has happened
  // yet, and reset_path_rebase_cache returns it to that state.
  static RwLocked<std::optional<std::vector<PathRebase>>> cache;
  return cache;
}

// One object member by key; none when absent, and a failure when repeated.
struct FieldLookup {
  const json::Value* value = nullptr;
  bool repeated = false;
};
// Walks every member instead of stopping at the first match, so a key given twice is seen; value
// then points at the last occurrence.
FieldLookup field(const json::Value& object, std::string_view key) {
  FieldLookup out;
  for (const auto& m : object.members()) {
    if (m.key != key) continue;
    if (out.value != nullptr) out.repeated = true;
    out.value = &m.value;
  }
  return out;
}

// Accepts either ["old", "new"] or an object with string oldPrefix and newPrefix; extra keys are
// ignored, but a repeated prefix key rejects the rule.
std::optional<PathRebase> parse_rule(const json::Value& rule) {
  if (rule.is_array()) {
    const auto& items = rule.items();
    if (items.size() != 2 || !items[0].is_string() || !items[1].is_string()) return std::nullopt;
    return PathRebase{items[0].as_string(), items[1].as_string()};
  }
  if (!rule.is_object()) return std::nullopt;
  const auto old_prefix = field(rule, "oldPrefix");
  const auto new_prefix = field(rule, "newPrefix");
  if (old_prefix.repeated || new_prefix.repeated) return std::nullopt;
  if (old_prefix.value == nullptr || !old_prefix.value->is_string()) return std::nullopt;
  if (new_prefix.value == nullptr || !new_prefix.value->is_string()) return std::nullopt;
  return PathRebase{old_prefix.value->as_string(), new_prefix.value->as_string()};
}

// One bad item rejects the whole list rather than being skipped, so a single malformed rule leaves
// the file giving no rules at all.
std::optional<std::vector<PathRebase>> parse_rule_list(const json::Value& list) {
  if (!list.is_array()) return std::nullopt;
  std::vector<PathRebase> rules;
  for (const auto& item : list.items()) {
    auto rule = parse_rule(item);
    if (!rule) return std::nullopt;
    rules.push_back(std::move(*rule));
  }
  return rules;
}

std::vector<PathRebase> read_rules_from_data_folder() {
  const auto data = paths_log::app_paths::data_dir();
  if (!data) return {};
  const auto text = read_file(*data / kPathMapFileName);
  if (!text) return {};
  // Any fault yields an empty list, which load_path_rebases then caches, so the file is not read
  // again this run.
  return parse_path_rebases(*text).value_or(std::vector<PathRebase>{});
}

bool is_regular_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// The rebased path when `prefix` covers `path` by whole components.
std::optional<std::string> rebase(const std::string& path, const PathRebase& rule) {
  // E.g. old prefix "/Volumes/Old" and path "/Volumes/Old/Piano/a.wav": the components
  // ["/","Volumes","Old"] match the path's first three, giving new_prefix/Piano/a.wav.
  // "/Volumes/Older/x" fails, because "Older" differs from "Old" as a whole component.
  const auto prefix = path_components(rule.old_prefix);
  // An empty old prefix names no folder, so it moves nothing.
  if (prefix.empty()) return std::nullopt;
  const auto parts = path_components(path);
  if (parts.size() < prefix.size()) return std::nullopt;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (parts[i] != prefix[i]) return std::nullopt;
  fs::path rebased(rule.new_prefix);
  for (std::size_t i = prefix.size(); i < parts.size(); ++i) rebased /= parts[i];
  return rebased.string();
}

}  // namespace

// E.g. "/a//b/" gives ["/","a","b"], "a/b" gives ["a","b"], "/" gives ["/"] and "" gives nothing.
// Running the loop up to at == size lets the last name after the final slash be taken.
std::vector<std::string> path_components(std::string_view path) {
  std::vector<std::string> parts;
  if (!path.empty() && path.front() == '/') parts.emplace_back("/");
  std::size_t at = 0;
  while (at <= path.size()) {
    const auto next = path.find('/', at);
    const auto end = next == std::string_view::npos ? path.size() : next;
    if (end > at) parts.emplace_back(path.substr(at, end - at));
    if (next == std::string_view::npos) break;
    at = next + 1;
  }
  return parts;
}

// Invalid JSON, an object without "mappings" or with it twice, and a non-array in either form all
// give none; other object keys are ignored.
std::optional<std::vector<PathRebase>> parse_path_rebases(std::string_view text) {
  auto doc = json::parse(text);
  if (!doc) return std::nullopt;
  if (doc->is_array()) return parse_rule_list(*doc);
  if (!doc->is_object()) return std::nullopt;
  const auto mappings = field(*doc, "mappings");
  if (mappings.value == nullptr || mappings.repeated) return std::nullopt;
  return parse_rule_list(*mappings.value);
}

std::vector<PathRebase> load_path_rebases() {
  {
    auto cached = rebase_cache().read();
    // Fast path: a copy taken under the read lock.
    if (cached->has_value()) return **cached;
  }
  // Read outside the lock; a concurrent first load may win, and then its list stands.
  auto rules = read_rules_from_data_folder();
  auto cache = rebase_cache().write();
  // Rechecked under the write lock: if another thread stored a list in between, through a first
  // load or set_path_rebases, that list is kept and this read is dropped.
  if (!cache->has_value()) *cache = std::move(rules);
  return **cache;
}

// Overwrites unconditionally, whether or not a load has happened.
void set_path_rebases(std::vector<PathRebase> rules) { *rebase_cache().write() = std::move(rules); }

// Rules are tried in list order for each key, so earlier rules take priority; this is why
// with_rule_in_front places a learned rule first. Keys absent from the map or holding non-strings
// are skipped.
std::map<std::string, std::string> apply_path_rebases(const json::Value& map, const std::vector<std::string>& missing,
                                                       const std::vector<PathRebase>& rules) {
  std::map<std::string, std::string> healed;
  if (rules.empty() || missing.empty() || !map.is_object()) return healed;
  for (const auto& key : missing) {
    const json::Value* value = map.find(key);
    if (value == nullptr || !value->is_string()) continue;
    for (const auto& rule : rules) {
      const auto candidate = rebase(value->as_string(), rule);
      if (candidate && is_regular_file(*candidate)) {
        healed.emplace(key, *candidate);
        break;
      }
    }
  }
  return healed;
}

// Components are compared exactly, e.g. "/old/lib/Piano/a.wav" against "/new/Piano/a.wav" gives 2
// (a.wav and Piano).
std::size_t common_suffix_len(std::string_view a, std::string_view b) {
  const auto pa = path_components(a);
  const auto pb = path_components(b);
  std::size_t n = 0;
  while (n < pa.size() && n < pb.size() && pa[pa.size() - 1 - n] == pb[pb.size() - 1 - n]) ++n;
  return n;
}

namespace testing {
// Clearing to an empty optional, not an empty list, makes the next load_path_rebases read the file
// again.
void reset_path_rebase_cache() { rebase_cache().write()->reset(); }
}  // namespace testing


namespace {

constexpr std::string_view kLogTarget = "quiravo::relink";

// One sample folder of the instrument whose filemap.json is an object.
struct MapRecord {
  fs::path folder;
  // The parsed filemap object, which stays unchanged; its values are the old paths that healing
  // and rule learning compare against.
  json::Value map;
  // Keys whose files parse_filemap judged absent.
  std::vector<std::string> missing;
  // Key to new path, filled first by the stored rules and then by the search.
  std::map<std::string, std::string> healed;
};

// The wanted file names and, per name, the paths found in search order.
struct SearchState {
  // Keyed by bare file name, so every key missing the same name, in any map, shares one list.
  std::unordered_map<std::string, std::vector<std::string>> candidates;  // every wanted name, found or not
  // Counts names with at least one candidate, not paths found.
  std::size_t found = 0;
};

// The pointer points into `map` and is valid only while that map lives; keys that are absent or
// hold non-strings give null.
const std::string* old_path_of(const json::Value& map, const std::string& key) {
  const json::Value* value = map.find(key);
  return value != nullptr && value->is_string() ? &value->as_string() : nullptr;
}

// Splits on '/' only: "/a/b.wav" gives "b.wav", and a path with no slash is returned whole.
std::string last_component(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::vector<MapRecord> read_records(const fs::path& instrument) {
  std::vector<MapRecord> records;
  for (const auto& folder : instrument_sample_dirs(instrument)) {
    // Folders without a readable filemap are skipped, so the caller reports an error only when no
    // folder has one.
    auto map = filemap::read_filemap(folder);
    if (!map) continue;
    auto parsed = filemap::parse_filemap(*map, filemap::file_is_present);
    records.push_back({folder, std::move(*map), std::move(parsed.missing), {}});
  }
  return records;
}

SearchState wanted_names(const std::vector<MapRecord>& records) {
  SearchState state;
  for (const auto& record : records)
    for (const auto& key : record.missing) {
      // Keys the rules already healed are not searched for.
      if (record.healed.contains(key)) continue;
      const std::string* old_path = old_path_of(record.map, key);
      if (old_path == nullptr) continue;
      auto name = last_component(*old_path);
      // Names that are not valid UTF-8 are never searched; try_emplace adds each name once, with
      // an empty list.
      if (unicode::is_valid_utf8(name)) state.candidates.try_emplace(std::move(name));
    }
  return state;
}

// Depth first from the root, entries in listing order; stops descending once
// every name has a candidate (the folders then waiting are still read) and
// ends at the deadline with what it has.
void search_folder(const fs::path& root, SearchState& state, std::chrono::steady_clock::duration limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  const auto expired = [&] { return std::chrono::steady_clock::now() >= deadline; };
  std::vector<fs::path> stack{root};
  // finishing starts once every name has a candidate: no more folders are pushed, and budget is
  // set to the stack size, so the folders already queued are still read for extra candidates
  // before the walk stops.
  bool finishing = false;
  std::size_t budget = 0;
  while (!stack.empty()) {
    const fs::path folder = std::move(stack.back());
    stack.pop_back();
    // The deadline is checked per folder and per entry, so a huge listing cannot overrun it by
    // much.
    if (expired()) return;
    if (finishing) {
      if (budget == 0) return;
      --budget;
    }
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) continue;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (expired()) return;
      std::error_code status_ec;
      // symlink_status reports links as links, so they are skipped here and never followed as
      // folders or counted as files.
      const auto status = it->symlink_status(status_ec);
      if (status_ec || fs::is_symlink(status)) continue;
      const std::string name = it->path().filename().string();
      if (!unicode::is_valid_utf8(name)) continue;
      if (fs::is_directory(status)) {
        // Folders beginning with "." are not entered, but files beginning with "." are still
        // matched.
        if (!finishing && !name.starts_with('.')) stack.push_back(it->path());
        continue;
      }
      const auto wanted = state.candidates.find(name);
      if (wanted == state.candidates.end()) continue;
      // found rises only on a name's first candidate, so it counts distinct names and can reach
      // candidates.size().
      if (wanted->second.empty()) ++state.found;
      wanted->second.push_back(it->path().string());
    }
    // Checked after each whole listing, so the folder that completes the set is always listed to
    // its end.
    if (!finishing && state.found == state.candidates.size()) {
      finishing = true;
      budget = stack.size();
    }
  }
}

// Each key still unhealed gets the best path from its name's list; one candidate may heal keys in
// several maps.
void heal_from_candidates(std::vector<MapRecord>& records, const SearchState& state) {
  for (auto& record : records)
    for (const auto& key : record.missing) {
      if (record.healed.contains(key)) continue;
      const std::string* old_path = old_path_of(record.map, key);
      if (old_path == nullptr) continue;
      const auto found = state.candidates.find(last_component(*old_path));
      if (found == state.candidates.end()) continue;
      if (const std::string* winner = best_candidate(*old_path, found->second))
        record.healed.emplace(key, *winner);
    }
}

// The map's current values of the healed keys: a concurrent writer that
// changed one since keeps its value.
std::map<std::string, std::string> previous_values(const json::Value& map,
                                                   const std::map<std::string, std::string>& healed) {
  // The values come from the map read before the search; keys that are absent or hold non-strings
  // are left out.
  std::map<std::string, std::string> previous;
  for (const auto& entry : healed)
    if (const std::string* old_path = old_path_of(map, entry.first)) previous.emplace(entry.first, *old_path);
  return previous;
}

std::uint32_t write_records(const std::vector<MapRecord>& records) {
  std::uint32_t relinked = 0;
  for (const auto& record : records) {
    if (record.healed.empty()) continue;
    std::map<std::string, std::string> healed;
    // Paths are passed through from_utf8_lossy before being stored.
    for (const auto& [key, path] : record.healed) healed.emplace(key, unicode::from_utf8_lossy(path));
    auto stored = filemap::store_healed_paths(record.folder, healed, previous_values(record.map, healed));
    // A failed write is logged and adds nothing to the count; the other maps are still written.
    if (!stored) {
      log::warn(kLogTarget, "[relink] could not write {}: {}", (record.folder / filemap::kFilemapFileName).string(),
                stored.error().full_text());
      continue;
    }
    // Counts every healed key of a map whose store succeeded.
    relinked += static_cast<std::uint32_t>(record.healed.size());
  }
  return relinked;
}

// Only the first healed entry, in record and key order, that yields a rule is used, so one relink
// learns at most one rule even when files came from several places.
std::optional<PathRebase> learn_rule(const std::vector<MapRecord>& records) {
  for (const auto& record : records)
    for (const auto& [key, new_path] : record.healed) {
      const std::string* old_path = old_path_of(record.map, key);
      if (old_path == nullptr) continue;
      if (auto rule = rule_from_move(*old_path, new_path)) return rule;
    }
  return std::nullopt;
}

// Stores the list beside the other data files; a list that cannot be written
// still serves this run from the cache.
void store_rules(const std::vector<PathRebase>& rules) {
  // A missing data folder, a failed create_directories and a failed write are all ignored. The
  // file takes the {"mappings":[...]} form that parse_path_rebases reads back, and
  // keep_member_order keeps oldPrefix before newPrefix.
  const auto data = paths_log::app_paths::data_dir();
  if (!data) return;
  std::error_code ec;
  fs::create_directories(*data, ec);
  auto list = json::Value::array();
  for (const auto& rule : rules) {
    auto item = json::Value::object();
    item.set("oldPrefix", json::Value(rule.old_prefix));
    item.set("newPrefix", json::Value(rule.new_prefix));
    list.items().push_back(std::move(item));
  }
  auto doc = json::Value::object();
  doc.set("mappings", std::move(list));
  json::WriteOptions options;
  options.keep_member_order = true;
  (void)write_file_atomic(*data / kPathMapFileName, json::to_pretty(doc, options) + "\n");
}

// The result counts maps written, not keys; maps that fail to store are skipped without a log.
std::uint32_t sweep_others(const fs::path& instrument, const std::vector<fs::path>& roots,
                           const std::vector<PathRebase>& rules) {
  std::uint32_t healed_maps = 0;
  for (const auto& root : roots)
    for (const auto& relative : collect_instrument_folders(root, root)) {
      // An empty relative path means the root itself is the instrument folder.
      const fs::path other = relative.empty() ? root : root / relative;
      // Skips the instrument just relinked, comparing by components.
      if (paths_log::app_paths::same_components(other, instrument)) continue;
      for (const auto& folder : instrument_sample_dirs(other)) {
        const auto map = filemap::read_filemap(folder);
        if (!map) continue;
        const auto parsed = filemap::parse_filemap(*map, filemap::file_is_present);
        if (parsed.missing.empty()) continue;
        const auto healed = apply_path_rebases(*map, parsed.missing, rules);
        if (healed.empty()) continue;
        const auto stored = filemap::store_healed_paths(folder, healed, previous_values(*map, healed));
        if (!stored) continue;
        ++healed_maps;
        log::info(kLogTarget, "[relink] swept {} paths in {}", healed.size(), folder.string());
      }
    }
  return healed_maps;
}

// Compares by components, so "/a//b/" and "/a/b" count as the same prefix.
bool same_rule(const PathRebase& a, const PathRebase& b) {
  return path_components(a.old_prefix) == path_components(b.old_prefix) &&
         path_components(a.new_prefix) == path_components(b.new_prefix);
}

// E.g. ["/","Volumes","Old"] with count 3 gives "/Volumes/Old", and ["a","b"] with count 2 gives
// "a/b".
std::string join_components(const std::vector<std::string>& parts, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    if (parts[i] == "/") {
      out = "/";
      continue;
    }
    if (!out.empty() && out.back() != '/') out += '/';
    out += parts[i];
  }
  return out;
}

// Refuses kept prefixes that are empty or only "/", which would rebase every path.
bool has_named_folder(const std::vector<std::string>& parts, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i)
    if (parts[i] != "/") return true;
  return false;
}

}  // namespace

// The strict > keeps the first candidate among equal lengths; an empty list gives null, and the
// pointer points into `candidates`.
const std::string* best_candidate(std::string_view old_path, const std::vector<std::string>& candidates) {
  const std::string* best = nullptr;
  std::size_t best_len = 0;
  for (const auto& candidate : candidates) {
    const std::size_t len = common_suffix_len(old_path, candidate);
    if (best == nullptr || len > best_len) {
      best = &candidate;
      best_len = len;
    }
  }
  return best;
}

// E.g. "/Volumes/Old/Lib/Piano/C4.wav" moved to "/Volumes/New/Lib/Piano/C4.wav" shares 3
// components (C4.wav, Piano, Lib). Six minus three keeps ["/","Volumes","Old"], giving the rule
// "/Volumes/Old" to "/Volumes/New". Different file names share 0 and yield no rule.
std::optional<PathRebase> rule_from_move(std::string_view old_path, std::string_view new_path) {
  const std::size_t shared = common_suffix_len(old_path, new_path);
  if (shared == 0) return std::nullopt;
  const auto old_parts = path_components(old_path);
  const auto new_parts = path_components(new_path);
  const std::size_t old_keep = old_parts.size() - shared;
  const std::size_t new_keep = new_parts.size() - shared;
  if (!has_named_folder(old_parts, old_keep) || !has_named_folder(new_parts, new_keep)) return std::nullopt;
  // Equal kept prefixes would make a rule that changes nothing.
  if (std::equal(old_parts.begin(), old_parts.begin() + static_cast<std::ptrdiff_t>(old_keep), new_parts.begin(),
                 new_parts.begin() + static_cast<std::ptrdiff_t>(new_keep)))
    return std::nullopt;
  return PathRebase{join_components(old_parts, old_keep), join_components(new_parts, new_keep)};
}

std::vector<PathRebase> with_rule_in_front(const PathRebase& learned, const std::vector<PathRebase>& current) {
  std::vector<PathRebase> rules{learned};
  for (const auto& rule : current) {
    // The learned rule plus at most 15 others; rules further back in `current` are dropped.
    if (rules.size() == kMaxPathRebases) break;
    if (!same_rule(rule, learned)) rules.push_back(rule);
  }
  return rules;
}

Result<RelinkCounts> relink_from_search_folder(const fs::path& instrument, const fs::path& search_root,
                                               const std::vector<fs::path>& library_roots,
                                               std::chrono::steady_clock::duration search_limit) {
  // Each early error is a text the caller shows to the user.
  if (!is_directory_followed(search_root)) return Error("search folder not found");
  auto records = read_records(instrument);
  if (records.empty()) return Error("no external sample map for this instrument");
  if (std::none_of(records.begin(), records.end(), [](const MapRecord& r) { return !r.missing.empty(); }))
    return Error("nothing to relink");

  auto rules = load_path_rebases();
  // Rules run before the search, so the search only looks for names the rules could not fix.
  for (auto& record : records) record.healed = apply_path_rebases(record.map, record.missing, rules);
  auto search = wanted_names(records);
  if (!search.candidates.empty()) {
    // Skipped when no unhealed key has a searchable name.
    search_folder(search_root, search, search_limit);
    heal_from_candidates(records, search);
  }
  if (std::all_of(records.begin(), records.end(), [](const MapRecord& r) { return r.healed.empty(); }))
    return Error("no matching files found there");

  RelinkCounts counts;
  counts.relinked = write_records(records);
  // Healing that found files but stored none is reported as a write failure, not as success.
  if (counts.relinked == 0) return Error("could not write filemap");

  if (const auto learned = learn_rule(records)) {
    // The cache is reloaded rather than reusing `rules`, so a list set meanwhile is kept behind
    // the new rule.
    rules = with_rule_in_front(*learned, load_path_rebases());
    store_rules(rules);
    set_path_rebases(rules);
  }
  // The sweep uses the newly stored list, or the loaded one when nothing was learned.
  if (!library_roots.empty() && !rules.empty()) counts.healed_others = sweep_others(instrument, library_roots, rules);
  return counts;
}

}  // namespace quiravo::catalogue::relink
