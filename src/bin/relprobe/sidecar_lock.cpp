#include "sidecar_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>

#include "text.h"

namespace relprobe {
namespace {

// Errors of a file system that has no flock, or none on a descriptor opened
// read-only (NFS emulates flock with record locks that want a writable one).
bool cannot_lock_here(int error_number) {
  return error_number == EBADF || error_number == EINVAL || error_number == ENOLCK || error_number == EOPNOTSUPP ||
         error_number == ENOSYS;
}

Failure lock_failure(const std::filesystem::path& folder, int error_number) {
  return Failure{"cannot lock " + path_text(folder) + ": " + std::strerror(error_number)};
}

}  // namespace

Result<SidecarLock> SidecarLock::take(int folder_fd, const std::filesystem::path& shown,
                                      std::chrono::milliseconds wait) {
  // An open file description of its own: the lock goes with it when it is closed.
  const int fd = ::openat(folder_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return lock_failure(shown, errno);
  SidecarLock lock(fd);
  const auto deadline = std::chrono::steady_clock::now() + wait;
  constexpr auto kLongestPause = std::chrono::milliseconds(10);
  for (auto pause = std::chrono::milliseconds(1);; pause = std::min(pause * 2, kLongestPause)) {
    int locked;
    do {
      locked = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked == 0) return lock;
    const int error_number = errno;
    if (cannot_lock_here(error_number)) return SidecarLock(-1);
    if (error_number != EWOULDBLOCK) return lock_failure(shown, error_number);
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      return Failure{"another program is changing the files in " + path_text(shown) + " (left unchanged)"};
    }
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
  }
}

SidecarLock::SidecarLock(SidecarLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

SidecarLock& SidecarLock::operator=(SidecarLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

SidecarLock::~SidecarLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace relprobe
