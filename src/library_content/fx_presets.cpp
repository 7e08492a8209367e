/*
 * Stores, lists and loads effects presets and application presets on disk, built on the name and
 * path helpers of preset_folders. save_json_preset serves both fx saves, which differ only in
 * their target folder and message texts. load_fx_preset tries the app snapshot, then one fx
 * folder, then the other. list_fx_presets lists the shipped folder and then the user folder, each
 * sorted by its own order file. list_app_presets walks the shipped application-preset tree
 * recursively, tracking visited folders by device and inode, and load_factory_preset turns a
 * "/"-joined relative path into a file below that tree, refusing any path that would leave it.
 */
#include "library_content/fx_presets.h"

#include <sys/stat.h>

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <system_error>
#include <utility>

#include "catalogue/preset_order.h"
#include "common/atomic_file.h"
#include "common/log.h"
#include "common/unicode.h"
#include "library_content/preset_folders.h"
#include "paths_log/app_paths.h"

namespace quiravo::library_content {

namespace {

namespace app_paths = paths_log::app_paths;

constexpr std::string_view kJson = ".json";
// The order file of fx preset menus; the application-preset tree is ordered by kUserOrderFile
// instead.
constexpr std::string_view kMenuOrderFile = "_order.txt";
// Subfolder of the user fx folder that holds snapshots saved with an application preset.
constexpr const char* kSnapshotFolder = "for_app_presets";

fs::path user_fx_folder() { return app_paths::presets_dir(app_paths::PresetKind::FxPresets); }

struct SaveTexts {
  const char* folder_failed;
  const char* write_failed;
  const char* saved;
};

Result<std::string> save_json_preset(const fs::path& folder, std::string_view name, std::string_view content,
                                     const SaveTexts& texts) {
  // with_extension adds ".json" only when it is missing, so "Warm" and "Warm.json" save to the
  // same file.
  const auto path = join_plain_name(folder, with_extension(name, kJson));
  // An empty name becomes ".json", which join_plain_name accepts, so the separate check on the
  // bare name is what refuses it.
  if (!is_plain_file_name(name) || !path) return invalid_name("preset", name);
  // The folder is created on every save; create_directories also succeeds when it already exists.
  if (auto created = create_folder(folder); !created) return Error(texts.folder_failed + created.error().message);
  if (auto written = write_file_atomic(*path, content); !written)
    return Error(texts.write_failed + written.error().message);
  log::info(kPresetsTarget, "{}{}", texts.saved, path->string());
  // The returned path has any invalid UTF-8 replaced by path_text.
  return path_text(*path);
}

using Visited = std::set<std::pair<dev_t, ino_t>>;

// One entry of a folder: a preset file (its name without ".txt") or a subfolder.
struct Candidate {
  std::string name;
  bool is_folder = false;
};

// Presets come from list_preset_files, and subfolders are added after them. A subfolder is skipped
// when its name is not valid UTF-8, starts with "." or "__", or is "user".
std::vector<Candidate> app_preset_candidates(const fs::path& folder) {
  std::vector<Candidate> candidates;
  for (std::string& name : list_preset_files(folder)) candidates.push_back({std::move(name), false});
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!unicode::is_valid_utf8(name) || name.starts_with(".") || name.starts_with("__") || name == "user") continue;
    std::error_code type_ec;
    // fs::is_directory follows links, so a link to a folder is walked too; a type error counts as
    // not a folder.
    if (fs::is_directory(it->path(), type_ec)) candidates.push_back({name, true});
  }
  return candidates;
}

void collect_app_presets(const fs::path& folder, const std::string& prefix, Visited& visited,
                         std::vector<AppPresetEntry>& out) {
  struct stat info {};
  // stat follows links, so the visited key is the device and inode of the target folder.
  if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return;
  // A link back to an ancestor would otherwise recurse without end.
  if (!visited.insert({info.st_dev, info.st_ino}).second) return;

  std::vector<Candidate> candidates = app_preset_candidates(folder);
  std::vector<std::string> names;
  for (const Candidate& c : candidates) names.push_back(c.name);
  // Only names go through sort_by_order_file; each name it returns is then matched back to its
  // candidate.
  for (const std::string& name : catalogue::preset_order::sort_by_order_file(folder, kUserOrderFile, names)) {
    // A preset and a folder may share a name: take them in the order listed.
    auto it = std::find_if(candidates.begin(), candidates.end(), [&](const Candidate& c) { return c.name == name; });
    // A name with no candidate left is skipped.
    if (it == candidates.end()) continue;
    const Candidate candidate = std::move(*it);
    candidates.erase(it);
    // Prefix "Keys" and name "Felt" give "Keys/Felt"; at the top, prefix is empty and rel is just
    // the name.
    std::string rel = prefix.empty() ? candidate.name : prefix + "/" + candidate.name;
    // Depth first: the whole contents of a subfolder land before the next entry of this folder.
    if (candidate.is_folder) collect_app_presets(folder / candidate.name, rel, visited, out);
    else out.push_back({std::move(rel), candidate.name});
  }
}

// The last part with its extension set to "txt".
std::string with_txt_extension(std::string_view part) {
  // The text after the last dot is replaced: "Felt.json" and "Felt.v2" give "Felt.txt", "Felt"
  // gives "Felt.txt", and ".hidden" gives ".hidden.txt" because a leading dot starts no extension.
  const std::size_t dot = part.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::string(part) + ".txt";
  return std::string(part.substr(0, dot)) + ".txt";
}

// Every "/" splits, so "a//b" gives "a", "", "b" and "a/" ends with an empty part;
// load_factory_preset refuses those empty parts.
std::vector<std::string_view> split_rel(std::string_view rel) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = rel.find('/', start);
    parts.push_back(rel.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) return parts;
    start = slash + 1;
  }
}

// True when `path` lies inside `folder`, compared part by part.
bool lies_within(const fs::path& path, const fs::path& folder) {
  // Both paths are normalized lexically, so links are not resolved. A relative form that is empty
  // or starts with ".." means outside.
  const fs::path relative = path.lexically_normal().lexically_relative(folder.lexically_normal());
  return !relative.empty() && *relative.begin() != "..";
}

}  // namespace

fs::path shipped_fx_presets_dir() {
  // Without a resources folder the fallback is "../public/fx_presets", taken relative to the
  // working directory.
  return app_paths::factory_presets_dir(app_paths::PresetKind::FxPresets).value_or(fs::path("../public/fx_presets"));
}

Result<std::string> save_fx_preset(std::string_view name, std::string_view content) {
  return save_json_preset(user_fx_folder(), name, content,
                          {"Failed to create fx presets directory: ", "Failed to write fx preset file: ",
                           "Saved fx preset: "});
}

Result<std::string> save_fx_app_preset(std::string_view name, std::string_view content) {
  return save_json_preset(user_fx_folder() / kSnapshotFolder, name, content,
                          {"Failed to create fx app-presets directory: ", "Failed to write fx app-preset file: ",
                           "Saved fx app-preset snapshot: "});
}

Result<std::string> load_fx_preset(std::string_view name, bool is_factory, bool check_app_snapshot) {
  const std::string file = with_extension(name, kJson);
  const fs::path shipped = shipped_fx_presets_dir();
  const fs::path user = user_fx_folder();
  const auto snapshot = join_plain_name(user / kSnapshotFolder, file);
  const auto first = join_plain_name(is_factory ? shipped : user, file);
  const auto fallback = join_plain_name(is_factory ? user : shipped, file);
  // All three candidate paths are built and checked before any file is touched, so a bad name is
  // refused outright.
  if (!is_plain_file_name(name) || !snapshot || !first || !fallback) return invalid_name("preset", name);

  // A snapshot that exists but cannot be read, or is not valid UTF-8, is an error rather than a
  // fall-through.
  if (check_app_snapshot && metadata_readable(*snapshot)) {
    auto text = read_text(*snapshot);
    if (!text) return Error("Failed to read fx snapshot: " + text.error().message);
    return text;
  }
  // Likewise, only a first choice that is missing falls back; one that exists but fails to read is
  // an error.
  if (metadata_readable(*first)) {
    auto text = read_text(*first);
    if (!text) return Error("Failed to read fx preset: " + text.error().message);
    return text;
  }
  // The fallback is read without a check, so a preset found in neither folder reports the
  // fallback's read error.
  auto text = read_text(*fallback);
  if (!text) return Error(fmt::format("Failed to read fx preset '{}': {}", file, text.error().message));
  return text;
}

std::vector<std::string> list_json_presets(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  // An enumeration error quietly ends the listing with what was gathered.
  for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string file_name = it->path().filename().string();
    const std::size_t dot = file_name.rfind('.');
    // A name without a dot, or whose only dot leads it, has no extension and is skipped.
    if (dot == std::string::npos || dot == 0) continue;
    const std::string_view stem = std::string_view(file_name).substr(0, dot);
    // "Warm.JSON" counts, while "Warm.json.bak" does not, because only the text after the last dot
    // is compared.
    if (!unicode::equals_ignore_ascii_case(std::string_view(file_name).substr(dot + 1), "json")) continue;
    // Stems starting with "_" are left out.
    if (!unicode::is_valid_utf8(stem) || stem.starts_with("_")) continue;
    names.emplace_back(stem);
  }
  // Byte order here; list_fx_presets then applies each folder's order file.
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<FxPresetEntry> list_fx_presets() {
  std::vector<FxPresetEntry> entries;
  const auto add = [&entries](const fs::path& folder, bool is_factory) {
    for (std::string& name : catalogue::preset_order::sort_by_order_file(folder, kMenuOrderFile, list_json_presets(folder)))
      entries.push_back({std::move(name), is_factory});
  };
  const fs::path shipped = shipped_fx_presets_dir();
  const fs::path user = user_fx_folder();
  add(shipped, true);
  // In a development checkout both are "../public/fx_presets": list each once.
  if (!app_paths::same_components(shipped, user)) add(user, false);
  return entries;
}

std::vector<AppPresetEntry> list_app_presets() {
  std::vector<AppPresetEntry> entries;
  const auto folder = app_paths::factory_presets_dir(app_paths::PresetKind::AppPresets);
  // Without a shipped application-preset folder the list is empty rather than an error.
  if (!folder) return entries;
  Visited visited;
  collect_app_presets(*folder, "", visited, entries);
  return entries;
}

Result<std::string> load_factory_preset(std::string_view rel) {
  const auto folder = app_paths::factory_presets_dir(app_paths::PresetKind::AppPresets);
  if (!folder) return Error("app presets directory unavailable");
  // One error, built once, is returned for every refusal below.
  const Error invalid(fmt::format("invalid preset path '{}'", rel));
  // NUL would end the path early at the system call and name another file.
  if (rel.find('\0') != std::string_view::npos) return invalid;
  const std::vector<std::string_view> parts = split_rel(rel);
  fs::path path = *folder;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::string_view part = parts[i];
    // Empty, "." and ".." parts refuse the path, so "Keys/../x" stops at its second part.
    if (part.empty() || part == "." || part == "..") return invalid;
    // Only the last part gets ".txt": "Keys/Felt" reads "<folder>/Keys/Felt.txt".
    path /= i + 1 == parts.size() ? with_txt_extension(part) : std::string(part);
  }
  // A final lexical check that the joined path stays below the folder; links are not resolved.
  if (!lies_within(path, *folder)) return invalid;
  auto text = read_text(path);
  if (!text) return Error(fmt::format("Failed to read preset '{}': {}", rel, text.error().message));
  return text;
}

}  // namespace quiravo::library_content
