// The page's three settings documents in the data folder, stored as the exact
// text the page sends and handed back unchanged; never parsed here. Every save
// replaces the file in one step, so a crash or a full disk leaves the previous
// settings whole rather than a cut file the page would then overwrite with its
// defaults.
//
// No state in memory and no locks; called on the IPC thread (start-up reads
// menu_settings.json itself).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace quiravo::library_content {

enum class SettingsFile {
  MenuSettings,     // "menu_settings.json"
  FxSession,        // "fx_session.json"
  MidiCalibration,  // "midi_calibration.json"
};

std::string_view settings_file_name(SettingsFile file);

// Errors: "no writable data dir", "mkdir failed: ...", "write failed: ...".
Result<void> save_settings_file(SettingsFile file, std::string_view text);
// None without a data folder, or when the file cannot be read as UTF-8 text.
std::optional<std::string> load_settings_file(SettingsFile file);

}  // namespace quiravo::library_content
