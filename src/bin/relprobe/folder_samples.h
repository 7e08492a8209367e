// The samples of one folder as the folder procedures take them: one file per
// sample name, without files whose names cannot be keys.
#pragma once

#include <filesystem>
#include <vector>

#include "folder_handle.h"
#include "output.h"
#include "result.h"

namespace relprobe {

// The folder's samples in name order. A file whose stem is not valid UTF-8 is
// left out with a warning line: such stems cannot be told apart as keys, and
// their entries would overwrite each other.
// The paths are the folder's path joined with each name, for messages; the
// files are opened by name relative to the folder.
Result<std::vector<std::filesystem::path>> list_folder_samples(const FolderHandle& folder, Output& output);

}  // namespace relprobe
