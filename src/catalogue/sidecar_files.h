// Writing the files of an instrument library (sidecars, maps, order files) so
// that neither another process nor a link can make a write land wrong.
//
// Between processes: relprobe, a second driver or a second application may
// read, change and write an instrument folder's sidecars at the same moment.
// Each read-change-write holds an advisory lock (flock) on a hidden lock file
// in the folder, which relprobe takes too; the lock file exists only while a
// lock is held.
//
// Links: a sidecar that is a symbolic link is read through, and written at its
// target while that target lies in the same library. A link that leads out of
// the library (a file the user keeps elsewhere, perhaps for another purpose)
// is never written through: the write is left undone, logged once per path.
//
// Any thread but the audio thread; blocks on disk I/O and on other processes'
// locks.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace quiravo::catalogue::sidecar_files {

// Starts with "." so that no listing or walk of the library takes it for
// content.
inline constexpr std::string_view kLockFileName = ".quiravo-sidecar.lock";

// Holds the lock of `folder`'s sidecars for its lifetime; removes the lock
// file when done. A folder where the lock file cannot be made (read-only, say)
// is worked on without it: nobody can write there either.
class FolderLock {
 public:
  explicit FolderLock(const std::filesystem::path& folder);
  ~FolderLock();
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  bool held() const { return fd_ >= 0; }

 private:
  std::filesystem::path path_;
  int fd_ = -1;
};

// A library whose files this process writes; run_library_pipeline notes its
// root. A link is inside the library when its target lies below a noted root
// that holds the link too; a link in no noted library is inside only when its
// target lies in the link's own folder.
void note_library_root(const std::filesystem::path& root);

// True when `path` is a link whose target lies outside its library.
bool leads_out_of_library(const std::filesystem::path& path);

enum class Written { Yes, LeftAlone };

// write_file_atomic, except that a link leading out of the library is left
// alone (logged at warn level once per path).
Result<Written> write_library_file(const std::filesystem::path& path, std::string_view bytes);

// The new text for a file's current one; none when nothing changes.
using TextChange = std::function<Result<std::optional<std::string>>(const std::string& text)>;

// Reads the file (with `read`, read_file when not given), asks `change` for
// its new text and writes that under the folder's lock. The text is read once
// more under the lock; when another process changed it meanwhile, `change` is
// asked again for the newer text, so nobody's update is lost. True when
// written; false when nothing changed or the link leads out; the read's error
// when the file cannot be read.
Result<bool> rewrite_library_file(const std::filesystem::path& path, const TextChange& change,
                                  const std::function<Result<std::string>(const std::filesystem::path&)>& read = {});

}  // namespace quiravo::catalogue::sidecar_files
