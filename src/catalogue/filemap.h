// External sample maps: a sample folder's filemap.json maps sample keys (the
// stems under which the library knows the samples, such as "060_C4_dyn2") to
// absolute paths of audio files anywhere on disk. Keys beginning with "_" are
// notes for people; readers skip them and rewrites keep them.
//
// Writes of filemap.json go through one process-wide lock and a temporary file
// renamed into place: the sample scan heals maps while the loader, the fret
// warm-up and commands scan concurrently, and a user's map must never be left
// truncated or lose another writer's change. Read-modify-write callers use
// update_filemap, which re-reads the file under that lock.
// Any thread but the audio thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json_read.h"
#include "common/result.h"

namespace quiravo::catalogue::filemap {

inline constexpr const char* kFilemapFileName = "filemap.json";

struct FilemapParse {
  std::vector<std::pair<std::string, std::string>> resolved;  // key, absolute path of an existing file
  std::vector<std::string> missing;   // usable entries whose file is not there (or whose path is relative)
  std::vector<std::string> unusable;  // bad key, a value that is not text, or no audio/ncw extension
};

using ExistenceTest = std::function<bool(const std::string& path)>;

// True for a key of one of the forms note ("060_C4"), "pedalDown", "pedalUp",
// string ("s3x"), each followed by optional suffix segments ("_rel", "_rel2",
// "_stab", "_pm", "_dyn1".."_dyn4", "_rr" and digits, and a last "_" + a-z).
bool is_usable_key(std::string_view key);

// True for a path whose extension is an audio extension or "ncw", any case.
bool has_sample_extension(std::string_view path);

// Classifies every entry of a map (keys beginning with "_" skipped); a value
// that is not an object gives three empty lists. Each list is in key order.
FilemapParse parse_filemap(const json::Value& map, const ExistenceTest& exists);

// An existing regular file, links followed.
bool file_is_present(const std::string& path);

// The bytes of the folder's filemap.json from the real file system (a map
// inside a pack is never read); none when it cannot be read.
std::optional<std::string> read_filemap_text(const std::filesystem::path& folder);

// The folder's filemap.json as a JSON object; none when it is missing,
// unreadable, not JSON or not an object. Read from the real file system.
std::optional<json::Value> read_filemap(const std::filesystem::path& folder);

// Replaces the healed keys' values with their new paths.
void apply_healed_paths(json::Value& map, const std::map<std::string, std::string>& healed);

// Writes filemap.json (keys in byte order, two-space indent, final newline)
// through a temporary file, under the process-wide map lock. A map in the
// shipped library is never written (shipped_library_change_error).
Result<void> write_filemap(const std::filesystem::path& folder, const json::Value& map);

// Under the process-wide map lock: reads the folder's current map, lets `edit`
// change it and, when `edit` says it changed something, writes it back as
// write_filemap does. The result tells whether the file was written. Fails when
// the map cannot be read (a missing or broken map is never recreated here) or
// lies in the shipped library.
Result<bool> update_filemap(const std::filesystem::path& folder, const std::function<bool(json::Value&)>& edit);

// Writes healed paths into the folder's map on disk, only for keys whose value
// is still the path the healer saw (`previous`); another writer's newer value
// wins. The result tells whether the file was written.
Result<bool> store_healed_paths(const std::filesystem::path& folder, const std::map<std::string, std::string>& healed,
                                const std::map<std::string, std::string>& previous);

// An instrument's external-sample status as the sample report shows it.
struct ExternalMapStatus {
  std::string name;
  std::uint32_t expected = 0;
  std::uint32_t resolved = 0;
  bool external = false;
};

// {"name":...,"expected":...,"resolved":...,"external":...} in that key order, or null.
std::string external_map_status_json(const std::optional<ExternalMapStatus>& status);

}  // namespace quiravo::catalogue::filemap
