// Finding the library's audio root and the instrument folders below it.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

namespace relprobe {

// A directory, symbolic links followed; false when it cannot be looked at.
bool is_folder(const std::filesystem::path& path);

// "../public/audio" or "public/audio" (relative to the working directory),
// whichever is a directory first; kept relative, as written.
std::optional<std::filesystem::path> find_audio_root();

// Appends every folder at or below `folder` that directly holds an audio file, in
// pre-order (a folder before the folders below it, siblings in listing order).
// Folders named with a leading "." or "_" are not searched, and links to
// folders are not followed (as in the application's own walk), so the walk
// stays in the library and cannot loop; `folder` itself may be a link. Each
// directory is visited once, by device and inode, so a folder mounted a second
// time below itself cannot make the walk loop either.
void discover_instrument_folders(const std::filesystem::path& folder, std::vector<std::filesystem::path>& list);

}  // namespace relprobe
