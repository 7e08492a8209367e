// The advisory lock that the application and relprobe both take on an
// instrument folder around each read-change-write of its sidecars, so that
// neither loses what the other wrote in the same moment. The lock is an
// exclusive flock on the hidden file ".quiravo-sidecar.lock" in the folder,
// removed by whoever held it when done; whoever got a lock on a file that is
// no longer under that name tries again on the new one.
#pragma once

#include <filesystem>

namespace relprobe {

inline constexpr const char* kSidecarLockName = ".quiravo-sidecar.lock";

class SidecarLock {
 public:
  // Waits for the lock; in a folder where the lock file cannot be made, goes
  // on without one (nothing can be written there either).
  explicit SidecarLock(const std::filesystem::path& folder);
  ~SidecarLock();
  SidecarLock(const SidecarLock&) = delete;
  SidecarLock& operator=(const SidecarLock&) = delete;

 private:
  std::filesystem::path file_;
  int fd_ = -1;
};

}  // namespace relprobe
