// Writing the files of an instrument library (sidecars, maps, order files) so
// that neither another process nor a link can make a write land wrong.
//
// Between processes: relprobe, a second driver or a second application may
// read, change and write an instrument folder's sidecars at the same moment.
// Each read-change-write holds an advisory lock (flock) on the instrument
// folder itself, which relprobe takes too. A folder is opened read-only for
// it, so whoever may write into the folder can take its lock, and no file is
// made for it. Nobody waits for another program's lock without a bound: a
// repair pass leaves a locked folder's file for its next run, a save waits a
// moment and then answers that another program is changing the folder.
//
// Links: a sidecar that is a symbolic link is read through, and written at its
// target while that target lies in the same library. A link that leads out of
// the library (a file the user keeps elsewhere, perhaps for another purpose)
// is never written through: the write is left undone, logged once per path.
//
// Any thread but the audio thread; blocks on disk I/O and, for at most the
// wait it is given, on other processes' locks.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace quiravo::catalogue::sidecar_files {

// How long a save waits while another holds the folder's lock: far longer
// than any holder keeps it for one change, short enough to answer the player.
inline constexpr std::chrono::milliseconds kSaveLockWait{1000};

// The lock of a folder's sidecars, held for the object's lifetime.
class FolderLock {
 public:
  // The lock when nobody else holds it; none when someone does. Fails when the
  // folder cannot be opened. On a file system that cannot lock, nobody can
  // hold it: the lock is given without being held.
  static Result<std::optional<FolderLock>> try_take(const std::filesystem::path& folder);

  // The lock, trying again for at most `wait` (polling: the wait ends when
  // the holder lets go, or when the time is up). Fails with "another program
  // is changing the files in <folder>; nothing was written" when it stays held.
  static Result<FolderLock> take(const std::filesystem::path& folder, std::chrono::milliseconds wait);

  FolderLock(FolderLock&& other) noexcept;
  FolderLock& operator=(FolderLock&& other) noexcept;
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  ~FolderLock();

 private:
  explicit FolderLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// A library whose files this process writes; run_library_pipeline notes its
// root. A link is inside the library when its target lies below a noted root
// that holds the link too; a link in no noted library is inside only when its
// target lies in the link's own folder.
void note_library_root(const std::filesystem::path& root);

// True when `path` is a link whose target lies outside its library.
bool leads_out_of_library(const std::filesystem::path& path);

// LeftAlone: a link leading out of the library. Taken: the file was to be new,
// but something stood at its place (its target's, for a link) by then.
enum class Written { Yes, LeftAlone, Taken };

// write_file_atomic, except that a link leading out of the library is left
// alone (logged at warn level once per path).
Result<Written> write_library_file(const std::filesystem::path& path, std::string_view bytes);

// The same for a file read as missing: it takes its place only while nothing
// stands there (write_new_file_atomic at the link's target, for a link), so a
// file that someone made meanwhile is never replaced.
Result<Written> create_library_file(const std::filesystem::path& path, std::string_view bytes);

// The new text for a file's current one; none when nothing changes.
using TextChange = std::function<Result<std::optional<std::string>>(const std::string& text)>;

// How rewrite_library_file reads and waits.
struct RewriteOptions {
  // read_file when not given.
  std::function<Result<std::string>(const std::filesystem::path&)> read;
  // How long to wait while another holds the folder's lock; zero leaves the
  // file as it is at once (the repair passes: their next run does it).
  std::chrono::milliseconds wait = kSaveLockWait;
  // A lock of this process held around each try for the folder's lock and
  // around the write, and let go between tries, so that no wait holds it.
  std::mutex* guard = nullptr;
};

// Reads the file, asks `change` for its new text and writes that under the
// folder's lock. The text is read once more under the lock; when another
// process changed it meanwhile, `change` is asked again for the newer text, so
// nobody's update is lost. True when written; false when nothing changed or
// the link leads out; the read's error when the file cannot be read; the lock's
// error when the folder stays locked.
Result<bool> rewrite_library_file(const std::filesystem::path& path, const TextChange& change,
                                  const RewriteOptions& options = {});

// A new text for a file, made from the text it had when read.
struct PlannedWrite {
  std::filesystem::path path;
  std::string read;
  std::string bytes;
};

// Writes the files whose text is still the one read, with the flushes shared
// (AtomicBatch): every new text is written and flushed first, then each is put
// in place under its folder's lock and `guard` (as in RewriteOptions), without
// waiting for a lock another holds. The renames go a few hundred at a time, so
// that few folders are locked at once and `guard` is let go between them. Per write, in order: true when written; false when left
// alone (a link leading out); else the error: the lock held by another ("another
// program is changing the files in <folder>; nothing was written"), the file
// changed since it was read, or the write's.
std::vector<Result<bool>> write_library_files(std::span<const PlannedWrite> writes, std::mutex* guard = nullptr);

}  // namespace quiravo::catalogue::sidecar_files
