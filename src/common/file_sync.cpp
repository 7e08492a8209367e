/*
 * Opens folders read-only as directories to get descriptors for fsync or syncfs, each closed by
 * UniqueFd; an empty path stands for the current folder.
 */
#include "common/file_sync.h"
#include "common/unique_fd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <vector>

namespace quiravo {

int sync_folder(const std::filesystem::path& folder) {
  UniqueFd fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) return errno;
  return ::fsync(fd.get()) == 0 ? 0 : errno;
}

int sync_folders(std::span<const std::filesystem::path> folders) {
  // Sorting and then unique drops paths that compare equal; a folder spelled two ways is flushed
  // twice.
  std::vector<std::filesystem::path> once(folders.begin(), folders.end());
  std::sort(once.begin(), once.end());
  once.erase(std::unique(once.begin(), once.end()), once.end());
  int first = 0;
  for (const auto& folder : once) {
    // Later folders are still flushed after a failure.
    if (const int err = sync_folder(folder); first == 0) first = err;
  }
  return first;
}

int sync_file_systems(std::span<const std::filesystem::path> folders) {
  std::set<dev_t> flushed;
  int first = 0;
  for (const auto& folder : folders) {
    const char* name = folder.empty() ? "." : folder.c_str();
    struct stat st {};
    int err = ::stat(name, &st) == 0 ? 0 : errno;
    // st_dev names the file system, so a folder on one already flushed is skipped; a folder whose
    // stat fails reports that error.
    if (err == 0 && !flushed.insert(st.st_dev).second) continue;
    if (err == 0) {
      UniqueFd fd(::open(name, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      if (fd.get() < 0 || ::syncfs(fd.get()) != 0) err = errno;
    }
    if (first == 0) first = err;
  }
  return first;
}

}  // namespace quiravo
