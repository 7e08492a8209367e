#include "file_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace relprobe {

Result<std::optional<std::string>> read_existing_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<std::string>{};
    return Failure{std::strerror(errno)};
  }
  std::string bytes;
  char buffer[65536];
  int error = 0;
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof(buffer));
    if (got < 0) {
      if (errno == EINTR) continue;
      error = errno;
      break;
    }
    if (got == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  if (error != 0) return Failure{std::strerror(error)};
  return std::optional<std::string>{std::move(bytes)};
}

std::optional<std::string> read_file_bytes(const std::filesystem::path& path) {
  auto read = read_existing_file(path);
  if (!read) return std::nullopt;
  return std::move(read).value();
}

}  // namespace relprobe
