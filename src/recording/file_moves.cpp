#include "recording/file_moves.h"

#include <cerrno>
#include <random>

#include "common/os_error.h"

namespace quiravo::recording {

namespace fs = std::filesystem;

Error already_exists(const fs::path& path) { return Error(path.string() + " already exists"); }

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
