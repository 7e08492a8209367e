// The analysis of one instrument folder: release point, start and end trims of
// every sample, the fit of tail lengths across notes, the merge into samples.json
// and the folder's peak gain in instrument.json. Called by one worker per folder;
// only that worker touches the folder's files.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

#include "folder_handle.h"
#include "output.h"
#include "sample_sidecar_io.h"
#include "sidecar_lock.h"

namespace relprobe {

// The folder open as `folder`: everything is read and written relative to it.
// The results are written under one take of the folder's lock, waited for at
// most `lock_wait`: a folder that another program keeps locked is reported
// once and left unchanged.
void analyse_folder(const FolderHandle& folder, bool force, bool dry_run, Output& output,
                    std::chrono::milliseconds lock_wait = kSidecarLockWait);

// The folder at `folder`, links on the way followed (a folder named on the
// command line is its own bound).
void analyse_folder(const std::filesystem::path& folder, bool force, bool dry_run, Output& output);

// Whether samples.json already carries results ("skip_folder", or a release point
// or trim on some entry), so a plain run leaves the folder alone.
bool has_existing_release_data(const sample_sidecar_io::Json& object);

// Loop end of every entry with a valid loop (start below end).
std::map<std::string, std::uint32_t> loop_ends(const sample_sidecar_io::Json& object);

// "{detected}/{total} detected ({fallback} fallback), {skipped} skipped (hard-end)".
struct FolderCounts {
  std::size_t total = 0;
  std::size_t detected = 0;
  std::size_t fallback = 0;
  std::size_t skipped = 0;
};
std::string summary_text(const FolderCounts& counts);

}  // namespace relprobe
