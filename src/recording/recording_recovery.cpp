/*
 * Moves pass folders left by earlier runs into an Abandoned Recordings folder inside the
 * recordings folder. recover_abandoned_recordings lists the .rec_ folders that are not in the
 * process-wide registry of active take folders and sorts them. For each one it checks the registry
 * again, takes the folder lock, and skips the folder if it or any entry changed after the start
 * time. recover_folder then builds a name from a stamp, repairs the WAV headers of recorder files,
 * and renames the folder to the first free name. start_recovery_thread runs this once on a task
 * thread.
 */
#include "recording/recording_recovery.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

#include "common/log.h"
#include "common/os_error.h"
#include "paths_log/log_locations.h"
#include "recording/file_moves.h"
#include "recording/recording.h"
#include "recording/recording_session.h"

namespace quiravo::recording {

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;

namespace {

constexpr const char* kTarget = "quiravo::recording_recovery";
// Set during static initialization, so it marks when this code was loaded; it is the default start
// time for recovery.
const Clock::time_point kLoadedAt = Clock::now();

Clock::time_point to_clock(const struct timespec& ts) {
  return Clock::time_point(std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(ts.tv_sec) +
                                                                       std::chrono::nanoseconds(ts.tv_nsec)));
}

// stat follows links; when it fails, as for a dangling link, lstat gives the link's own time. If
// both fail there is no time.
std::optional<Clock::time_point> modified_at(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 && ::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return to_clock(st.st_mtim);
}

std::vector<fs::path> entries_of(const fs::path& folder) {
  std::vector<fs::path> entries;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(it->path());
  return entries;
}

// The latest change among the folder's entries, if any has a time.
std::optional<Clock::time_point> latest_entry_change(const fs::path& folder) {
  std::optional<Clock::time_point> latest;
  for (const fs::path& entry : entries_of(folder)) {
    if (const auto at = modified_at(entry); at && (!latest || *at > *latest)) latest = at;
  }
  return latest;
}

bool is_real_folder(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The active registry holds canonical paths, so lookups canonicalize too; on error the path is
// used as given.
fs::path canonical_or_same(const fs::path& path) {
  std::error_code ec;
  fs::path canonical = fs::canonical(path, ec);
  return ec ? path : canonical;
}

bool is_pass_folder(const fs::path& path) {
  const std::string name = path.filename().string();
  return name.size() > 4 && name.starts_with(".rec_") && is_real_folder(path);
}

// Prefers a stamp already in the folder name. Otherwise it uses the latest entry change, then the
// folder's own time, then now, formatted in UTC. It keeps the first 19 characters and turns every
// T and colon into a dash.
std::string folder_stamp(const fs::path& folder) {
  if (auto stamp = stamp_in_name(folder.filename().string())) return *stamp;
  std::optional<Clock::time_point> at = latest_entry_change(folder);
  if (!at) at = modified_at(folder);
  std::string text = paths_log::log_locations::format_utc_timestamp(at.value_or(Clock::now())).substr(0, 19);
  std::replace(text.begin(), text.end(), 'T', '-');
  std::replace(text.begin(), text.end(), ':', '-');
  return text;
}

std::uint16_t u16_at(const unsigned char* at) { return static_cast<std::uint16_t>(at[0] | (at[1] << 8)); }

// A regular file (not through a link) whose first 40 bytes are the recorder's
// own header: the marks, PCM, two channels, 24 bits, frames of 6 bytes.
bool has_recorder_header(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  unsigned char h[40];
  struct stat st {};
  // The type is checked on the opened descriptor, and O_NOFOLLOW refuses a link at open, so only a
  // real regular file is read.
  const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  const ssize_t got = regular ? ::pread(fd, h, sizeof h, 0) : -1;
  ::close(fd);
  // Standard WAV offsets: 20 is the format (1 is PCM), 22 the channel count, 32 the block align
  // and 34 the bits per sample. data at 36 means the data chunk directly follows a 16-byte fmt
  // chunk.
  return got == static_cast<ssize_t>(sizeof h) && std::memcmp(h, "RIFF", 4) == 0 &&
         std::memcmp(h + 8, "WAVE", 4) == 0 && std::memcmp(h + 36, "data", 4) == 0 && u16_at(h + 20) == 1 &&
         u16_at(h + 22) == 2 && u16_at(h + 32) == 6 && u16_at(h + 34) == 24;
}

// The match is case-insensitive; a name that is only an extension, such as .wav, does not count.
bool is_wav_name(const fs::path& path) {
  const std::string name = path.filename().string();
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  std::string ext = name.substr(dot + 1);
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  return ext == "wav";
}

// Regular files and links, even dangling ones, pass the type test. Links then fail
// has_recorder_header and are moved unrepaired. Repair errors are only logged and never stop the
// move.
void repair_files(const fs::path& folder) {
  for (const fs::path& file : entries_of(folder)) {
    if (!is_wav_name(file)) continue;
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
      if (::lstat(file.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) continue;  // not a file at all
    }
    if (!has_recorder_header(file)) {
      log::warn(kTarget, "[rec-recover] {} has no recorder WAV header; moved as is", file.string());
      continue;
    }
    if (const auto repaired = repair_wav_header(file); !repaired.ok()) {
      log::warn(kTarget, "[rec-recover] could not repair {}: {}", file.string(), repaired.error().message);
    }
  }
}

// Repairs happen in place, before the move. The target is tried as the plain name, then with
// _TAKE2, _TAKE3 and so on. An EEXIST from a racing rename moves on to the next name; any other
// error leaves the folder for a later start.
void recover_folder(const fs::path& recordings, const fs::path& folder) {
  const std::string take_name = "quiravo_" + folder_stamp(folder);
  repair_files(folder);
  const fs::path abandoned = recordings / "Abandoned Recordings";
  std::error_code ec;
  fs::create_directories(abandoned, ec);
  if (ec) {
    log::warn(kTarget, "[rec-recover] could not recover {}: {}", folder.string(), os_error_text(ec.value()));
    return;
  }
  for (std::uint64_t n = 1;; ++n) {
    const fs::path target = abandoned / (n == 1 ? take_name : take_name + "_TAKE" + std::to_string(n));
    if (path_taken(target)) continue;
    const int err = rename_no_replace(folder, target);
    if (err == EEXIST) continue;
    if (err != 0) {
      log::warn(kTarget, "[rec-recover] could not recover {}: {}", folder.string(), os_error_text(err));
    } else {
      log::warn(kTarget, "[rec-recover] recovered abandoned take {} -> {}", folder.string(), target.string());
    }
    return;
  }
}

}  // namespace

Clock::time_point process_start_time() { return kLoadedAt; }

// Tests every start position for 19 characters with dashes at 4, 7, 10, 13 and 16 and digits
// elsewhere. Example: a_1111-22-33-44-55-66_b returns 1111-22-33-44-55-66.
std::optional<std::string> stamp_in_name(std::string_view name) {
  constexpr std::size_t kLength = 19;
  for (std::size_t start = 0; start + kLength <= name.size(); ++start) {
    bool match = true;
    for (std::size_t i = 0; i < kLength && match; ++i) {
      const char c = name[start + i];
      const bool dash = i == 4 || i == 7 || i == 10 || i == 13 || i == 16;
      match = dash ? c == '-' : (c >= '0' && c <= '9');
    }
    if (match) return std::string(name.substr(start, kLength));
  }
  return std::nullopt;
}

// An unreadable recordings folder ends recovery at once. Sorting gives the moves a fixed order.
void recover_abandoned_recordings(const fs::path& recordings, Clock::time_point started) {
  std::error_code ec;
  fs::directory_iterator it(recordings, ec);
  if (ec) return;
  std::vector<fs::path> folders;
  for (fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
    if (is_pass_folder(it->path()) && !is_active_take_folder(canonical_or_same(it->path())))
      folders.push_back(it->path());
  }
  std::sort(folders.begin(), folders.end());
  for (const fs::path& folder : folders) {
    // Looked at again right before the move: a take of this process may have
    // opened the folder meanwhile, or another process may be writing in it.
    if (is_active_take_folder(canonical_or_same(folder))) continue;
    // Another running process writes its takes under a lock on the folder;
    // holding the lock here keeps a new take from starting in it mid-move.
    const std::optional<FolderLock> lock = FolderLock::try_take(folder);
    // A lock held elsewhere means a take may be running there, so the folder is skipped.
    if (!lock) continue;
    const auto changed = latest_entry_change(folder);
    const auto made = modified_at(folder);
    // A change after started, either in an entry or on the folder itself, leaves the folder for a
    // later start.
    if ((changed && *changed > started) || (made && *made > started)) continue;
    recover_folder(recordings, folder);
  }
}

// tasks.start returns false while the core stops. A thread that cannot be created throws
// system_error, which is logged instead of propagated.
void start_recovery_thread(TaskThreads& tasks, fs::path recordings) {
  try {
    if (!tasks.start("rec-recovery", [recordings = std::move(recordings)] { recover_abandoned_recordings(recordings); }))
      log::info(kTarget, "[rec-recover] not started: the core is stopping");
  } catch (const std::system_error& e) {
    log::warn(kTarget, "[rec-recover] could not start the recovery thread: {}", os_error_text(e.code().value()));
  }
}

}  // namespace quiravo::recording
