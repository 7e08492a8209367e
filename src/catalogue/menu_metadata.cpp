/*
 * Collects the menu inputs of a library tree: each instrument.json is parsed down to its id,
 * menuHidden and type, and each _order.txt is kept as text, both keyed by their path relative to a
 * base folder. scan recurses through the tree and shares one set of (device, inode) pairs, so
 * every folder is entered only once however many links reach it. scan_menu_metadata seeds that set
 * with the starting folder. collect_menu_metadata scans the audio library first and then the
 * second location, so the second location's entries overwrite equal keys.
 */
#include "catalogue/menu_metadata.h"

#include <sys/stat.h>

#include <set>
#include <utility>

#include "paths_log/app_paths.h"
#include "common/json_read.h"
#include "common/read_file.h"
#include "common/unicode.h"
#include "file_access/name_text.h"
#include "file_access/vfs.h"

namespace quiravo::catalogue {

namespace fs = std::filesystem;

namespace {

using FolderId = std::pair<dev_t, ino_t>;

// Gives none when the key is absent or holds something other than a string.
std::optional<std::string> string_member(const json::Value& document, std::string_view key) {
  const json::Value* value = document.find(key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->as_string();
}

// A document that is not an object yields an entry with all three fields empty, and that entry is
// still stored.
MenuJsonEntry menu_entry(const json::Value& document) {
  if (!document.is_object()) return {};
  MenuJsonEntry entry;
  entry.id = string_member(document, "id");
  if (const json::Value* hidden = document.find("menuHidden")) entry.menu_hidden = hidden->get_bool();
  entry.type = string_member(document, "type");
  return entry;
}

// Gives none for a path that is not below `base`. For example, base /lib and
// /lib/chords/Grand/instrument.json give "chords/Grand/instrument.json". Backslashes are turned
// into slashes so keys look the same on every platform.
std::optional<std::string> key_below(const fs::path& path, const fs::path& base) {
  const fs::path relative = path.lexically_relative(base);
  if (relative.empty() || *relative.begin() == "..") return std::nullopt;
  std::string key = unicode::from_utf8_lossy(relative.generic_string());
  for (char& c : key) {
    if (c == '\\') c = '/';
  }
  return key;
}

void scan(const fs::path& dir, const fs::path& base, MenuMetadata& into, std::set<FolderId>& visited) {
  auto listing = file_access::vfs::DirListing::open(dir);
  if (!listing) return;
  while (auto entry = listing->next()) {
    struct stat st {};
    // stat follows links, so a link to a folder is treated as that folder. An entry whose stat
    // fails, such as a dangling link, is skipped.
    if (::stat(entry->path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      // A link back to an ancestor (or a second link to one folder) is entered once.
      if (visited.insert({st.st_dev, st.st_ino}).second) scan(entry->path, base, into, visited);
      continue;
    }
    if (!unicode::is_valid_utf8(entry->name)) continue;
    const bool order_file = entry->name == "_order.txt";
    if (!order_file && entry->name != "instrument.json") continue;
    const auto key = key_below(entry->path, base);
    if (!key) continue;
    auto text = read_file(entry->path);
    if (!text || !unicode::is_valid_utf8(*text)) continue;  // read as text: invalid UTF-8 is a read failure
    if (order_file) {
      into.order_files[*key] = std::move(*text);
      continue;
    }
    auto document = json::parse(*text);
    // Text that does not parse adds nothing. Any earlier entry under the same key stays.
    if (document) into.instrument_jsons[*key] = menu_entry(*document);
  }
}

}  // namespace

void scan_menu_metadata(const fs::path& dir, const fs::path& base, MenuMetadata& into) {
  std::set<FolderId> visited;
  struct stat st {};
  // Recording the start folder stops a link inside the tree that points back at it from scanning
  // it again. If this stat fails, the start folder is not recorded.
  if (::stat(dir.c_str(), &st) == 0) visited.insert({st.st_dev, st.st_ino});
  scan(dir, base, into, visited);
}

Result<MenuMetadata> collect_menu_metadata() {
  auto root = paths_log::app_paths::find_audio_dir();
  if (!root) return std::move(root).error();
  MenuMetadata metadata;
  scan_menu_metadata(*root, *root, metadata);
  if (const auto second = paths_log::app_paths::second_audio_root()) {
    for (const char* category : {"chords", "bass", "melody"}) {
      std::error_code ec;
      // Only the categories that exist as folders are scanned. Their keys are relative to the
      // second root, so "chords/..." keys from it replace the library's equal keys.
      if (fs::is_directory(*second / category, ec)) scan_menu_metadata(*second / category, *second, metadata);
    }
  }
  return metadata;
}

}  // namespace quiravo::catalogue
