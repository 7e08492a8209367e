/*
 * Opens a folder's file only when it is a regular file, and reads one whole file under a size cap.
 * open_regular_file opens without blocking, checks the type on the opened descriptor so the check
 * and the read see the same file, and then returns it to blocking mode. read_existing_file builds
 * on it and separates a missing file from one that exists but cannot be read.
 */
#include "file_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace relprobe {
namespace {

Failure os_failure(int error) { return Failure{std::strerror(error)}; }

// Every error path after a successful open goes through this, so the descriptor is released.
Failure close_with(int fd, Failure failure) {
  ::close(fd);
  return failure;
}

}  // namespace

Result<int> open_regular_file(int folder_fd, const std::filesystem::path& name) {
  // Non-blocking, so opening a pipe with no writer returns at once.
  const int fd = ::openat(folder_fd, name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return os_failure(errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return close_with(fd, os_failure(errno));
  if (S_ISDIR(st.st_mode)) return close_with(fd, os_failure(EISDIR));
  if (!S_ISREG(st.st_mode)) return close_with(fd, Failure{"not a regular file"});
  const int flags = ::fcntl(fd, F_GETFL);
  // Clearing O_NONBLOCK lets later reads wait for data instead of failing with EAGAIN.
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return close_with(fd, os_failure(errno));
  return fd;
}

Result<std::optional<std::string>> read_existing_file(int folder_fd, const std::filesystem::path& name) {
  auto opened = open_regular_file(folder_fd, name);
  if (!opened) {
    struct stat st {};
    // A second look that follows links: only ENOENT counts as absent, a dangling link included. A
    // file that exists but was refused stays an error.
    if (::fstatat(folder_fd, name.c_str(), &st, 0) != 0 && errno == ENOENT) return std::optional<std::string>{};
    return Failure{opened.error()};
  }
  const int fd = *opened;
  std::string bytes;
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof(buffer));
    if (got < 0) {
      // A read interrupted by a signal is retried.
      if (errno == EINTR) continue;
      return close_with(fd, os_failure(errno));
    }
    if (got == 0) break;
    // Counted while reading: the file may grow after it was opened.
    if (bytes.size() + static_cast<std::size_t>(got) > kMaxSidecarBytes) {
      // A file of exactly kMaxSidecarBytes is accepted; one byte more fails.
      return close_with(fd, Failure{"larger than " + std::to_string(kMaxSidecarBytes) + " bytes"});
    }
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  // An empty file gives an empty string, which is distinct from no file at all.
  return std::optional<std::string>{std::move(bytes)};
}

}  // namespace relprobe
