// The advisory lock that the application and relprobe both take on an
// instrument folder around each read-change-write of its sidecars, so that
// neither loses what the other wrote in the same moment. The lock is an
// exclusive flock on the folder itself, opened read-only: whoever may write
// into the folder can take it, and no file is made for it. Nobody keeps it
// for longer than one read-change-write, so a wait for it is short; a folder
// that stays locked beyond kSidecarLockWait is reported and left unchanged.
// relprobe takes it once per folder, for all of that folder's writes, so a
// locked folder costs one wait, however many files it would have changed.
#pragma once

#include <chrono>
#include <filesystem>

#include "result.h"

namespace relprobe {

inline constexpr std::chrono::milliseconds kSidecarLockWait{10000};

class SidecarLock {
 public:
  // Waits for the lock on the folder open as `folder_fd` for at most `wait`,
  // trying again now and then. Fails with "another program is changing the
  // files in <shown>" when it stays held, or with the reason the folder cannot
  // be locked. On a file system without flock nobody can hold it: the lock is
  // given without being held.
  static Result<SidecarLock> take(int folder_fd, const std::filesystem::path& shown,
                                  std::chrono::milliseconds wait = kSidecarLockWait);

  SidecarLock(SidecarLock&& other) noexcept;
  SidecarLock& operator=(SidecarLock&& other) noexcept;
  SidecarLock(const SidecarLock&) = delete;
  SidecarLock& operator=(const SidecarLock&) = delete;
  ~SidecarLock();

 private:
  explicit SidecarLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace relprobe
