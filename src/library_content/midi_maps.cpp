/*
 * Saves and loads MIDI-map files under the exact name given, using the shared preset_folders
 * helpers for name checks, folder creation and UTF-8 reading.
 */
#include "library_content/midi_maps.h"

#include "common/atomic_file.h"
#include "common/log.h"
#include "library_content/preset_folders.h"
#include "paths_log/app_paths.h"

namespace quiravo::library_content {

Result<std::string> save_midi_map(std::string_view filename, std::string_view content) {
  const fs::path folder = paths_log::app_paths::midi_maps_dir();
  // No extension is added; join_plain_name refuses empty names, ".", "..", and names holding a
  // separator or NUL.
  const auto path = join_plain_name(folder, filename);
  if (!path) return invalid_name("MIDI map", filename);
  if (auto created = create_folder(folder); !created)
    return Error("Failed to create midi_maps directory: " + created.error().message);
  if (auto written = write_file_atomic(*path, content); !written)
    return Error("Failed to write MIDI map file: " + written.error().message);
  log::info(kPresetsTarget, "Saved MIDI map: {}", path->string());
  return path_text(*path);
}

Result<std::string> load_midi_map(std::string_view filename) {
  const auto path = join_plain_name(paths_log::app_paths::midi_maps_dir(), filename);
  if (!path) return invalid_name("MIDI map", filename);
  // Loading never creates the folder; a missing folder or file comes back as the read error.
  auto text = read_text(*path);
  if (!text) return Error("Failed to read MIDI map file: " + text.error().message);
  return text;
}

}  // namespace quiravo::library_content
