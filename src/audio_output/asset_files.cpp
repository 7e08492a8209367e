/*
 * Finds asset files below the resources folder. A family's folder is resolved through the
 * application paths, listed through the virtual file system, and filtered by extension without
 * regard to ASCII case. Lookups then pick the smallest matching path, a preferred reverb name, a
 * case-insensitive stem match, or the neighbour of a file in a sorted, wrapping list. Returned
 * paths are UTF-8 text, converted lossily, except in adjacent_path, which skips names that are not
 * valid UTF-8.
 */
#include "audio_output/asset_files.h"

#include <algorithm>

#include "common/unicode.h"
#include "file_access/vfs.h"
#include "paths_log/app_paths.h"

namespace quiravo::audio_output {

namespace vfs = file_access::vfs;

namespace {

std::string path_text(const std::filesystem::path& path) { return unicode::from_utf8_lossy(path.string()); }

// A path that is not a directory and a listing that fails both become none, which every caller
// treats as a missing folder.
std::optional<std::vector<vfs::VfsDirEntry>> list_folder(const std::filesystem::path& folder) {
  if (!vfs::vfs_is_dir(folder)) return std::nullopt;
  auto entries = vfs::vfs_read_dir(folder);
  if (!entries) return std::nullopt;
  return std::move(*entries);
}

}  // namespace

const AssetKind& cabinet_assets() {
  // Built once on the first call and returned by reference, so callers may keep the address.
  static const AssetKind kind{"audio/IR/cab", {"wav"}};
  return kind;
}
const AssetKind& reverb_assets() {
  static const AssetKind kind{"audio/IR/rev", {"wav"}};
  return kind;
}
const AssetKind& amp_assets() {
  static const AssetKind kind{"amps", {"nam", "namb"}};
  return kind;
}

const AssetKind* asset_kind_named(std::string_view kind) {
  if (kind == "nam") return &amp_assets();
  if (kind == "cab") return &cabinet_assets();
  if (kind == "rev") return &reverb_assets();
  return nullptr;
}

std::optional<std::string_view> file_extension(std::string_view file_name) {
  // Without this check the dot search would give ".." an empty extension. For comparison,
  // "a.tar.gz" gives "gz" and ".wav" gives none.
  if (file_name == "..") return std::nullopt;
  const auto dot = file_name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return file_name.substr(dot + 1);
}

bool has_extension(std::string_view file_name, const std::vector<std::string_view>& extensions) {
  const auto ext = file_extension(file_name);
  if (!ext) return false;
  return std::any_of(extensions.begin(), extensions.end(),
                     [&](std::string_view e) { return unicode::equals_ignore_ascii_case(*ext, e); });
}

std::optional<std::filesystem::path> asset_folder(const AssetKind& kind) {
  return paths_log::app_paths::resource_path(std::filesystem::path(kind.folder));
}

std::optional<std::string> first_asset_file(const std::filesystem::path& folder,
                                            const std::vector<std::string_view>& extensions) {
  const auto entries = list_folder(folder);
  if (!entries) return std::nullopt;
  std::optional<std::string> first;
  for (const vfs::VfsDirEntry& e : *entries) {
    if (!has_extension(e.path.filename().string(), extensions)) continue;
    std::string text = path_text(e.path);
    // The comparison is on the converted text, so the result does not depend on listing order.
    if (!first || text < *first) first = std::move(text);
  }
  return first;
}

std::optional<std::string> default_reverb_ir_path() {
  const auto folder = asset_folder(reverb_assets());
  if (!folder) return std::nullopt;
  const auto entries = list_folder(*folder);
  if (!entries) return std::nullopt;
  for (const vfs::VfsDirEntry& e : *entries) {
    // An exact name match in any ASCII case wins; otherwise the result is the lexicographically
    // first wav file.
    if (unicode::equals_ignore_ascii_case(e.path.filename().string(), "oldhall_long.wav")) return path_text(e.path);
  }
  return first_asset_file(*folder, reverb_assets().extensions);
}

std::optional<std::string> resolve_asset(const AssetKind& kind, std::string_view name) {
  const auto folder = asset_folder(kind);
  if (!folder) return std::nullopt;
  const auto entries = list_folder(*folder);
  if (!entries) return std::nullopt;
  const std::string wanted = unicode::to_lower(name);
  for (const vfs::VfsDirEntry& e : *entries) {
    const std::string file_name = e.path.filename().string();
    if (!has_extension(file_name, kind.extensions)) continue;
    // has_extension guarantees a dot past index 0, so the stem is everything before the last dot.
    const std::string_view stem = std::string_view(file_name).substr(0, file_name.rfind('.'));
    if (unicode::to_lower(stem) == wanted) return path_text(e.path);
  }
  return std::nullopt;
}

std::optional<std::string> adjacent_path(std::string_view current, const std::vector<std::string>& extensions,
                                         std::int32_t delta) {
  const std::filesystem::path current_path{std::string(current)};
  if (!current_path.has_parent_path()) return std::nullopt;
  const auto entries = list_folder(current_path.parent_path());
  if (!entries) return std::nullopt;
  // These are views into the caller's strings, valid for the length of this call.
  const std::vector<std::string_view> wanted(extensions.begin(), extensions.end());
  std::vector<std::string> files;
  for (const vfs::VfsDirEntry& e : *entries) {
    std::string text = e.path.string();
    if (!unicode::is_valid_utf8(text) || !has_extension(e.path.filename().string(), wanted)) continue;
    files.push_back(std::move(text));
  }
  if (files.empty()) return std::nullopt;
  std::sort(files.begin(), files.end());
  const auto found = std::find(files.begin(), files.end(), current);
  const auto count = static_cast<std::int64_t>(files.size());
  // A current path that is not in the list counts as index 0.
  const std::int64_t p = found == files.end() ? 0 : found - files.begin();
  // The second modulo makes negative offsets wrap: with 5 files, p = 0 and delta = -1 give (-1 % 5
  // + 5) % 5 = 4, the last file.
  const std::int64_t index = ((p + delta) % count + count) % count;
  return files[static_cast<std::size_t>(index)];
}

std::string_view path_file_name(std::string_view path) {
  const auto cut = path.find_last_of("/\\");
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

}  // namespace quiravo::audio_output
