/*
 * Resolves a path to a loose file, a pack member or nothing, and serves opening, reading, sizing
 * and listing through that answer. vfs_resolve first tries lstat. Only when that fails does it
 * walk up to kMaxPackDepth ancestors and ask pack_for_folder. That function goes to the
 * process-wide MountRegistry, or, while a PackSnapshot is open on the thread, to that thread's
 * cached answers. The registry remembers which single pack file each folder without a canonical
 * pack uses, keyed by the folder's modification time, and logs each unreadable pack or ambiguous
 * folder once.
 */
#include "file_access/vfs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <shared_mutex>

#include "common/debug_quote.h"
#include "common/log.h"
#include "common/read_file.h"
#include "common/rwlock.h"
#include "common/unicode.h"

namespace quiravo::file_access::vfs {
namespace fs = std::filesystem;
using quiravo_pack::FileTime;
using quiravo_pack::Pack;

namespace {

constexpr std::string_view kVfsTarget = "quiravo::vfs";
// How many folders above a path are searched for the pack that holds it.
constexpr int kMaxPackDepth = 4;

// A path as its components: the root (if any) and then every name, with empty
// and "." components dropped. Ancestors are prefixes of this list.
struct Components {
  fs::path root;
  std::vector<std::string> names;

  // The root is taken only as the first part. For example, "/a/./b" gives root "/" and names {a,
  // b}, and a trailing "/" adds nothing. ".." is kept as a name.
  explicit Components(const fs::path& path) {
    for (const fs::path& part : path) {
      const std::string& s = part.native();
      if (part == path.root_path() && names.empty() && root.empty() && path.has_root_path()) {
        root = part;
      } else if (!s.empty() && s != ".") {
        names.push_back(s);
      }
    }
  }
  // count must be at most names.size(). A count of 0 gives just the root, which is empty for a
  // relative path.
  fs::path prefix(std::size_t count) const {
    fs::path out = root;
    for (std::size_t i = 0; i < count; ++i) out /= names[i];
    return out;
  }
};

// The "/"-joined member path of names[from..], or none when a name is not UTF-8.
std::optional<std::string> member_path_of(const Components& c, std::size_t from) {
  std::string out;
  for (std::size_t i = from; i < c.names.size(); ++i) {
    if (!unicode::is_valid_utf8(c.names[i])) return std::nullopt;
    if (!out.empty()) out.push_back('/');
    out += c.names[i];
  }
  // When from equals names.size(), the result is none, so the pack folder itself never names a
  // member.
  if (out.empty()) return std::nullopt;
  return out;
}

bool lstat_ok(const fs::path& path, struct stat& st) { return ::lstat(path.c_str(), &st) == 0; }

std::optional<std::string> last_name(const fs::path& path) {
  Components c(path);
  if (c.names.empty()) return std::nullopt;
  return c.names.back();
}

bool name_has_pack_extension(std::string_view name) {
  if (name == "." || name == ".." || name.empty()) return false;
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  return unicode::equals_ignore_ascii_case(name.substr(dot + 1), kPackExtension);
}

Error not_found(const fs::path& path) { return Error(debug_quote(path) + " not found"); }
Error not_in_pack(std::string_view member) { return Error(std::string(member) + " not in pack"); }

// A loose file opened for reading.
class FileStream final : public ByteStream {
 public:
  explicit FileStream(int fd) : fd_(fd) {}
  ~FileStream() override { ::close(fd_); }
  FileStream(const FileStream&) = delete;
  FileStream& operator=(const FileStream&) = delete;

  Result<std::size_t> read(void* buffer, std::size_t len) override {
    // pread cannot address offsets beyond off_t's range, so a read from there reports end of file.
    if (position_ > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return std::size_t{0};
    // One call reads at most 2^31-1 bytes, so callers must loop on short reads.
    len = std::min<std::size_t>(len, 2147483647u);
    ssize_t n;
    do {
      // pread reads at position_ without moving the descriptor's own offset, and calls interrupted
      // by a signal are retried.
      n = ::pread(fd_, buffer, len, static_cast<off_t>(position_));
    } while (n < 0 && errno == EINTR);
    if (n < 0) return os_error(errno);
    position_ += static_cast<std::uint64_t>(n);
    return static_cast<std::size_t>(n);
  }

  Result<std::uint64_t> seek(SeekFrom whence, std::int64_t offset) override {
    std::uint64_t length = 0;
    if (whence == SeekFrom::End) {
      auto s = size();
      if (!s) return std::move(s).error();
      length = *s;
    }
    const auto target = seek_target(whence, offset, position_, length);
    // When seek_target gives no target, position_ is left unchanged.
    if (!target) return os_error(EINVAL);
    return position_ = *target;
  }

  std::uint64_t position() const override { return position_; }

  Result<std::uint64_t> size() override {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return os_error(errno);
    return static_cast<std::uint64_t>(st.st_size);
  }

 private:
  int fd_;
  std::uint64_t position_ = 0;
};

}  // namespace

// ---------------------------------------------------------------------------
// Directory listing

Result<DirListing> DirListing::open(const fs::path& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return os_error(errno);
  return DirListing(folder, dir);
}

DirListing::DirListing(DirListing&& other) noexcept
    : folder_(std::move(other.folder_)), dir_(std::exchange(other.dir_, nullptr)) {}

DirListing::~DirListing() {
  if (dir_ != nullptr) ::closedir(static_cast<DIR*>(dir_));
}

std::optional<DirListing::Entry> DirListing::next() {
  DIR* dir = static_cast<DIR*>(dir_);
  for (;;) {
    errno = 0;
    const dirent* d = ::readdir(dir);
    // A null readdir result ends the listing, whether at the end or on failure.
    if (d == nullptr) return std::nullopt;
    const std::string_view name(d->d_name);
    if (name == "." || name == "..") continue;
    Entry entry{folder_ / fs::path(std::string(name)), std::string(name), Kind::Other};
    unsigned char type = d->d_type;
    // When the file system leaves d_type unset, lstat supplies the type without following links.
    // An entry that vanished in the meantime is skipped. Other types are mapped to DT_FIFO and so
    // become Kind::Other.
    if (type == DT_UNKNOWN) {
      struct stat st {};
      if (!lstat_ok(entry.path, st)) continue;
      type = S_ISREG(st.st_mode) ? DT_REG : S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_FIFO;
    }
    entry.kind = type == DT_REG ? Kind::File : type == DT_DIR ? Kind::Dir : type == DT_LNK ? Kind::Symlink : Kind::Other;
    return entry;
  }
}

std::optional<fs::path> next_pack_file(DirListing& listing) {
  while (auto entry = listing.next()) {
    // Only regular files count, so a folder or symlink named "x.quiravo" is never a candidate.
    if (entry->kind == DirListing::Kind::File && name_has_pack_extension(entry->name)) return entry->path;
  }
  return std::nullopt;
}

bool has_pack_extension(const fs::path& path) {
  auto name = last_name(path);
  return name && name_has_pack_extension(*name);
}

// ---------------------------------------------------------------------------
// Mount registry

struct MountRegistry::State {
  struct FolderDecision {
    // The folder's modification time when the decision was made.
    std::optional<FileTime> modified;
    // None when the folder held no pack file or several of them.
    std::optional<fs::path> pack;
  };
  RwLock folders_lock;
  std::map<fs::path, FolderDecision> folders;
  RwLock reported_lock;
  std::set<fs::path> reported;
};

MountRegistry::MountRegistry() : state_(std::make_unique<State>()) {}
MountRegistry::~MountRegistry() = default;

bool MountRegistry::first_report(const fs::path& key) {
  {
    // Repeat reports need only the shared lock. The insert under the write lock decides, so two
    // threads racing on a new key get true only once.
    std::shared_lock read(state_->reported_lock);
    if (state_->reported.count(key) != 0) return false;
  }
  std::unique_lock write(state_->reported_lock);
  return state_->reported.insert(key).second;
}

std::optional<PackPtr> MountRegistry::open_pack_or_report(const fs::path& pack_path) {
  auto pack = quiravo_pack::open_pack(pack_path);
  if (pack) return *pack;
  // A pack that cannot be opened gives none on every call but is logged once per path.
  if (first_report(pack_path)) {
    log::warn(kVfsTarget, "[pack] {} is not a readable pack ({}) \u2014 ignoring it", debug_quote(pack_path),
              pack.error().message);
  }
  return std::nullopt;
}

std::optional<PackPtr> MountRegistry::pack_for_folder(const fs::path& folder) {
  struct stat st {};
  // lstat rejects a symlink to a folder as well as anything that is not a folder.
  if (!lstat_ok(folder, st) || !S_ISDIR(st.st_mode)) return std::nullopt;
  const auto name = last_name(folder);
  // Without a valid UTF-8 name other than "..", the canonical pack name cannot be formed.
  if (!name || !unicode::is_valid_utf8(*name) || *name == "..") return std::nullopt;

  // Folder "lib/Piano" gives "lib/Piano/Piano.quiravo". This test runs on every call without
  // caching, so a canonical pack is always seen at once.
  const fs::path canonical = folder / (*name + "." + kPackExtension);
  struct stat cst {};
  if (lstat_ok(canonical, cst) && S_ISREG(cst.st_mode)) return open_pack_or_report(canonical);

  const std::optional<FileTime> modified =
      FileTime{static_cast<std::int64_t>(st.st_mtim.tv_sec), static_cast<std::uint32_t>(st.st_mtim.tv_nsec)};
  {
    std::shared_lock read(state_->folders_lock);
    auto it = state_->folders.find(folder);
    // A cached decision is reused only when the modification time, including nanoseconds, matches
    // exactly. Adding or removing a pack file changes the folder's time.
    if (it != state_->folders.end() && it->second.modified == modified) {
      if (!it->second.pack) return std::nullopt;
      return open_pack_or_report(*it->second.pack);
    }
  }

  std::vector<fs::path> candidates;
  // A folder that cannot be listed leaves no candidates, which is recorded as having no pack.
  if (auto listing = DirListing::open(folder)) {
    while (auto pack_file = next_pack_file(*listing)) candidates.push_back(std::move(*pack_file));
  }
  std::sort(candidates.begin(), candidates.end());
  std::optional<fs::path> choice;
  if (candidates.size() == 1) {
    choice = candidates.front();
  } else if (candidates.size() > 1 && first_report(folder)) {
    log::warn(kVfsTarget, "[pack] {} holds {} .quiravo files and none is named {}.{} \u2014 none of them is used",
              debug_quote(folder), candidates.size(), *name, kPackExtension);
  }
  {
    std::unique_lock write(state_->folders_lock);
    // The decision is stored even when it is none, so the folder is not listed again until its
    // time changes.
    state_->folders[folder] = State::FolderDecision{modified, choice};
  }
  if (!choice) return std::nullopt;
  return open_pack_or_report(*choice);
}

void MountRegistry::clear_mounts() {
  {
    std::unique_lock write(state_->folders_lock);
    state_->folders.clear();
  }
  // The increment follows the cleared map. Because generation() loads with acquire, a reader that
  // sees the new value also sees the cleared map.
  generation_.fetch_add(1, std::memory_order_acq_rel);
}

MountRegistry& mount_registry() {
  static MountRegistry registry;
  return registry;
}

struct PackSnapshot::Decisions {
  std::map<fs::path, std::optional<PackPtr>> by_folder;
};

namespace {
// The decisions of the snapshot open on this thread, if any.
thread_local PackSnapshot::Decisions* snapshot_decisions = nullptr;
}  // namespace

PackSnapshot::PackSnapshot() {
  // An inner snapshot leaves decisions_ null and does not touch the thread's pointer.
  if (snapshot_decisions != nullptr) return;
  decisions_ = std::make_unique<Decisions>();
  snapshot_decisions = decisions_.get();
}

PackSnapshot::~PackSnapshot() {
  // Only the snapshot that installed the pointer resets it.
  if (decisions_ && snapshot_decisions == decisions_.get()) snapshot_decisions = nullptr;
}

std::optional<PackPtr> pack_for_folder(const fs::path& folder) {
  if (snapshot_decisions == nullptr) return mount_registry().pack_for_folder(folder);
  auto& known = snapshot_decisions->by_folder;
  // Cached answers include none, so a folder without a pack is probed once per snapshot.
  if (auto it = known.find(folder); it != known.end()) return it->second;
  auto pack = mount_registry().pack_for_folder(folder);
  known.emplace(folder, pack);
  return pack;
}

void vfs_clear_mounts() {
  mount_registry().clear_mounts();
  // Only the calling thread's snapshot is cleared. Snapshots on other threads keep their answers.
  if (snapshot_decisions != nullptr) snapshot_decisions->by_folder.clear();
}
std::uint64_t mount_generation() { return mount_registry().generation(); }

// ---------------------------------------------------------------------------
// Resolution and file operations

VfsPath vfs_resolve(const fs::path& path) {
  struct stat st {};
  // Any existing entry wins, even a broken symlink, because lstat does not follow links.
  if (lstat_ok(path, st)) return VfsReal{path};
  const Components c(path);
  // up = 1 is the immediate parent. For "F/hi/048.wav" with a pack in F, up = 2 reaches F with
  // member "hi/048.wav".
  for (int up = 1; up <= kMaxPackDepth && static_cast<std::size_t>(up) <= c.names.size(); ++up) {
    const std::size_t keep = c.names.size() - static_cast<std::size_t>(up);
    auto pack = pack_for_folder(c.prefix(keep));
    if (!pack) continue;
    auto member = member_path_of(c, keep);
    // The nearest ancestor with a pack decides, and packs further up are never consulted.
    if (!member) return VfsMissing{};
    // Member folders count too, so folders implied by member paths resolve.
    if ((*pack)->find_member(*member) != nullptr || (*pack)->is_folder(*member)) {
      return VfsMember{std::move(*member), std::move(*pack)};
    }
    return VfsMissing{};
  }
  return VfsMissing{};
}

Result<std::unique_ptr<ByteStream>> vfs_open(const fs::path& path) {
  VfsPath resolved = vfs_resolve(path);
  if (auto* real = std::get_if<VfsReal>(&resolved)) {
    auto opened = open_regular_file(real->path);
    if (auto* failed = std::get_if<FileReadError>(&opened)) return Error(std::move(failed->text));
    return std::unique_ptr<ByteStream>(std::make_unique<FileStream>(std::get<int>(opened)));
  }
  if (auto* member = std::get_if<VfsMember>(&resolved)) {
    const quiravo_pack::PackMember* where = member->pack->find_member(member->member_path);
    // A member folder has no entry of its own, so opening one gives "not in pack".
    if (where == nullptr) return not_in_pack(member->member_path);
    auto reader = quiravo_pack::PackMemberReader::open(*member->pack, *where);
    if (!reader) return std::move(reader).error();
    return std::unique_ptr<ByteStream>(std::move(reader).value());
  }
  return not_found(path);
}

Result<std::string> vfs_read_to_string(const fs::path& path) {
  VfsPath resolved = vfs_resolve(path);
  if (auto* real = std::get_if<VfsReal>(&resolved)) return read_file(real->path);
  if (auto* member = std::get_if<VfsMember>(&resolved)) {
    return quiravo_pack::read_pack_member(*member->pack, member->member_path);
  }
  return not_found(path);
}

Result<std::uint64_t> vfs_file_size(const fs::path& path) {
  VfsPath resolved = vfs_resolve(path);
  if (auto* real = std::get_if<VfsReal>(&resolved)) {
    struct stat st {};
    // stat follows links, unlike resolution, so a symlink reports its target's size.
    if (::stat(real->path.c_str(), &st) != 0) return os_error(errno);
    return static_cast<std::uint64_t>(st.st_size);
  }
  if (auto* member = std::get_if<VfsMember>(&resolved)) {
    const quiravo_pack::PackMember* where = member->pack->find_member(member->member_path);
    if (where == nullptr) return not_in_pack(member->member_path);
    return where->length;
  }
  return not_found(path);
}

bool vfs_is_dir(const fs::path& path) {
  VfsPath resolved = vfs_resolve(path);
  if (auto* real = std::get_if<VfsReal>(&resolved)) {
    struct stat st {};
    // lstat is used here, so a symlink to a folder is not a folder.
    return lstat_ok(real->path, st) && S_ISDIR(st.st_mode);
  }
  if (auto* member = std::get_if<VfsMember>(&resolved)) return member->pack->is_folder(member->member_path);
  return false;
}

Result<std::vector<VfsDirEntry>> vfs_read_dir(const fs::path& folder) {
  std::vector<VfsDirEntry> out;
  std::set<std::string> loose_names;
  std::optional<Error> listing_error;
  if (auto listing = DirListing::open(folder)) {
    while (auto entry = listing->next()) {
      if (entry->kind == DirListing::Kind::File && name_has_pack_extension(entry->name)) continue;
      VfsDirEntry e;
      e.path = folder / entry->name;
      e.is_file = entry->kind == DirListing::Kind::File;
      e.is_dir = entry->kind == DirListing::Kind::Dir;
      e.is_symlink = entry->kind == DirListing::Kind::Symlink;
      out.push_back(std::move(e));
      // Loose names are recorded so that a pack child with the same name is skipped below.
      loose_names.insert(std::move(entry->name));
    }
  } else {
    // A folder that exists only inside a pack cannot be opened, but it can still be listed from
    // the pack.
    listing_error = std::move(listing).error();
  }

  const Components c(folder);
  std::optional<PackPtr> pack;
  std::size_t pack_folder_len = 0;
  // up starts at 0, unlike in vfs_resolve, because the listed folder may hold the pack itself. In
  // that case the prefix stays empty and every top-level member name is a child.
  for (int up = 0; up < kMaxPackDepth && static_cast<std::size_t>(up) <= c.names.size(); ++up) {
    pack_folder_len = c.names.size() - static_cast<std::size_t>(up);
    pack = pack_for_folder(c.prefix(pack_folder_len));
    if (pack) break;
  }

  bool pack_used = false;
  if (pack) {
    std::string prefix;
    bool prefix_ok = true;
    if (pack_folder_len < c.names.size()) {
      auto member = member_path_of(c, pack_folder_len);
      // When the folder lies inside the pack, its member path must be a pack folder, or nothing
      // from the pack is added.
      prefix_ok = member && (*pack)->is_folder(*member);
      if (prefix_ok) prefix = *member + "/";
    }
    if (prefix_ok) {
      pack_used = true;
      std::map<std::string, bool> children;  // name -> is a folder
      const auto& members = (*pack)->members;
      for (auto it = members.lower_bound(prefix); it != members.end(); ++it) {
        const std::string& member_path = it->first;
        // lower_bound lands on the first path at or after the prefix, and paths that share the
        // prefix follow one another in order, so the first mismatch ends the loop.
        if (member_path.compare(0, prefix.size(), prefix) != 0) break;
        const std::string_view rest = std::string_view(member_path).substr(prefix.size());
        const std::size_t slash = rest.find('/');
        const bool is_folder = slash != std::string_view::npos;
        bool& slot = children[std::string(rest.substr(0, slash))];
        // With an empty prefix, "hi/048.wav" gives the child "hi", marked as a folder. A name seen
        // both as a file and as a folder prefix stays a folder.
        slot = slot || is_folder;
      }
      for (const auto& [name, is_folder] : children) {
        if (loose_names.count(name) != 0) continue;
        VfsDirEntry e;
        e.path = folder / name;
        e.is_dir = is_folder;
        e.is_file = !is_folder;
        out.push_back(std::move(e));
      }
    }
  }
  // The listing error is returned only when the pack supplied nothing either.
  if (listing_error && !pack_used) return std::move(*listing_error);

  std::sort(out.begin(), out.end(), [](const VfsDirEntry& a, const VfsDirEntry& b) { return a.path < b.path; });
  return out;
}

}  // namespace quiravo::file_access::vfs
