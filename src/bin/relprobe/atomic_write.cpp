#include "atomic_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

namespace relprobe {
namespace {

namespace fs = std::filesystem;

Failure errno_failure(int error) { return Failure{std::strerror(error)}; }

Failure leads_out() { return Failure{"a link that leads out of the folder (left unchanged)"}; }

// Whether the folder `parent` names (relative to the open folder, or
// absolute) is that folder itself. Links are followed here: only which
// folder it is counts, and nothing is opened through this path afterwards.
bool names_the_folder(int folder_fd, const fs::path& parent) {
  const int fd = ::openat(folder_fd, parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat there {};
  struct stat here {};
  const bool same = ::fstat(fd, &there) == 0 && ::fstat(folder_fd, &here) == 0 && there.st_dev == here.st_dev &&
                    there.st_ino == here.st_ino;
  ::close(fd);
  return same;
}

// Follows a symbolic link of the folder, link by link, to the name of the
// file it leads to in the same folder (which need not exist yet: a dangling
// link gets its target made); anything else is its own target. The
// application's writer resolves links the same way.
Result<std::string> resolve_link(int folder_fd, const std::string& name) {
  constexpr int kMaxLinks = 40;  // the system's own limit on nested links
  std::string current = name;
  for (int hops = 0; hops <= kMaxLinks; ++hops) {
    struct stat st {};
    if (::fstatat(folder_fd, current.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(st.st_mode)) return current;
    std::string target(4096, '\0');
    const ssize_t got = ::readlinkat(folder_fd, current.c_str(), target.data(), target.size());
    if (got < 0) return errno_failure(errno);
    if (static_cast<std::size_t>(got) >= target.size()) return errno_failure(ENAMETOOLONG);
    target.resize(static_cast<std::size_t>(got));
    const fs::path named(target);
    const fs::path file = named.filename();
    if (file.empty() || file == "." || file == "..") return leads_out();
    if (named.has_parent_path() && !names_the_folder(folder_fd, named.parent_path())) return leads_out();
    current = file.native();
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

// The first line of a small file of the system, or empty.
std::string first_line_of(const char* path) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  char buffer[128];
  const ssize_t got = ::read(fd, buffer, sizeof buffer);
  ::close(fd);
  if (got <= 0) return {};
  const std::string_view text(buffer, static_cast<std::size_t>(got));
  return std::string(text.substr(0, text.find('\n')));
}

// The space our process id is counted in, as the application marks its own
// temporaries: 16 hex digits of the 64-bit FNV-1a hash of the boot id, a line
// feed and the name of our process-id namespace ("pid:[4026531836]"); empty
// where the system does not tell. The application's cleanup removes a recent
// temporary whose id no longer runs only when the name carries its own space,
// so a relprobe in a container keeps its files while the host starts.
std::string read_process_id_space() {
  const std::string boot = first_line_of("/proc/sys/kernel/random/boot_id");
  char name[64];
  const ssize_t got = ::readlink("/proc/self/ns/pid", name, sizeof name);
  if (boot.empty() || got <= 0 || static_cast<std::size_t>(got) >= sizeof name) return {};
  std::uint64_t hash = 14695981039346656037u;
  for (const char c : boot + "\n" + std::string(name, static_cast<std::size_t>(got))) {
    hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211u;
  }
  char digits[17];
  std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(hash));
  return digits;
}

// ".<name start>.tmp-<pid>-<counter>-<space>", as the application names its
// own (without "-<space>" when the space is unknown).
std::string temporary_name(const std::string& target) {
  static std::atomic<unsigned> counter{0};
  static const std::string space = read_process_id_space();
  std::string name =
      "." + name_start(target) + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
  if (!space.empty()) name += "-" + space;
  return name;
}

// A new temporary file in the folder. A name already taken is somebody's
// leftover (a process of our id space that had this id before): not ours to
// remove, so the next name is taken instead.
int create_temporary(int folder_fd, const std::string& target, std::string& temp) {
  constexpr int kMostNamesTried = 100000;  // far more than any crash leaves in a folder
  for (int tried = 0; tried < kMostNamesTried; ++tried) {
    temp = temporary_name(target);
    const int fd = ::openat(folder_fd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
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

Result<Done> write_sidecar_file(int folder_fd, const fs::path& name, std::string_view bytes) {
  const Result<std::string> resolved = resolve_link(folder_fd, name.native());
  if (!resolved) return Failure{resolved.error()};
  const std::string& target = *resolved;
  struct stat old {};
  const bool existed = ::fstatat(folder_fd, target.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0;
  std::string temp;
  const int fd = create_temporary(folder_fd, target, temp);
  if (fd < 0) return errno_failure(errno);
  int error = 0;
  bool ok = write_all(fd, bytes, error);
  if (ok && existed && ::fchmod(fd, old.st_mode & 07777) != 0) ok = false, error = errno;
  if (ok && ::fsync(fd) != 0) ok = false, error = errno;
  if (::close(fd) != 0 && ok) ok = false, error = errno;
  if (ok && ::renameat(folder_fd, temp.c_str(), folder_fd, target.c_str()) != 0) ok = false, error = errno;
  if (!ok) {
    ::unlinkat(folder_fd, temp.c_str(), 0);
    return errno_failure(error);
  }
  return Done{};
}

}  // namespace relprobe
