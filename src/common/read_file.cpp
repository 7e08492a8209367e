/*
 * Reads whole files through POSIX descriptors. open_regular_file opens without blocking, checks
 * through fstat that the target is a regular file, then restores blocking reads; both readers
 * start from it. read_file_bytes reads to end of file with no limit, and read_regular_file reads
 * to end within max_bytes. read_file turns read_file_bytes' outcome into a Result. Reads retry on
 * EINTR, and each path closes the descriptor before returning.
 */
#include "common/read_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>

#include "common/debug_quote.h"
#include "common/log.h"
#include "common/os_error.h"

namespace quiravo {
namespace {
constexpr std::string_view kReadFileTarget = "quiravo::read_file";
}  // namespace

// ENOTDIR counts as not found: some component of the path is not a directory, so the file cannot
// be there.
bool FileReadError::not_found() const { return error_number == ENOENT || error_number == ENOTDIR; }

std::variant<std::string, FileReadError> read_file_bytes(const std::filesystem::path& path) {
  auto opened = open_regular_file(path);
  if (auto* failed = std::get_if<FileReadError>(&opened)) {
    // Someone put a pipe or a device where a file belongs: say so, as the
    // caller may only skip the file.
    if (failed->error_number == EINVAL) log::warn(kReadFileTarget, "{} is not a regular file \u2014 not read", debug_quote(path));
    return std::move(*failed);
  }
  const int fd = std::get<int>(opened);
  auto failure = [fd](int err) {
    ::close(fd);
    return FileReadError{err, os_error_text(err)};
  };
  std::string out;
  char buffer[16 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return failure(errno);
    }
    if (n == 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

std::variant<int, FileReadError> open_regular_file(const std::filesystem::path& path) {
  // O_NONBLOCK keeps open from waiting for a writer when the path is a FIFO; the regular-file
  // check below then refuses it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return FileReadError{errno, os_error_text(errno)};
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return FileReadError{err, os_error_text(err)};
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    if (S_ISDIR(st.st_mode)) return FileReadError{EISDIR, os_error_text(EISDIR)};
    return FileReadError{EINVAL, "not a regular file"};
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

std::variant<std::string, FileReadError> read_regular_file(const std::filesystem::path& path,
                                                           std::uint64_t max_bytes) {
  auto opened = open_regular_file(path);
  if (auto* failed = std::get_if<FileReadError>(&opened)) return std::move(*failed);
  const int fd = std::get<int>(opened);
  auto failure = [fd](int err, std::string text) {
    ::close(fd);
    return FileReadError{err, std::move(text)};
  };
  struct stat st {};
  if (::fstat(fd, &st) != 0) return failure(errno, os_error_text(errno));
  const auto size = static_cast<std::uint64_t>(st.st_size);
  auto too_large = [&](std::uint64_t bytes) {
    return failure(EFBIG, fmt::format("{}: {} bytes, at most {}", os_error_text(EFBIG), bytes, max_bytes));
  };
  if (size > max_bytes) return too_large(size);
  // Room for the end-of-file read past the stated size, so a file that does
  // not change while it is read is never copied into a larger buffer.
  constexpr std::uint64_t kSlack = 64 * 1024;
  std::string out;
  // The cap of max_bytes + 1 lets one byte past the bound be read, which is how a file over the
  // bound is detected.
  out.reserve(static_cast<std::size_t>(std::min(size + kSlack, max_bytes + 1)));
  out.resize(static_cast<std::size_t>(size));
  std::size_t filled = 0;
  // The file may grow or shrink while it is read: read to its end, never past
  // the bound.
  for (;;) {
    if (filled == out.size()) {
      // Example with max_bytes 100 and a 100-byte file: 101 bytes are reserved and the first read
      // fills 100. The buffer then grows to 101, and a read of 0 ends the loop with 100 bytes. Had
      // the file gained a byte meanwhile, filling 101 would fail here as too large.
      if (out.size() > max_bytes) return too_large(out.size());
      const std::uint64_t grown = std::max<std::uint64_t>(out.capacity(), out.size() + out.size() / 2 + kSlack);
      out.resize(static_cast<std::size_t>(std::min(grown, max_bytes + 1)));
    }
    const ssize_t n = ::read(fd, out.data() + filled, out.size() - filled);
    if (n < 0) {
      if (errno == EINTR) continue;
      return failure(errno, os_error_text(errno));
    }
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  ::close(fd);
  // The buffer can be longer than what was read (the last growth, or a file that shrank), so it is
  // cut to the bytes read.
  out.resize(filled);
  return out;
}

Result<std::string> read_file(const std::filesystem::path& path) {
  auto bytes = read_file_bytes(path);
  if (auto* failed = std::get_if<FileReadError>(&bytes)) return Error(std::move(failed->text));
  return std::move(std::get<std::string>(bytes));
}

}  // namespace quiravo
