// Trim merge mode: adds start trims and abrupt-end trims (and their "calc" codes)
// to the entries of an existing samples.json, without finding release points or
// removing anything. One worker per folder.
#pragma once

#include <filesystem>

#include "folder_handle.h"
#include "output.h"

namespace relprobe {

// The folder open as `folder`: everything is read and written relative to it.
void merge_trims_in_folder(const FolderHandle& folder, bool dry_run, Output& output);

// The folder at `folder`, links on the way followed.
void merge_trims_in_folder(const std::filesystem::path& folder, bool dry_run, Output& output);

}  // namespace relprobe
