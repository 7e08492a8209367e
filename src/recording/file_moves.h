// Placing files without replacing anything: a copy under a temporary name that
// takes the final name the way common/rename_no_replace.h renames (re-exported
// here for the recording code). Any thread but the render thread.
#pragma once

#include <filesystem>
#include <optional>

#include "common/rename_no_replace.h"
#include "common/result.h"

namespace quiravo::recording {

// Copies `from` to a temporary name beside `to`, then gives it the name unless
// something holds it ("{to} already exists"). The copy and its new name are on
// the disk when it answers, so the source can go. The temporary file is removed
// on failure.
Result<void> copy_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// "{path} already exists".
Error already_exists(const std::filesystem::path& path);

// An advisory lock on a folder (flock on the folder itself), held for the
// object's life. A recording process holds one on each pass folder it writes,
// so the recovery of another process, which tries the same lock without
// waiting, never moves a take that is still live or armed there. The lock goes
// with the folder's inode, so it holds across renames, and ends with the
// process however it ends.
class FolderLock {
 public:
  FolderLock() = default;
  FolderLock(FolderLock&& other) noexcept;
  FolderLock& operator=(FolderLock&& other) noexcept;
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  ~FolderLock();

  // Takes the lock without waiting: none when another holder has it. A folder
  // that cannot be opened gives a lock that holds nothing.
  static std::optional<FolderLock> try_take(const std::filesystem::path& folder);
  bool held() const { return fd_ >= 0; }

 private:
  explicit FolderLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace quiravo::recording
