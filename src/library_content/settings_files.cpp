/*
 * Maps each settings document to a fixed file name in the data folder, then writes that text
 * through write_file_atomic or reads it back as it is. Both calls ask app_paths for the data
 * folder on each call, so nothing is kept between calls.
 */
#include "library_content/settings_files.h"

#include "common/atomic_file.h"
#include "library_content/preset_folders.h"
#include "paths_log/app_paths.h"

namespace quiravo::library_content {

std::string_view settings_file_name(SettingsFile file) {
  switch (file) {
    case SettingsFile::MenuSettings: return "menu_settings.json";
    case SettingsFile::FxSession: return "fx_session.json";
    case SettingsFile::MidiCalibration: return "midi_calibration.json";
  }
  return "";
}

Result<void> save_settings_file(SettingsFile file, std::string_view text) {
  const auto data = paths_log::app_paths::data_dir();
  if (!data) return Error("no writable data dir");
  const fs::path target = *data / settings_file_name(file);
  // The data folder may not exist yet on a first save, so it is made before the write; a failure
  // here stops the save before any file is touched.
  if (auto created = create_folder(target.parent_path()); !created)
    return Error("mkdir failed: " + created.error().message);
  if (auto written = write_file_atomic(target, text); !written) return Error("write failed: " + written.error().message);
  return ok();
}

std::optional<std::string> load_settings_file(SettingsFile file) {
  const auto data = paths_log::app_paths::data_dir();
  if (!data) return std::nullopt;
  auto text = read_text(*data / settings_file_name(file));
  if (!text) return std::nullopt;
  return std::move(*text);
}

}  // namespace quiravo::library_content
