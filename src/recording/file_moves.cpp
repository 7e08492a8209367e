#include "recording/file_moves.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <utility>

#include "common/atomic_file.h"
#include "common/copy_new_file.h"
#include "common/file_sync.h"
#include "common/os_error.h"

namespace quiravo::recording {

namespace fs = std::filesystem;

Error already_exists(const fs::path& path) { return Error(path.string() + " already exists"); }

Result<void> copy_no_replace(const fs::path& from, const fs::path& to) {
  std::random_device random;
  // Only the start of the name: a name near the file system's limit must
  // leave room for the marks of a part-way copy.
  const fs::path temp = to.parent_path() / ("." + temporary_name_part(to.filename().string()) + ".part" +
                                            std::to_string(random()));
  // The copy removes its own partial file, and its error is the one to report.
  if (const int err = copy_new_file(from, temp); err != 0) return Error(os_error_text(err));
  std::error_code ec;
  if (const int err = rename_no_replace(temp, to); err != 0) {
    fs::remove(temp, ec);
    if (err == EEXIST) return already_exists(to);
    return Error(os_error_text(err));
  }
  // Callers remove the source next: the copy's name must be on the disk first.
  // A copy that cannot be made safe goes again, and the source stays the take.
  if (const int err = sync_folder(to.parent_path()); err != 0) {
    fs::remove(to, ec);
    return Error(os_error_text(err));
  }
  return ok();
}

FolderLock::FolderLock(FolderLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FolderLock& FolderLock::operator=(FolderLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

FolderLock::~FolderLock() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<FolderLock> FolderLock::try_take(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return FolderLock();
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) return std::nullopt;
    return FolderLock();
  }
  return FolderLock(fd);
}

}  // namespace quiravo::recording
