#include "catalogue/sidecar_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <set>
#include <vector>

#include "common/atomic_file.h"
#include "common/debug_quote.h"
#include "common/log.h"
#include "common/os_error.h"
#include "common/read_file.h"

namespace quiravo::catalogue::sidecar_files {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "quiravo::catalogue::sidecar_files";

struct Libraries {
  std::mutex lock;
  std::vector<fs::path> roots;  // canonical
  std::set<fs::path> reported;  // links already logged as leading out
};

Libraries& libraries() {
  static Libraries state;
  return state;
}

fs::path canonical_or_self(const fs::path& path) {
  std::error_code ec;
  fs::path out = fs::weakly_canonical(path, ec);
  return ec ? path.lexically_normal() : out;
}

bool lies_below(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  for (const fs::path& part : root) {
    if (part.empty()) continue;
    if (p == path.end() || *p != part) return false;
    ++p;
  }
  return true;
}

}  // namespace

FolderLock::FolderLock(const fs::path& folder) : path_(folder / kLockFileName) {
  // The holder removes the file when done, so a lock taken on a file that is
  // no longer (or no more the one) under the name is no lock: try again, for
  // as long as it takes. Each try lost is a lock someone held and let go; a
  // busy writer in another process can win many in a row, and giving up would
  // mean writing unlocked.
  for (;;) {
    const int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
      log::debug(kTarget, "[sidecar] no lock file {}: {}", debug_quote(path_), os_error_text(errno));
      return;
    }
    int locked;
    do {
      locked = ::flock(fd, LOCK_EX);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
      // A file system without flock: nobody can lock here.
      log::debug(kTarget, "[sidecar] no lock on {}: {}", debug_quote(path_), os_error_text(errno));
      ::close(fd);
      return;
    }
    struct stat held {}, named {};
    if (::fstat(fd, &held) == 0 && ::lstat(path_.c_str(), &named) == 0 &&
        held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
      fd_ = fd;
      return;
    }
    ::close(fd);
  }
}

FolderLock::~FolderLock() {
  if (fd_ < 0) return;
  // Removed while still locked: a waiter then finds its file gone and retries.
  ::unlink(path_.c_str());
  ::close(fd_);
}

void note_library_root(const fs::path& root) {
  const fs::path canonical = canonical_or_self(root);
  Libraries& state = libraries();
  std::lock_guard guard(state.lock);
  for (const fs::path& known : state.roots) {
    if (known == canonical) return;
  }
  state.roots.push_back(canonical);
}

bool leads_out_of_library(const fs::path& path) {
  auto target = write_target(path);
  if (!target || *target == path) return false;
  const fs::path lands = canonical_or_self(target->parent_path()) / target->filename();
  const fs::path folder = canonical_or_self(path.parent_path());
  Libraries& state = libraries();
  std::lock_guard guard(state.lock);
  for (const fs::path& root : state.roots) {
    if (lies_below(folder, root)) return !lies_below(lands.parent_path(), root);
  }
  return lands.parent_path() != folder;
}

namespace {

// True (and logged once per path) when `path` must be left alone.
bool left_alone(const fs::path& path) {
  if (!leads_out_of_library(path)) return false;
  Libraries& state = libraries();
  bool first = false;
  {
    std::lock_guard guard(state.lock);
    first = state.reported.insert(path).second;
  }
  if (first) {
    log::warn(kTarget, "[sidecar] {} is a link that leads out of the library \u2014 the file it leads to is not written",
              debug_quote(path));
  }
  return true;
}

}  // namespace

Result<Written> write_library_file(const fs::path& path, std::string_view bytes) {
  if (left_alone(path)) return Written::LeftAlone;
  auto written = write_file_atomic(path, bytes);
  if (!written) return std::move(written).error();
  return Written::Yes;
}

Result<bool> rewrite_library_file(const fs::path& path, const TextChange& change,
                                  const std::function<Result<std::string>(const fs::path&)>& read) {
  const auto read_text = [&read](const fs::path& p) { return read ? read(p) : read_file(p); };
  auto text = read_text(path);
  if (!text) return std::move(text).error();
  auto changed = change(*text);
  if (!changed) return std::move(changed).error();
  if (!*changed) return false;
  // Only a write takes the lock, so that passes which change nothing leave
  // the folder as it is.
  if (left_alone(path)) return false;
  FolderLock lock(path.parent_path());
  auto now = read_text(path);
  if (!now) return std::move(now).error();
  if (*now != *text) {
    changed = change(*now);
    if (!changed) return std::move(changed).error();
    if (!*changed) return false;
  }
  auto written = write_library_file(path, **changed);
  if (!written) return std::move(written).error();
  return *written == Written::Yes;
}

}  // namespace quiravo::catalogue::sidecar_files
