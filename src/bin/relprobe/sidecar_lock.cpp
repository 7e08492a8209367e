#include "sidecar_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace relprobe {
namespace {

bool is_named(int fd, const std::filesystem::path& file) {
  struct stat open_file {}, named_file {};
  if (::fstat(fd, &open_file) != 0 || ::lstat(file.c_str(), &named_file) != 0) return false;
  return open_file.st_ino == named_file.st_ino && open_file.st_dev == named_file.st_dev;
}

}  // namespace

SidecarLock::SidecarLock(const std::filesystem::path& folder) : file_(folder / kSidecarLockName) {
  // No bound on the tries: each one lost is a lock another run held and let
  // go, and a run that gave up would write unlocked.
  while (fd_ < 0) {
    const int fd = ::open(file_.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return;
    while (::flock(fd, LOCK_EX) != 0) {
      if (errno != EINTR) {
        ::close(fd);
        return;
      }
    }
    if (is_named(fd, file_)) {
      fd_ = fd;
    } else {
      ::close(fd);
    }
  }
}

SidecarLock::~SidecarLock() {
  if (fd_ < 0) return;
  ::unlink(file_.c_str());
  ::close(fd_);
}

}  // namespace relprobe
