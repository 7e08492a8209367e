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

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

namespace testing {
// Forgets the cache so the next load reads the file again. Tests only.
void reset_path_rebase_cache();
}  // namespace testing

}  // namespace quiravo::catalogue::relink
