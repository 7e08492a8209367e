// Effects presets and application presets: fx presets (JSON text) shipped in the
// resources and saved by the user, the fx snapshots saved beside an application
// preset in the writable fx folder's "for_app_presets", and the shipped tree of
// application presets listed and loaded by their path in it. Contents are the
// page's text, stored and returned unchanged.
//
// No state in memory and no locks; called on the IPC thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace quiravo::library_content {

struct FxPresetEntry {
  std::string name;
  bool is_factory = false;
};

struct AppPresetEntry {
  std::string rel;   // folders and name below the shipped folder, "/"-joined
  std::string name;  // the last part of rel
};

// The shipped fx folder: the resources' "fx_presets", else "../public/fx_presets".
std::filesystem::path shipped_fx_presets_dir();

// The saved file's path as text.
Result<std::string> save_fx_preset(std::string_view name, std::string_view content);
Result<std::string> save_fx_app_preset(std::string_view name, std::string_view content);
// The snapshot first when asked for and present, then the first-choice folder
// (shipped when is_factory), then the other one.
Result<std::string> load_fx_preset(std::string_view name, bool is_factory, bool check_app_snapshot);

// Names of "*.json" entries (extension in any case), "_" names left out, in
// byte order. A folder that cannot be enumerated gives nothing.
std::vector<std::string> list_json_presets(const std::filesystem::path& folder);
// Shipped presets, then the user's, each folder in its "_order.txt" order.
std::vector<FxPresetEntry> list_fx_presets();

// The shipped tree depth first, presets and subfolders of each folder in its
// "__order.txt" order; "user", "." and "__" subfolders left out. A folder reached
// twice (through a link) is walked once.
std::vector<AppPresetEntry> list_app_presets();
Result<std::string> load_factory_preset(std::string_view rel);

}  // namespace quiravo::library_content
