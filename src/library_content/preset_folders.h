// Where presets, fx snapshots and MIDI maps live and how a page's name becomes
// a file: the rename name rule, the plain-file-name rule every other command
// applies before it joins a name to its folder, the listing of a preset folder
// and the choice of a new user preset's file name.
//
// The folders and their files are the whole state: nothing is cached, so a file
// added outside the application shows in the next listing. No locks; any thread
// but the audio thread (everything here touches the disk or allocates).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace quiravo::library_content {

namespace fs = std::filesystem;

// The log target of every preset, MIDI-map and settings file command.
inline constexpr std::string_view kPresetsTarget = "quiravo::commands::presets";
inline constexpr std::string_view kUserOrderFile = "__order.txt";

// `name` without any trailing ".txt" (lowercase, every one of them).
std::string_view strip_trailing_txt(std::string_view name);

// The rename rule: trimmed, every trailing ".txt" (lowercase) removed, trimmed
// again; the base name, or "preset name is empty" / "invalid preset name '{}'"
// (the argument quoted as sent) for a leading dot, a control character or one
// of / \ : * ? < > | ".
Result<std::string> validate_preset_name(std::string_view name);

// False for a name that could leave its folder once joined to it: empty, "."
// or "..", or holding "/", "\" or NUL. Stored names with any other character
// stay reachable.
bool is_plain_file_name(std::string_view name);

// "invalid {kind} name '{name}'" ("preset", "MIDI map"), the name quoted as
// sent: the refusal of a name the rules above turn away.
Error invalid_name(std::string_view kind, std::string_view name);

// folder / name when `name` is a plain file name and the joined path's parent
// really is `folder`; none otherwise.
std::optional<fs::path> join_plain_name(const fs::path& folder, std::string_view name);

// `name` unchanged when it already ends with `extension` (byte for byte, so
// ".TXT" does not count), else with it appended.
std::string with_extension(std::string_view name, std::string_view extension);

// The presets of a folder: regular files (links followed) named "<name>.txt",
// "__" and "." names left out, in the folder's enumeration order. A missing
// folder gives nothing; one that cannot be enumerated logs a warning.
std::vector<std::string> list_preset_files(const fs::path& folder);

// list_preset_files ordered by the folder's "__order.txt".
std::vector<std::string> ordered_preset_files(const fs::path& folder);

// "user01.txt" .. "user99.txt", the first free; "user_<unix seconds>.txt" once
// all are taken. Creates the user app-preset folder.
Result<std::string> next_preset_filename();

// True when the path's metadata can be read (links followed).
bool metadata_readable(const fs::path& path);

// Creates the folder with its missing ancestors; the error is the system's text.
Result<void> create_folder(const fs::path& folder);

// The whole file as UTF-8 text; the error is the system's text, or
// "stream did not contain valid UTF-8".
Result<std::string> read_text(const fs::path& path);

// The path as reply text, invalid UTF-8 replaced.
std::string path_text(const fs::path& path);

}  // namespace quiravo::library_content
