// Making a new name durable: a file's bytes are flushed by its writer (fsync or
// fdatasync on its descriptor), but the entry that names it lives in its
// folder, which needs a flush of its own before anything that depends on the
// name (removing the source of a copy, reporting a take as saved) is done.
// Any thread but the audio thread; blocks on disk.
#pragma once

#include <filesystem>
#include <span>

namespace quiravo {

// Flushes the folder's entries. 0, or the error number of the open or the flush.
int sync_folder(const std::filesystem::path& folder);

// Flushes each folder once, however often it is listed; the first error number, or 0.
int sync_folders(std::span<const std::filesystem::path> folders);

// Flushes, once each, the file systems the folders lie on: everything written
// there (file contents and names alike) is on the disk afterwards. Many files
// written together thus cost one flush, not one each. The first error number,
// or 0.
int sync_file_systems(std::span<const std::filesystem::path> folders);

}  // namespace quiravo
