// Giving a file or folder a new name without replacing anything that already
// holds it. Any thread but the audio thread; blocks on disk.
#pragma once

#include <filesystem>

namespace quiravo {

// 0, or the error number (EEXIST when something holds `to`). Works for files
// and folders; where the file system has no no-replace rename, a file is moved
// by a hard link and an unlink, a folder by a check and a plain rename (the
// closest such a file system allows).
int rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// True when anything (a dangling link included) stands at `path`.
bool path_taken(const std::filesystem::path& path);

}  // namespace quiravo
