// The shipped asset files in the resources folder (cabinet responses, reverb
// responses, amp models), found through the virtual file system so a folder
// inside a pack reads like one on disk.
//
// Threads: command threads (they list folders); never the audio thread.
#pragma once

#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quiravo::audio_output {

// An asset family: its folder below the resources folder and its extensions
// (without the dot, compared without regard to ASCII case).
struct AssetKind {
  std::string_view folder;
  std::vector<std::string_view> extensions;
};

const AssetKind& cabinet_assets();  // "audio/IR/cab", "wav"
const AssetKind& reverb_assets();   // "audio/IR/rev", "wav"
const AssetKind& amp_assets();      // "amps", "nam" and "namb"

// "nam", "cab" or "rev", exactly; none for any other word.
const AssetKind* asset_kind_named(std::string_view kind);

// The text after the last dot of a file name; none for a name without a dot, a
// name whose only dot is its first character, and "..".
std::optional<std::string_view> file_extension(std::string_view file_name);

// Whether the file name's extension is one of `extensions`.
bool has_extension(std::string_view file_name, const std::vector<std::string_view>& extensions);

// The family's folder resolved in the resources folder; none when unresolved.
std::optional<std::filesystem::path> asset_folder(const AssetKind& kind);

// The first path (ascending bytes) of the folder with one of the extensions;
// none when the folder is missing or unreadable or nothing matches.
std::optional<std::string> first_asset_file(const std::filesystem::path& folder,
                                            const std::vector<std::string_view>& extensions);

// The default reverb response: "oldhall_long.wav" in any ASCII case when the
// folder holds it, else the folder's first response.
std::optional<std::string> default_reverb_ir_path();

// In listing order, the first file of the family whose stem equals `name`
// without regard to letter case.
std::optional<std::string> resolve_asset(const AssetKind& kind, std::string_view name);

// The file `delta` places from `current` among the files of its folder with one
// of the extensions (ascending bytes, wrapping both ways); a `current` not among
// them counts as the first.
std::optional<std::string> adjacent_path(std::string_view current, const std::vector<std::string>& extensions,
                                         std::int32_t delta);

// The part of a path after its last "/" or "\" (all of it without one).
std::string_view path_file_name(std::string_view path);

}  // namespace quiravo::audio_output
