// A small file system of its own for the life of the object: a tmpfs of
// `bytes` mounted on a fresh folder, so a test can fill it as a full disk
// fills. Mounting needs the right to mount (root); where it is refused,
// path() is empty and the test skips visibly. Unmounted at the end.
#pragma once

#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace quiravo::testing {

class TinyFs {
 public:
  explicit TinyFs(std::uint64_t bytes) {
    std::string pattern = (std::filesystem::temp_directory_path() / "quiravo-tinyfs-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return;
    folder_ = pattern;
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    if (::mount("tmpfs", folder_.c_str(), "tmpfs", 0, options.c_str()) == 0) path_ = folder_;
  }
  ~TinyFs() {
    if (!path_.empty()) ::umount2(path_.c_str(), MNT_DETACH);
    std::error_code ec;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ec);
  }
  TinyFs(const TinyFs&) = delete;
  TinyFs& operator=(const TinyFs&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::uint64_t free_bytes() const {
    struct statvfs st {};
    if (::statvfs(path_.c_str(), &st) != 0) return 0;
    return std::uint64_t{st.f_bavail} * st.f_frsize;
  }

 private:
  std::filesystem::path folder_;
  std::filesystem::path path_;
};

}  // namespace quiravo::testing
