// The synth preset store: one JSON file per patch in a folder per playing role
// ("chords", "melody", "bass") under the synth preset root, plus
// "for_app_presets" (patches a chords load consults first) and "_samples" (the
// noise clips). It seeds the role's factory presets, lists a role's patches,
// finds a patch by a typed or picked name, reads it (bringing older format
// versions up to date) and repairs it with sanitize_synth_params.
//
// The folders are the whole state; nothing is kept in memory. Files that exist
// are never changed: a factory preset is written only under a free name, through
// a temporary file, so a crash leaves no half-written preset behind and a file
// that a user put there meanwhile wins. Seeding of one role runs one at a time.
//
// Error texts go to the page unchanged. Log target quiravo::synth_presets.
// Any thread but the audio thread; blocks on disk I/O.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "synth/synth_params.h"
#include "synth/synth_preset_text.h"

namespace quiravo::synth {

enum class SynthPresetRole : std::uint8_t { Chords = 0, Melody = 1, Bass = 2 };

// 0 chords, 1 melody, every other number bass.
SynthPresetRole synth_preset_role(std::uint8_t number);
// "chords", "melody", "bass".
std::string_view role_folder_name(SynthPresetRole role);

// The synth preset folder of the writable data folder, created with its parents.
// Error: "Failed to create synth presets directory: {os error}".
Result<std::filesystem::path> synth_presets_root();
// The role's folder under `root`, created. Error: "Failed to create {role} presets
// directory: {os error}".
Result<std::filesystem::path> synth_role_dir(const std::filesystem::path& root, SynthPresetRole role);

// The stems of the folder's "*.json" files (extension in any case) that are valid
// UTF-8 and do not start with "_", in name order. Empty when the folder cannot be read.
std::vector<std::string> list_synth_preset_names(const std::filesystem::path& folder);

struct SynthPresetEntry {
  std::string name;
  bool is_factory = false;
};

// The role's presets in display order: seeds the role, then takes the names of
// its folder in the order of the folder's "_order.txt" (listed names first, the
// rest by their lower-cased text), each once. Errors: the seeding and folder
// errors.
Result<std::vector<SynthPresetEntry>> list_synth_presets(SynthPresetRole role);

// Whether the name is one of the role's factory presets: every row of the table
// for chords, "[init]" for melody and bass.
bool is_factory_synth_preset(std::string_view name, SynthPresetRole role);

// Writes the role's factory presets that are missing: "pluck 1", "mellow 1" and
// "pad 1" for chords, "[init]" for melody and bass. Errors: the folder errors
// above, "Failed to write preset: {}".
Result<void> ensure_factory_synth_presets(SynthPresetRole role);

// The name as a file name stem: control characters dropped, characters that
// cannot stand in a file name (" * / : < > ? \ |) turned into spaces, runs of
// dots collapsed, white space and dots trimmed from both ends. None when nothing
// is left.
std::optional<std::string> clean_synth_preset_name(std::string_view name);

// Seeds the role, then finds the preset: for chords first in "for_app_presets",
// then in the role folder, and for melody and bass also in the chords folder. In
// each folder an entry named exactly "<name>.json" wins, then "<cleaned>.json",
// then the first entry (by name) equal to it after lower-casing. Errors:
// "'{name}' is not a usable preset name", "Preset '{name}' not found in {role}",
// "Failed to read preset: {}", "Failed to parse preset: {}" and the seeding errors.
Result<SynthParams> load_synth_preset_by_name(std::string_view name, SynthPresetRole role);

}  // namespace quiravo::synth
