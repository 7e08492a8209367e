#include "common/read_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "common/os_error.h"

namespace quiravo {

bool FileReadError::not_found() const { return error_number == ENOENT || error_number == ENOTDIR; }

std::variant<std::string, FileReadError> read_file_bytes(const std::filesystem::path& path) {
  auto failure = [](int err) { return FileReadError{err, os_error_text(err)}; };
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return failure(errno);
  std::string out;
  char buffer[16 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return failure(err);
    }
    if (n == 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

Result<std::string> read_file(const std::filesystem::path& path) {
  auto bytes = read_file_bytes(path);
  if (auto* failed = std::get_if<FileReadError>(&bytes)) return Error(std::move(failed->text));
  return std::move(std::get<std::string>(bytes));
}

}  // namespace quiravo
