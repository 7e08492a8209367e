#include "atomic_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

namespace relprobe {
namespace {

namespace fs = std::filesystem;

Failure errno_failure(int error) { return Failure{std::strerror(error)}; }

// Follows a symbolic link, link by link, to the path it names (which need not
// exist yet: a dangling link gets its target made); anything else is its own
// target. The application's writer resolves links the same way.
Result<fs::path> resolve_link(const fs::path& path) {
  constexpr int kMaxLinks = 40;  // the system's own limit on nested links
  fs::path current = path;
  for (int hops = 0; hops <= kMaxLinks; ++hops) {
    struct stat st {};
    if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
    std::error_code ec;
    const fs::path named = fs::read_symlink(current, ec);
    if (ec) return errno_failure(ec.value());
    current = named.is_absolute() ? named : current.parent_path() / named;
  }
  return errno_failure(ELOOP);
}

// At most the first 32 bytes of the target's name, never ending inside a UTF-8
// character: a target named up to the file system's limit of 255 bytes still
// gets a temporary name that fits. The application's writer names its
// temporaries the same way; the two stay separate copies because relprobe
// shares no code with the application.
std::string name_start(std::string_view name) {
  constexpr std::size_t kKeptBytes = 32;
  constexpr std::size_t kMostContinuationBytes = 3;  // a character is at most 4 bytes
  if (name.size() <= kKeptBytes) return std::string(name);
  const auto continues = [&](std::size_t at) { return (static_cast<unsigned char>(name[at]) & 0xC0) == 0x80; };
  std::size_t cut = kKeptBytes;
  while (cut > kKeptBytes - kMostContinuationBytes && continues(cut)) --cut;
  // Bytes that are not UTF-8 have no characters to keep whole.
  if (continues(cut)) cut = kKeptBytes;
  return std::string(name.substr(0, cut));
}

fs::path temporary_sibling(const fs::path& target) {
  static std::atomic<unsigned> counter{0};
  std::string name = "." + name_start(target.filename().native()) + ".tmp-" + std::to_string(::getpid()) + "-" +
                     std::to_string(counter.fetch_add(1));
  return target.parent_path() / name;
}

bool write_all(int fd, std::string_view bytes, int& error) {
  while (!bytes.empty()) {
    const ssize_t put = ::write(fd, bytes.data(), bytes.size());
    if (put < 0) {
      if (errno == EINTR) continue;
      error = errno;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(put));
  }
  return true;
}

}  // namespace

Result<Done> write_file_atomically(const fs::path& path, std::string_view bytes) {
  const Result<fs::path> resolved = resolve_link(path);
  if (!resolved) return Failure{resolved.error()};
  const fs::path& target = *resolved;
  struct stat old {};
  const bool existed = ::stat(target.c_str(), &old) == 0;
  const fs::path temp = temporary_sibling(target);
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return errno_failure(errno);
  int error = 0;
  bool ok = write_all(fd, bytes, error);
  if (ok && existed && ::fchmod(fd, old.st_mode & 07777) != 0) ok = false, error = errno;
  if (ok && ::fsync(fd) != 0) ok = false, error = errno;
  if (::close(fd) != 0 && ok) ok = false, error = errno;
  if (ok && std::rename(temp.c_str(), target.c_str()) != 0) ok = false, error = errno;
  if (!ok) {
    ::unlink(temp.c_str());
    return errno_failure(error);
  }
  return Done{};
}

Result<Done> write_sidecar_file(const fs::path& path, std::string_view bytes) {
  const Result<fs::path> resolved = resolve_link(path);
  if (!resolved) return Failure{resolved.error()};
  if (*resolved != path) {
    std::error_code lands_ec, folder_ec;
    const fs::path lands = fs::weakly_canonical(resolved->parent_path(), lands_ec);
    const fs::path folder = fs::weakly_canonical(path.parent_path(), folder_ec);
    if (lands_ec || folder_ec || lands != folder) return Failure{"a link that leads out of the folder (left unchanged)"};
  }
  return write_file_atomically(path, bytes);
}

}  // namespace relprobe
