// Path rebases: rules that repair the broken paths of external sample maps
// (filemap.json) by swapping a folder prefix, e.g. /Volumes/Old -> /Volumes/New
// after the user's sample drive got another name.
//
// The rules live in sample_path_map.json of the data folder and are cached for
// the whole run: the first load_path_rebases reads the file (any fault gives no
// rules), later calls copy the cache. Relinking replaces the cached list with
// set_path_rebases. The cache sits behind a writer-preferring reader-writer
// lock; every function here is safe from any thread (not the audio thread).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace quiravo::json {
class Value;
}

namespace quiravo::catalogue::relink {

inline constexpr const char* kPathMapFileName = "sample_path_map.json";

struct PathRebase {
  std::string old_prefix;
  std::string new_prefix;
  friend bool operator==(const PathRebase&, const PathRebase&) = default;
};

// Rules from the text of sample_path_map.json: a JSON array of rules, or an
// object whose one "mappings" member holds that array. A rule is an object with
// the string fields "oldPrefix" and "newPrefix" (other keys ignored) or a
// two-element array of strings. None when anything in the text is malformed.
std::optional<std::vector<PathRebase>> parse_path_rebases(std::string_view text);

// The cached rules (a copy); the first call of the run reads the data folder's
// sample_path_map.json (no data folder, no file or a malformed file: no rules).
std::vector<PathRebase> load_path_rebases();

// Replaces the cached rules (relinking keeps its rules here).
void set_path_rebases(std::vector<PathRebase> rules);

// The keys of `missing` whose value in `map` (a filemap.json object) is a path
// that some rule repairs: the first rule whose old prefix covers the path by
// whole components and whose rebased path names an existing regular file
// (links followed) wins. Key order; the map is not changed.
std::map<std::string, std::string> apply_path_rebases(const json::Value& map, const std::vector<std::string>& missing,
                                                       const std::vector<PathRebase>& rules);

// How many trailing path components two paths share ("/" at the front counts as a component).
std::size_t common_suffix_len(std::string_view a, std::string_view b);

// The components of a path: "/" first for an absolute path, then the names
// between separators (empty names from doubled or trailing separators dropped).
std::vector<std::string> path_components(std::string_view path);

// At most this many rules are kept; a newly learned rule goes to the front.
inline constexpr std::size_t kMaxPathRebases = 16;

struct RelinkCounts {
  std::uint32_t relinked = 0;       // entries of the instrument's own maps rewritten
  std::uint32_t healed_others = 0;  // maps of other instruments the sweep rewrote
  friend bool operator==(const RelinkCounts&, const RelinkCounts&) = default;
};

// Repairs the instrument's external sample maps from a folder the user says now
// holds the missing files: the stored rules first, then a bounded search of
// `search_root` (links and folders whose name begins with "." are not entered)
// for files of the missing names; of several candidates the one sharing most
// trailing components with the old path wins. Learns one prefix rule from the
// move, stores it in sample_path_map.json and the cache, and with `library_roots`
// heals the other instruments under them with the rules. Maps are rewritten
// through store_healed_paths, so a scan healing the same map at once loses
// nothing. Errors are the texts the page shows ("search folder not found", ...).
// Slow (disk walk of up to `search_limit`, then unbounded map I/O): a worker
// thread, never the main or audio thread.
Result<RelinkCounts> relink_from_search_folder(const std::filesystem::path& instrument,
                                               const std::filesystem::path& search_root,
                                               const std::vector<std::filesystem::path>& library_roots,
                                               std::chrono::steady_clock::duration search_limit = std::chrono::seconds(10));

// Of the candidates for an old path (in the order the search found them), the
// one sharing the most trailing components with it; the first found among equals.
const std::string* best_candidate(std::string_view old_path, const std::vector<std::string>& candidates);

// The rule a move from `old_path` to `new_path` teaches: both paths without the
// trailing components they share, when both keep a named folder and differ.
std::optional<PathRebase> rule_from_move(std::string_view old_path, std::string_view new_path);

// `learned` followed by `current` without its equals, cut to kMaxPathRebases.
std::vector<PathRebase> with_rule_in_front(const PathRebase& learned, const std::vector<PathRebase>& current);

namespace testing {
// Forgets the cache so the next load reads the file again. Tests only.
void reset_path_rebase_cache();
}  // namespace testing

}  // namespace quiravo::catalogue::relink
