#include "recording/file_moves.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>

#include "common/os_error.h"

namespace quiravo::recording {

namespace fs = std::filesystem;

int rename_no_replace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  struct stat st {};
  if (::lstat(from.c_str(), &st) != 0) return errno;
  if (S_ISDIR(st.st_mode)) {
    if (path_taken(to)) return EEXIST;
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
  }
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  ::unlink(from.c_str());
  return 0;
}

Error already_exists(const fs::path& path) { return Error(path.string() + " already exists"); }

bool path_taken(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

Result<void> copy_no_replace(const fs::path& from, const fs::path& to) {
  std::random_device random;
  const fs::path temp = to.parent_path() / ("." + to.filename().string() + ".part" + std::to_string(random()));
  std::error_code ec;
  if (!fs::copy_file(from, temp, fs::copy_options::none, ec)) {
    fs::remove(temp, ec);
    return Error(os_error_text(ec.value()));
  }
  if (const int err = rename_no_replace(temp, to); err != 0) {
    fs::remove(temp, ec);
    if (err == EEXIST) return already_exists(to);
    return Error(os_error_text(err));
  }
  return ok();
}

}  // namespace quiravo::recording
