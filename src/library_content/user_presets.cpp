/*
 * Keeps user presets as ".txt" files in two folders: app presets and song presets. Names are
 * checked and joined into a folder path before any disk access. Loading and deleting look in the
 * app folder first and fall back to the song folder. Renames work inside one folder and keep that
 * folder's order file in step. Listing takes each folder's order from ordered_preset_files.
 */
#include "library_content/user_presets.h"

#include <fmt/format.h>

#include <cerrno>
#include <system_error>

#include "catalogue/preset_order.h"
#include "common/atomic_file.h"
#include "common/log.h"
#include "common/os_error.h"
#include "common/rename_no_replace.h"
#include "common/unicode.h"
#include "library_content/preset_folders.h"
#include "paths_log/app_paths.h"

namespace quiravo::library_content {

namespace {

namespace app_paths = paths_log::app_paths;

constexpr std::string_view kPresetTxt = ".txt";

fs::path app_folder() { return app_paths::presets_dir(app_paths::PresetKind::AppPresets); }
fs::path song_folder() { return app_paths::presets_dir(app_paths::PresetKind::SongPresets); }

// Song presets that a rename named start with "_".
std::string song_name(std::string_view name) {
  // The ".txt" check ignores ASCII case, so "Chorus.TXT" loses its suffix and becomes "_Chorus"; a
  // name already starting with "_" gets no second one.
  if (name.size() >= kPresetTxt.size() && unicode::ends_with_ignore_ascii_case(name, kPresetTxt)) name.remove_suffix(kPresetTxt.size());
  std::string shaped(name);
  if (shaped.empty() || shaped.front() != '_') shaped.insert(shaped.begin(), '_');
  return std::string(strip_trailing_txt(shaped));
}

}  // namespace

Result<std::string> save_user_preset(std::string_view filename, std::string_view content) {
  const fs::path folder = app_folder();
  const auto path = join_plain_name(folder, with_extension(filename, kPresetTxt));
  // Validation runs before the folder is made, so a bad name creates nothing on disk.
  if (!is_plain_file_name(filename) || !path) return invalid_name("preset", filename);
  if (auto created = create_folder(folder); !created)
    return Error("Failed to create user presets directory: " + created.error().message);
  // The atomic write replaces any preset already saved under this name.
  if (auto written = write_file_atomic(*path, content); !written)
    return Error("Failed to write preset file: " + written.error().message);
  log::info(kPresetsTarget, "Saved user preset: {}", path->string());
  return path_text(*path);
}

Result<std::string> load_user_preset(std::string_view filename) {
  const std::string file = with_extension(filename, kPresetTxt);
  const auto in_app = join_plain_name(app_folder(), file);
  const auto in_song = join_plain_name(song_folder(), file);
  // Both folder paths must join, so a name refused in either folder is refused outright.
  if (!is_plain_file_name(filename) || !in_app || !in_song) return invalid_name("preset", filename);
  // An app preset shadows a song preset of the same name; only the song-folder error names the
  // file.
  if (metadata_readable(*in_app)) {
    auto text = read_text(*in_app);
    if (!text) return Error("Failed to read preset file: " + text.error().message);
    return text;
  }
  auto text = read_text(*in_song);
  if (!text) return Error(fmt::format("Failed to read preset file '{}': {}", file, text.error().message));
  return text;
}

Result<std::string> rename_user_preset(std::string_view from, std::string_view to, bool is_song) {
  auto old_name = validate_preset_name(from);
  if (!old_name) return std::move(old_name).error();
  auto new_name = validate_preset_name(to);
  if (!new_name) return std::move(new_name).error();
  // Song names are shaped before the comparison, so renaming "_x" to "x" in the song folder counts
  // as no change.
  if (is_song) *new_name = song_name(*new_name);
  // An unchanged name returns at once, without checking that the preset exists.
  if (*old_name == *new_name) return std::move(*new_name);

  const fs::path folder = is_song ? song_folder() : app_folder();
  const fs::path source = folder / (*old_name + std::string(kPresetTxt));
  const fs::path target = folder / (*new_name + std::string(kPresetTxt));
  if (!path_taken(source)) return Error(fmt::format("preset '{}' not found", *old_name));
  const Error taken(fmt::format("a preset called '{}' already exists", *new_name));
  // This check only gives the common case a clear error. rename_no_replace below still catches a
  // file that appears under the new name after this check and reports it with the same message.
  if (path_taken(target)) return taken;
  if (const int err = rename_no_replace(source, target); err == EEXIST) {
    return taken;
  } else if (err != 0) {
    return Error("Failed to rename preset: " + os_error_text(err));
  }
  // The order file changes only after the rename succeeded, so a failed rename leaves it as it
  // was.
  catalogue::preset_order::rename_order_entry(folder, *old_name, *new_name);
  log::info(kPresetsTarget, "Renamed user preset {} -> {}", source.string(), target.string());
  return std::move(*new_name);
}

Result<void> delete_user_preset(std::string_view filename) {
  // Trimming both before and after stripping ".txt" turns " a.txt " into "a".
  const std::string_view base = unicode::trim(strip_trailing_txt(unicode::trim(filename)));
  if (!is_plain_file_name(base)) return invalid_name("preset", filename);
  const std::string file = std::string(base) + std::string(kPresetTxt);
  // Only the first folder that has the file loses it; a song preset of the same name stays while
  // an app preset exists.
  for (const fs::path& folder : {app_folder(), song_folder()}) {
    const fs::path path = folder / file;
    if (!metadata_readable(path)) continue;
    std::error_code ec;
    fs::remove(path, ec);
    if (ec) return Error("Failed to delete preset: " + os_error_text(ec.value()));
    log::info(kPresetsTarget, "Deleted user preset: {}", path.string());
    return ok();
  }
  // A name found in neither folder still counts as deleted.
  return ok();
}

std::vector<UserPresetEntry> list_user_presets() {
  std::vector<UserPresetEntry> entries;
  // App presets come first, then song presets, each labelled with its folder name.
  for (const auto& [folder, label] : {std::pair{app_folder(), "app_presets"}, std::pair{song_folder(), "song_presets"}}) {
    for (std::string& name : ordered_preset_files(folder)) entries.push_back({std::move(name), label});
  }
  log::info(kPresetsTarget, "Found {} user presets", entries.size());
  return entries;
}

}  // namespace quiravo::library_content
