/*
 * Opens folders and checks that a folder reached from a root stays within it. A FolderHandle owns
 * one descriptor together with the path shown for it. open_below walks a relative path one part at
 * a time from the root's descriptor, never following a link. WalkedFolders keeps the folders
 * passed so ".." steps back without reopening anything by path. The last folder is then opened
 * readable and, when location works, checked with check_handle and lies_at_or_below.
 */
#include "folder_handle.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace relprobe {
namespace {

namespace fs = std::filesystem;

std::string folder_error_text(int error) { return std::strerror(error); }

// The descriptors of a walk, the root's excluded: closed when the walk ends.
class WalkedFolders {
 public:
  // The root descriptor is borrowed and is never closed here.
  explicit WalkedFolders(int root) : root_(root) {}
  ~WalkedFolders() {
    for (const int fd : owned_) ::close(fd);
  }
  WalkedFolders(const WalkedFolders&) = delete;
  WalkedFolders& operator=(const WalkedFolders&) = delete;

  int current() const { return owned_.empty() ? root_ : owned_.back(); }
  bool at_root() const { return owned_.empty(); }
  void enter(int fd) { owned_.push_back(fd); }
  // Precondition: not at the root; open_below checks at_root before each call.
  void leave() {
    ::close(owned_.back());
    owned_.pop_back();
  }

 private:
  int root_;
  std::vector<int> owned_;
};

// The refusal with its flag set and no text, the form open_below returns for each way out of the
// root.
FolderRefusal outside() { return FolderRefusal{true, {}}; }

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The handle is where the walk found it: the kernel's record of where it lies
// names the same folder, and that lies within the root. A folder moved out of
// the root since is refused. Without that record (no /proc) the walk, made
// without following links, stands on its own.
std::optional<FolderRefusal> check_handle(const FolderHandle& root, const FolderHandle& folder) {
  const auto root_at = root.location();
  const auto folder_at = folder.location();
  // If either location fails (for example, without /proc), no check is made and the folder is
  // accepted.
  if (!root_at || !folder_at) return std::nullopt;
  struct stat opened {};
  struct stat named {};
  if (::fstat(folder.fd(), &opened) != 0) return FolderRefusal{false, folder_error_text(errno)};
  // stat follows the recorded path. A different device or inode there means the folder was moved
  // or replaced since it was opened.
  if (::stat(folder_at->c_str(), &named) != 0 || !same_file(opened, named)) return outside();
  if (!lies_at_or_below(*folder_at, *root_at)) return outside();
  return std::nullopt;
}

}  // namespace

Result<FolderHandle> FolderHandle::open(const fs::path& path) {
  // An empty path opens ".", but the handle keeps the empty path as its shown path.
  const fs::path opened = path.empty() ? fs::path(".") : path;
  const int fd = ::open(opened.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return Failure{folder_error_text(errno)};
  return FolderHandle(fd, path);
}

std::variant<FolderHandle, FolderRefusal> FolderHandle::open_below(const FolderHandle& root, const fs::path& relative,
                                                                   const fs::path& shown) {
  if (relative.is_absolute()) return outside();
  WalkedFolders walk(root.fd());
  for (const fs::path& part : relative) {
    const std::string& name = part.native();
    // Empty parts come from a trailing separator; they are skipped, and so is ".".
    if (name.empty() || name == ".") continue;
    if (name == "..") {
      // For example, "a/../.." enters a, leaves it, and then finds itself at the root, so it is
      // refused.
      if (walk.at_root()) return outside();
      walk.leave();
      continue;
    }
    // O_PATH: a folder on the way needs no read permission, only search.
    const int fd = ::openat(walk.current(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      const int error = errno;
      // Under O_NOFOLLOW a link gives ELOOP, and a part that is not a folder gives ENOTDIR; both
      // count as leaving the root. Other errors, such as a missing part, carry their text.
      if (error == ELOOP || error == ENOTDIR) return outside();
      return FolderRefusal{false, folder_error_text(error)};
    }
    walk.enter(fd);
  }
  // O_PATH descriptors cannot be listed, so the final folder is reopened readable. With an empty
  // relative path this reopens the root itself.
  const int fd = ::openat(walk.current(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return FolderRefusal{false, folder_error_text(errno)};
  FolderHandle folder(fd, shown);
  // Whichever way this returns, the folders passed on the way are closed by walk's destructor.
  if (auto refused = check_handle(root, folder)) return std::move(*refused);
  return folder;
}

FolderHandle::FolderHandle(FolderHandle&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

FolderHandle& FolderHandle::operator=(FolderHandle&& other) noexcept {
  // The self-move guard stops the descriptor being closed while it is still held.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

FolderHandle::~FolderHandle() {
  if (fd_ >= 0) ::close(fd_);
}

Result<fs::path> FolderHandle::location() const {
  const std::string link = "/proc/self/fd/" + std::to_string(fd_);
  std::string target(4096, '\0');
  const ssize_t got = ::readlink(link.c_str(), target.data(), target.size());
  if (got < 0) return Failure{folder_error_text(errno)};
  // readlink does not terminate the string. A result that fills the whole 4096-byte buffer may be
  // cut short, so it is treated as too long.
  if (static_cast<std::size_t>(got) >= target.size()) return Failure{folder_error_text(ENAMETOOLONG)};
  target.resize(static_cast<std::size_t>(got));
  // Text that is not an absolute path cannot be compared against the root's path.
  if (!target.starts_with('/')) return Failure{"no path: " + target};
  return fs::path(target);
}

// Compares whole parts, not characters: "/lib/audio2" does not lie below "/lib/audio", because
// "audio2" differs from "audio". A path equal to the bound counts as lying within it.
bool lies_at_or_below(const fs::path& path, const fs::path& bound) {
  auto at = path.begin();
  for (const fs::path& part : bound) {
    if (part.empty()) continue;  // a trailing separator
    if (at == path.end() || *at != part) return false;
    ++at;
  }
  return true;
}

}  // namespace relprobe
