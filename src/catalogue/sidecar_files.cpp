#include "catalogue/sidecar_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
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

fs::path folder_or_here(const fs::path& folder) { return folder.empty() ? fs::path(".") : folder; }

// Polls grow to this, so a lock let go is seen soon without spinning.
constexpr std::chrono::milliseconds kLongestPause{10};

Error folder_busy(const fs::path& folder) {
  return Error(fmt::format("another program is changing the files in {}; nothing was written",
                           debug_quote(folder_or_here(folder))));
}

// Sleeps `pause`, or what is left before `deadline`; false when no time is left.
bool pause_before_retry(std::chrono::steady_clock::time_point deadline, std::chrono::milliseconds pause) {
  const auto now = std::chrono::steady_clock::now();
  if (now >= deadline) return false;
  std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
  return true;
}

// Errors of a file system that has no flock, or none on a descriptor opened
// read-only (NFS emulates flock with record locks that want a writable one).
bool cannot_lock_here(int error_number) {
  return error_number == EBADF || error_number == EINVAL || error_number == ENOLCK || error_number == EOPNOTSUPP ||
         error_number == ENOSYS;
}

}  // namespace

Result<std::optional<FolderLock>> FolderLock::try_take(const fs::path& folder) {
  const fs::path opened = folder_or_here(folder);
  const int fd = ::open(opened.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Error(fmt::format("lock {}: {}", debug_quote(opened), os_error_text(errno)));
  int locked;
  do {
    locked = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked == 0) return std::optional(FolderLock(fd));
  const int error_number = errno;
  ::close(fd);
  if (error_number == EWOULDBLOCK) return std::optional<FolderLock>();
  if (cannot_lock_here(error_number)) {
    log::debug(kTarget, "[sidecar] no lock on {}: {}", debug_quote(opened), os_error_text(error_number));
    return std::optional(FolderLock(-1));
  }
  return Error(fmt::format("lock {}: {}", debug_quote(opened), os_error_text(error_number)));
}

namespace {

// Tries for the folder's lock until `wait` is up and runs `body` holding it
// (and `guard`, when given, which is let go between tries).
template <class Body>
auto under_folder_lock(const fs::path& folder, std::chrono::milliseconds wait, std::mutex* guard, const Body& body)
    -> decltype(body(std::declval<FolderLock&>())) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (auto pause = std::chrono::milliseconds(1);; pause = std::min(pause * 2, kLongestPause)) {
    {
      std::unique_lock<std::mutex> held;
      if (guard != nullptr) held = std::unique_lock(*guard);
      auto lock = FolderLock::try_take(folder);
      if (!lock) return std::move(lock).error();
      if (*lock) return body(**lock);
    }
    if (!pause_before_retry(deadline, pause)) return folder_busy(folder);
  }
}

}  // namespace

Result<FolderLock> FolderLock::take(const fs::path& folder, std::chrono::milliseconds wait) {
  return under_folder_lock(folder, wait, nullptr, [](FolderLock& lock) -> Result<FolderLock> { return std::move(lock); });
}

FolderLock::FolderLock(FolderLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FolderLock& FolderLock::operator=(FolderLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

FolderLock::~FolderLock() {
  if (fd_ >= 0) ::close(fd_);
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

Result<Written> create_library_file(const fs::path& path, std::string_view bytes) {
  if (left_alone(path)) return Written::LeftAlone;
  auto target = write_target(path);
  if (!target) return std::move(target).error();
  auto created = write_new_file_atomic(*target, bytes);
  if (!created) return std::move(created).error();
  return *created ? Written::Yes : Written::Taken;
}

namespace {

// The read-change-write once both locks are held.
Result<bool> rewrite_locked(const fs::path& path, const std::string& text, const std::optional<std::string>& first,
                            const TextChange& change, const std::function<Result<std::string>(const fs::path&)>& read) {
  auto now = read(path);
  if (!now) return std::move(now).error();
  std::optional<std::string> changed = first;
  if (*now != text) {
    auto again = change(*now);
    if (!again) return std::move(again).error();
    changed = std::move(*again);
  }
  if (!changed) return false;
  auto written = write_library_file(path, *changed);
  if (!written) return std::move(written).error();
  return *written == Written::Yes;
}

}  // namespace

Result<bool> rewrite_library_file(const fs::path& path, const TextChange& change, const RewriteOptions& options) {
  const auto read = [&options](const fs::path& p) { return options.read ? options.read(p) : read_file(p); };
  auto text = read(path);
  if (!text) return std::move(text).error();
  auto changed = change(*text);
  if (!changed) return std::move(changed).error();
  if (!*changed) return false;
  // Only a write takes the lock, so that passes which change nothing never
  // wait for anyone.
  if (left_alone(path)) return false;
  return under_folder_lock(path.parent_path(), options.wait, options.guard, [&](FolderLock&) {
    return rewrite_locked(path, *text, *changed, change, read);
  });
}

namespace {

constexpr std::size_t kNotStaged = static_cast<std::size_t>(-1);

// Locked folders at a time: far below the usual limit on open descriptors.
constexpr std::size_t kWritesAtOnce = 256;

// Puts the staged files of one run in place under their folders' locks, each
// only while its file still holds the text its new one was made from.
void replace_chunk(AtomicBatch& batch, std::span<const PlannedWrite> writes, std::span<const std::size_t> staged,
                   std::span<Result<bool>> results) {
  std::map<fs::path, FolderLock> locks;
  for (std::size_t i = 0; i < writes.size(); ++i) {
    if (staged[i] == kNotStaged) continue;
    const fs::path folder = writes[i].path.parent_path();
    if (!locks.contains(folder)) {
      auto lock = FolderLock::try_take(folder);
      if (!lock || !*lock) {
        results[i] = lock ? folder_busy(folder) : std::move(lock).error();
        continue;
      }
      locks.emplace(folder, std::move(**lock));
    }
    auto now = read_file(writes[i].path);
    if (!now || *now != writes[i].read) {
      results[i] = Error("the file changed since it was read; nothing was written");
      continue;
    }
    auto replaced = batch.replace(staged[i]);
    if (replaced) {
      results[i] = true;
    } else {
      results[i] = std::move(replaced).error();
    }
  }
}

}  // namespace

std::vector<Result<bool>> write_library_files(std::span<const PlannedWrite> writes, std::mutex* guard) {
  std::vector<Result<bool>> results(writes.size(), Result<bool>(false));
  // The new texts go to the disk first, all of them with one flush and no
  // lock held: only the renames need the folders' locks.
  AtomicBatch batch;
  std::vector<std::size_t> staged(writes.size(), kNotStaged);
  for (std::size_t i = 0; i < writes.size(); ++i) {
    if (!left_alone(writes[i].path)) staged[i] = batch.add(writes[i].path, writes[i].bytes);
  }
  batch.flush();
  for (std::size_t start = 0; start < writes.size(); start += kWritesAtOnce) {
    const std::size_t count = std::min(kWritesAtOnce, writes.size() - start);
    std::unique_lock<std::mutex> held;
    if (guard != nullptr) held = std::unique_lock(*guard);
    replace_chunk(batch, writes.subspan(start, count), std::span(staged).subspan(start, count),
                  std::span(results).subspan(start, count));
  }
  batch.finish();
  return results;
}

}  // namespace quiravo::catalogue::sidecar_files
