#include "common/atomic_file.h"
#include "common/file_sync.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <iterator>
#include <variant>

#include "common/os_error.h"
#include "common/read_file.h"
#include "common/rename_no_replace.h"

namespace quiravo {

namespace {

std::atomic<unsigned> g_temp_counter{0};

Error os_error(std::string_view step, const std::filesystem::path& path, int error_number) {
  return Error(fmt::format("{} {}: {}", step, path.string(), os_error_text(error_number)));
}

}  // namespace

// Owns the temporary file until it has been renamed into place. Outside the
// unnamed namespace, as a batch's staged writes hold one each.
class TempFile {
 public:
  ~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  // A name already taken is somebody's leftover: a process of our id space
  // that had this id before (a crash, then a reused id). It is not ours to
  // remove, so the next name is taken instead.
  int open_beside(const std::filesystem::path& target) {
    constexpr int kMostNamesTried = 100000;  // far more than any crash leaves in a folder
    const std::filesystem::path dir = target.parent_path();
    const std::filesystem::path part = target.filename();
    for (int tried = 0; tried < kMostNamesTried; ++tried) {
      const std::string name = temporary_file_name(
          part.native(), ::getpid(), g_temp_counter.fetch_add(1, std::memory_order_relaxed), process_id_space());
      std::filesystem::path candidate = dir.empty() ? std::filesystem::path(name) : dir / name;
      fd_ = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd_ >= 0) {
        path_ = std::move(candidate);
        return 0;
      }
      if (errno != EEXIST) return errno;
    }
    return EEXIST;
  }
  int fd() const { return fd_; }
  const std::filesystem::path& path() const { return path_; }
  int close_file() {
    int rc = ::close(fd_);
    fd_ = -1;
    return rc == 0 ? 0 : errno;
  }
  void release() { path_.clear(); }

 private:
  int fd_ = -1;
  std::filesystem::path path_;
};

namespace {

int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

// Makes the rename itself durable; a failure here is not worth failing the write.
void sync_folder_of(const std::filesystem::path& target) { sync_folder(target.parent_path()); }

}  // namespace

Result<std::filesystem::path> write_target(const std::filesystem::path& path) {
  constexpr int kMaxLinks = 40;  // the system's own limit on nested links
  std::filesystem::path current = path;
  for (int hops = 0; hops <= kMaxLinks; ++hops) {
    struct stat st {};
    if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
    std::error_code ec;
    const std::filesystem::path named = std::filesystem::read_symlink(current, ec);
    if (ec) return os_error("read link", current, ec.value());
    current = named.is_absolute() ? named : current.parent_path() / named;
  }
  return os_error("follow links of", path, ELOOP);
}

namespace {

enum class Flush { Now, Later };

// The bytes in a closed temporary file beside `path`, flushed unless the
// caller flushes them later.
Result<void> write_temp(TempFile& temp, const std::filesystem::path& path, std::string_view bytes,
                        Flush flush = Flush::Now) {
  if (int err = temp.open_beside(path)) return os_error("create temporary file for", path, err);

  struct stat existing {};
  if (::stat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode))
    ::fchmod(temp.fd(), existing.st_mode & 07777);

  if (int err = write_all(temp.fd(), bytes)) return os_error("write", temp.path(), err);
  if (flush == Flush::Now && ::fsync(temp.fd()) != 0) return os_error("flush", temp.path(), errno);
  if (int err = temp.close_file()) return os_error("close", temp.path(), err);
  return ok();
}

// Flushes a closed file by its name.
int sync_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  const int err = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  return err;
}

}  // namespace

std::string temporary_name_part(std::string_view file_name) {
  constexpr std::size_t kKeptBytes = 32;
  constexpr std::size_t kMostContinuationBytes = 3;  // a character is at most 4 bytes
  if (file_name.size() <= kKeptBytes) return std::string(file_name);
  const auto continues = [&](std::size_t at) { return (static_cast<unsigned char>(file_name[at]) & 0xC0) == 0x80; };
  std::size_t cut = kKeptBytes;
  while (cut > kKeptBytes - kMostContinuationBytes && continues(cut)) --cut;
  // Bytes that are not UTF-8 have no characters to keep whole.
  if (continues(cut)) cut = kKeptBytes;
  return std::string(file_name.substr(0, cut));
}

namespace {

// The decimal number that `digits` is exactly (no sign, no blank), or none.
template <class Number>
std::optional<Number> whole_number(std::string_view digits) {
  if (digits.empty() || digits.front() < '0' || digits.front() > '9') return std::nullopt;
  Number value{};
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

std::string read_process_id_space() {
  // A boot id is new at every boot of every machine; the namespace's name
  // tells the namespaces of one boot apart (two never share it while both
  // exist, and one that ended has no process left to write).
  const auto boot = read_file_bytes("/proc/sys/kernel/random/boot_id");
  std::error_code ec;
  const std::filesystem::path name = std::filesystem::read_symlink("/proc/self/ns/pid", ec);
  const std::string* boot_text = std::get_if<std::string>(&boot);
  if (boot_text == nullptr || boot_text->empty() || ec) return {};
  std::uint64_t hash = 14695981039346656037u;  // 64-bit FNV-1a
  for (const char c : boot_text->substr(0, boot_text->find('\n')) + "\n" + name.native()) {
    hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211u;
  }
  return fmt::format("{:016x}", hash);
}

bool is_space_text(std::string_view text) {
  constexpr std::size_t kDigits = 16;
  return text.size() == kDigits &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

std::string_view process_id_space() {
  static const std::string space = read_process_id_space();
  return space;
}

std::string temporary_file_name(std::string_view file_name, pid_t writer, std::uint64_t counter,
                                std::string_view space) {
  std::string name = fmt::format(".{}.tmp-{}-{}", temporary_name_part(file_name), writer, counter);
  if (!space.empty()) fmt::format_to(std::back_inserter(name), "-{}", space);
  return name;
}

std::optional<TemporaryFileName> read_temporary_file_name(std::string_view file_name) {
  constexpr std::string_view kMark = ".tmp-";
  // A leading dot, then at least one byte of the target's name.
  const std::size_t mark = file_name.rfind(kMark);
  if (file_name.size() < 2 || file_name.front() != '.' || mark == std::string_view::npos || mark < 2) {
    return std::nullopt;
  }
  // "<writer>-<counter>", then "-<space>" in names that carry one.
  std::string_view fields = file_name.substr(mark + kMark.size());
  const std::size_t dash = fields.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const auto pid = whole_number<pid_t>(fields.substr(0, dash));
  fields.remove_prefix(dash + 1);
  const std::size_t space_dash = fields.find('-');
  const std::string_view space =
      space_dash == std::string_view::npos ? std::string_view() : fields.substr(space_dash + 1);
  if (space_dash != std::string_view::npos && !is_space_text(space)) return std::nullopt;
  if (!pid || *pid <= 0 || !whole_number<std::uint64_t>(fields.substr(0, space_dash))) return std::nullopt;
  return TemporaryFileName{file_name.substr(1, mark - 1), *pid, space};
}

bool process_has_ended(pid_t pid) {
  // EPERM: it runs, as another user.
  return pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH;
}

Result<void> write_file_atomic(const std::filesystem::path& path, std::string_view bytes) {
  auto target = write_target(path);
  if (!target) return std::move(target).error();
  TempFile temp;
  if (auto written = write_temp(temp, *target, bytes); !written) return written;
  if (::rename(temp.path().c_str(), target->c_str()) != 0) return os_error("replace", *target, errno);
  temp.release();
  sync_folder_of(*target);
  return ok();
}

struct AtomicBatch::Staged {
  std::filesystem::path target;
  TempFile temp;
  Result<void> state;
  bool placed = false;
};

AtomicBatch::AtomicBatch() = default;
AtomicBatch::~AtomicBatch() = default;

std::size_t AtomicBatch::add(const std::filesystem::path& path, std::string_view bytes) {
  auto& staged = *staged_.emplace_back(std::make_unique<Staged>());
  auto target = write_target(path);
  if (!target) {
    staged.state = std::move(target).error();
  } else {
    staged.target = std::move(*target);
    staged.state = write_temp(staged.temp, staged.target, bytes, Flush::Later);
  }
  return staged_.size() - 1;
}

std::vector<std::filesystem::path> AtomicBatch::folders(bool placed) const {
  std::vector<std::filesystem::path> out;
  for (const auto& staged : staged_) {
    if (staged->state.ok() && staged->placed == placed) out.push_back(staged->target.parent_path());
  }
  return out;
}

void AtomicBatch::flush() {
  // A file system's flush writes out whatever anyone left there: worth it for
  // many files, not for one.
  const std::vector<std::filesystem::path> unplaced = folders(false);
  if (unplaced.size() > 1 && sync_file_systems(unplaced) == 0) return;
  for (const auto& staged : staged_) {
    if (!staged->state.ok() || staged->placed) continue;
    if (const int err = sync_file(staged->temp.path())) staged->state = os_error("flush", staged->temp.path(), err);
  }
}

Result<void> AtomicBatch::replace(std::size_t index) {
  Staged& staged = *staged_.at(index);
  if (!staged.state.ok() || staged.placed) return staged.state;
  if (::rename(staged.temp.path().c_str(), staged.target.c_str()) != 0) {
    staged.state = os_error("replace", staged.target, errno);
    return staged.state;
  }
  staged.temp.release();
  staged.placed = true;
  return ok();
}

void AtomicBatch::finish() {
  // As for one file, a failed flush of the names is not worth failing the writes.
  const std::vector<std::filesystem::path> placed = folders(true);
  if (placed.size() > 1 && sync_file_systems(placed) == 0) return;
  sync_folders(placed);
}

Result<bool> write_new_file_atomic(const std::filesystem::path& path, std::string_view bytes) {
  TempFile temp;
  if (auto written = write_temp(temp, path, bytes); !written) return std::move(written).error();
  // The temporary file takes the name unless something holds it; its old name
  // is gone afterwards.
  const int err = rename_no_replace(temp.path(), path);
  if (err == EEXIST) return false;
  if (err != 0) return os_error("create new file", path, err);
  temp.release();
  sync_folder_of(path);
  return true;
}

}  // namespace quiravo
