// The user's own presets: text files in the user app-preset folder and the
// song-preset folder, saved, loaded, renamed, deleted and listed for the page,
// whose text they hold unchanged. A rename carries the preset's line in the
// folder's "__order.txt" over to the new name.
//
// No state in memory and no locks; called on the IPC thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace quiravo::library_content {

struct UserPresetEntry {
  std::string name;
  std::string folder;  // "app_presets" or "song_presets"
};

// The saved file's path as text.
Result<std::string> save_user_preset(std::string_view filename, std::string_view content);
// The app preset of that name, else the song preset.
Result<std::string> load_user_preset(std::string_view filename);
// The new name. The file is renamed first and only then its order-file line, so a
// failed rename leaves the order file as it was; nothing that appears under the
// new name meanwhile is replaced.
Result<std::string> rename_user_preset(std::string_view from, std::string_view to, bool is_song);
Result<void> delete_user_preset(std::string_view filename);
// Every app preset in its folder's order, then every song preset.
std::vector<UserPresetEntry> list_user_presets();

}  // namespace quiravo::library_content
