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
// Folders named with a leading "." or "_" are not searched. Each directory is
// visited once, by device and inode, so a link back to a folder above it (or two
// links to one folder) cannot make the walk loop or list a folder twice.
void discover_instrument_folders(const std::filesystem::path& folder, std::vector<std::filesystem::path>& list);

}  // namespace relprobe
