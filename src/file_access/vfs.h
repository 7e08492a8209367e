// The virtual file system: every reader of the instrument library opens,
// reads, sizes and lists paths through these calls, so that a member of an
// instrument folder's pack behaves like a loose file at the path it would have
// if the pack were unpacked (member "hi/048.wav" of the pack in folder F is
// read at F/hi/048.wav). A path that exists on disk always wins.
//
// Which pack stands for a folder: the canonical F/<name of F>.quiravo when it
// is a regular file, otherwise the single pack file in the folder (two or more
// means none, reported once). Decisions live in the process-wide
// MountRegistry, revalidated by the folder's modification time; opened packs
// live in the pack cache of quiravo_pack.h. Every call is safe from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "file_access/byte_stream.h"
#include "common/result.h"
#include "file_access/quiravo_pack.h"

namespace quiravo::file_access::vfs {

using quiravo_pack::PackPtr;

inline constexpr const char* kPackExtension = "quiravo";

// How a path resolved: on disk, inside a pack (a member file or a member
// folder), or nowhere.
struct VfsReal {
  std::filesystem::path path;
};
struct VfsMember {
  std::string member_path;
  PackPtr pack;
};
struct VfsMissing {};
using VfsPath = std::variant<VfsReal, VfsMember, VfsMissing>;

struct VfsDirEntry {
  std::filesystem::path path;
  bool is_dir = false;
  bool is_file = false;
  bool is_symlink = false;
};

VfsPath vfs_resolve(const std::filesystem::path& path);
// A loose file must be a regular file: a named pipe or a device is refused at
// once instead of blocking the caller.
Result<std::unique_ptr<ByteStream>> vfs_open(const std::filesystem::path& path);
// The whole content as bytes (no text validation).
Result<std::string> vfs_read_to_string(const std::filesystem::path& path);
Result<std::uint64_t> vfs_file_size(const std::filesystem::path& path);
bool vfs_is_dir(const std::filesystem::path& path);
// Loose entries and pack children merged (a loose entry wins over a pack child
// of the same name, the pack file itself is hidden), sorted by path.
Result<std::vector<VfsDirEntry>> vfs_read_dir(const std::filesystem::path& folder);

std::optional<PackPtr> pack_for_folder(const std::filesystem::path& folder);
// On the path's last component; the extension is compared without ASCII case.
bool has_pack_extension(const std::filesystem::path& path);

// A folder listing in progress (entries in the order the system lists them).
class DirListing {
 public:
  static Result<DirListing> open(const std::filesystem::path& folder);
  DirListing(DirListing&& other) noexcept;
  DirListing& operator=(DirListing&&) = delete;
  ~DirListing();

  enum class Kind { File, Dir, Symlink, Other };
  struct Entry {
    std::filesystem::path path;
    std::string name;
    Kind kind = Kind::Other;
  };
  // The next entry whose type could be read (without following links), or
  // none at the end.
  std::optional<Entry> next();

 private:
  DirListing(std::filesystem::path folder, void* dir) : folder_(std::move(folder)), dir_(dir) {}
  std::filesystem::path folder_;
  void* dir_;
};

// The next listed entry that is a regular file with the pack extension.
std::optional<std::filesystem::path> next_pack_file(DirListing& listing);

// Which pack file stands for which folder (folders without a canonically
// named pack only, revalidated by the folder's modification time), the pack
// problems already reported, and the mount generation. The free functions
// below use the one process-wide registry; tests may build their own.
class MountRegistry {
 public:
  MountRegistry();
  ~MountRegistry();
  MountRegistry(const MountRegistry&) = delete;
  MountRegistry& operator=(const MountRegistry&) = delete;

  std::optional<PackPtr> pack_for_folder(const std::filesystem::path& folder);
  void clear_mounts();
  std::uint64_t generation() const { return generation_.load(std::memory_order_acquire); }

 private:
  struct State;
  std::optional<PackPtr> open_pack_or_report(const std::filesystem::path& pack_path);
  // True the first time `key` is reported.
  bool first_report(const std::filesystem::path& key);
  std::unique_ptr<State> state_;
  std::atomic<std::uint64_t> generation_{0};
};

MountRegistry& mount_registry();

// While one is open on a thread, pack_for_folder (and so every call above that
// resolves or lists through packs) works out each folder's pack, or that it has
// none, once on that thread and then answers from memory instead of probing the
// folder and its canonical pack name again. For passes over a library that add
// and edit loose files but never add, rename or remove pack files or folders;
// vfs_clear_mounts forgets the answers too. An inner one on the same thread
// leaves the outer in charge. Other threads are unaffected.
class PackSnapshot {
 public:
  PackSnapshot();
  ~PackSnapshot();
  PackSnapshot(const PackSnapshot&) = delete;
  PackSnapshot& operator=(const PackSnapshot&) = delete;

  struct Decisions;

 private:
  std::unique_ptr<Decisions> decisions_;
};

// Forgets every folder decision and raises the mount generation. Call after
// pack files were renamed or added.
void vfs_clear_mounts();
std::uint64_t mount_generation();

}  // namespace quiravo::file_access::vfs
