// Trim merge mode: adds start trims and abrupt-end trims (and their "calc" codes)
// to the entries of an existing samples.json, without finding release points or
// removing anything. One worker per folder.
#pragma once

#include <filesystem>

#include "output.h"

namespace relprobe {

void merge_trims_in_folder(const std::filesystem::path& folder, bool dry_run, Output& output);

}  // namespace relprobe
