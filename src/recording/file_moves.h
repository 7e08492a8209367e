// Placing files without replacing anything: a rename that fails when the
// target exists, and a copy under a temporary name that takes the final name
// the same way. Any thread but the render thread.
#pragma once

#include <filesystem>

#include "common/result.h"

namespace quiravo::recording {

// 0, or the error number (EEXIST when something holds `to`). Works for files
// and folders; where the file system has no no-replace rename, a file is moved
// by a hard link and an unlink, a folder by a check and a plain rename.
int rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// Copies `from` to a temporary name beside `to`, then gives it the name unless
// something holds it ("{to} already exists"). The temporary file is removed on
// failure.
Result<void> copy_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// "{path} already exists".
Error already_exists(const std::filesystem::path& path);

// True when anything (a dangling link included) stands at `path`.
bool path_taken(const std::filesystem::path& path);

}  // namespace quiravo::recording
