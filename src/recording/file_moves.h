// Placing files without replacing anything: a copy under a temporary name that
// takes the final name the way common/rename_no_replace.h renames (re-exported
// here for the recording code). Any thread but the render thread.
#pragma once

#include <filesystem>

#include "common/rename_no_replace.h"
#include "common/result.h"

namespace quiravo::recording {

// Copies `from` to a temporary name beside `to`, then gives it the name unless
// something holds it ("{to} already exists"). The temporary file is removed on
// failure.
Result<void> copy_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// "{path} already exists".
Error already_exists(const std::filesystem::path& path);

}  // namespace quiravo::recording
