// An instrument folder held open for the time it is worked on. Somebody else
// may rename folders of a shared library while relprobe runs, and put a link
// to a folder of theirs in the place of one: a path looked at once and used
// again later may then lead somewhere else. So each folder is opened once,
// every component from the library's root down without following a link, the
// handle is checked, and every read, create, lock and rename of the folder's
// files is made relative to it (openat, renameat, ...), never through its path.
// The handle is owned by the worker that handles the folder.
#pragma once

#include <filesystem>
#include <string>
#include <optional>
#include <variant>

#include "result.h"

namespace relprobe {

// Why a folder below a root could not be opened.
struct FolderRefusal {
  bool outside = false;  // a link, a file or ".." on the way: it does not lie within the root
  std::string text;      // otherwise: the system's reason
};

class FolderHandle {
 public:
  // The folder at `path`, links on the way followed: a folder named on the
  // command line, or the library's root. `path` is what messages show.
  static Result<FolderHandle> open(const std::filesystem::path& path);

  // Opens the folder `relative` below `root`, one component at a time and
  // never following a link (so a link anywhere on the way is refused, not only
  // the last one), and checks the handle: it is the folder the walk found, and
  // it lies within the root. `relative` may hold "." and ".." as long as it
  // never climbs above the root; an empty path or "." is the root itself.
  // `shown` is the folder's path for messages.
  static std::variant<FolderHandle, FolderRefusal> open_below(const FolderHandle& root,
                                                              const std::filesystem::path& relative,
                                                              const std::filesystem::path& shown);

  FolderHandle(FolderHandle&& other) noexcept;
  FolderHandle& operator=(FolderHandle&& other) noexcept;
  FolderHandle(const FolderHandle&) = delete;
  FolderHandle& operator=(const FolderHandle&) = delete;
  ~FolderHandle();

  int fd() const { return fd_; }
  // The path the folder was named by, for messages.
  const std::filesystem::path& path() const { return path_; }
  // A file of the folder as messages show it.
  std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }

  // Where the folder lies now, with no link in it (from the kernel's own
  // record of the open folder, which follows renames); an error when the
  // system does not say, or the folder was removed.
  Result<std::filesystem::path> location() const;

 private:
  FolderHandle(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  int fd_ = -1;
  std::filesystem::path path_;
};

// Whether `path` lies at or below `bound`, component by component (so
// /lib/audio2 is not taken for a folder below /lib/audio). Both without links.
bool lies_at_or_below(const std::filesystem::path& path, const std::filesystem::path& bound);

}  // namespace relprobe
