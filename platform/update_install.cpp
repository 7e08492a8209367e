/*
 * Installs an update package beside the running version and switches to it. The layout is a root
 * with a "current" symbolic link to versions/<version>, whose bin folder holds the program;
 * find_install_layout derives it from the running program's real path. install_package unpacks the
 * tar into versions/<version>.partial under unpack_package's checks, requires kProgram to be an
 * executable regular file, syncs and renames the tree into place, then swaps the current link and
 * removes other versions except the current and running ones. relaunch_program then reaches the
 * program through the current link.
 */
#include "platform/update_install.h"

#include "common/log.h"
#include "common/os_error.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <random>
#include <string>

namespace quiravo::platform::update_install {

namespace {

constexpr std::string_view kInstallTarget = "quiravo::platform::updater";

struct ReadCloser {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteCloser {
  void operator()(archive* a) const { archive_write_free(a); }
};

// A member's name as a path inside the tree: "./" prefixes dropped; none when
// it is absolute, empty or has a ".." part.
std::optional<fs::path> inside_name(std::string_view name) {
  // Examples: "./bin/quiravo" gives "bin/quiravo", "./" gives an empty path that the caller skips
  // as the tree's top, and "a/../b" is refused although it ends inside.
  if (name.empty() || name.front() == '/') return std::nullopt;
  fs::path relative;
  for (const fs::path& part : fs::path(name)) {
    if (part == "..") return std::nullopt;
    if (part == "." || part.empty()) continue;
    relative /= part;
  }
  return relative;
}

// A link's target stays inside the tree when, read from the link's folder,
// it never climbs above the tree's top.
bool link_stays_inside(const fs::path& link, std::string_view target) {
  // Counts the link's folder depth, then walks the target: link "bin/tool" starts at depth 1, so
  // "../lib/x" goes to 0 and back down and passes, while "../../x" drops to -1 and fails.
  if (target.empty() || target.front() == '/') return false;
  int depth = 0;
  for (const fs::path& part : link.parent_path()) {
    if (!part.empty() && part != ".") ++depth;
  }
  for (const fs::path& part : fs::path(target)) {
    if (part == "..") {
      if (--depth < 0) return false;
    } else if (!part.empty() && part != ".") {
      ++depth;
    }
  }
  return true;
}

std::string archive_text(archive* a) {
  const char* text = archive_error_string(a);
  return text != nullptr ? text : "unknown archive error";
}

Result<void> sync_path(const fs::path& path, bool folder) {
  // O_NOFOLLOW makes a link in the last place fail to open instead of syncing what it points at;
  // errno is saved before close can change it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | (folder ? O_DIRECTORY : 0));
  if (fd < 0) return Error("cannot open " + path.string() + " to sync it: " + os_error_text(errno));
  const int rc = ::fsync(fd);
  const int err = errno;
  ::close(fd);
  if (rc != 0) return Error("cannot sync " + path.string() + ": " + os_error_text(err));
  return ok();
}

// Every file and folder of the tree on disk before it is renamed into place.
Result<void> sync_tree(const fs::path& top) {
  // symlink_status keeps links from being followed, so only real files and folders are synced, the
  // top folder last; any walk error fails the sync.
  std::error_code ec;
  for (fs::recursive_directory_iterator it(top, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::file_status status = it->symlink_status(ec);
    if (ec) break;
    if (fs::is_regular_file(status) || fs::is_directory(status)) {
      if (auto synced = sync_path(it->path(), fs::is_directory(status)); !synced) return synced;
    }
  }
  if (ec) return Error("cannot walk " + top.string() + ": " + ec.message());
  return sync_path(top, true);
}

// A random number plus the process id, making a clash between two installers or with a leftover
// link unlikely.
std::string random_suffix() {
  std::random_device device;
  return std::to_string(device()) + std::to_string(::getpid());
}

// Points "current" at the version folder by renaming a new link over it, so
// every reader sees the old link or the new one.
Result<void> switch_current(const fs::path& root, const std::string& version) {
  // The link text is the relative versions/<version>, so it resolves from root wherever root lies.
  // rename replaces current in one step; on failure the temporary link is removed, on success root
  // is synced so the switch survives a crash.
  const fs::path fresh = root / (".current-" + random_suffix());
  std::error_code ec;
  fs::create_symlink(fs::path("versions") / version, fresh, ec);
  if (ec) return Error("cannot make the new current link: " + ec.message());
  if (::rename(fresh.c_str(), (root / "current").c_str()) != 0) {
    const int err = errno;
    fs::remove(fresh, ec);
    return Error("cannot switch the current link: " + os_error_text(err));
  }
  return sync_path(root, true);
}

void remove_quietly(const fs::path& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
  if (ec) log::warn(kInstallTarget, "[updater] could not remove {}: {}", path.string(), ec.message());
}

// Each version holds a whole tree: once another is current, only the one
// still running (until the relaunch) is worth keeping.
void remove_old_versions(const fs::path& versions, const fs::path& current, const fs::path& running) {
  // Skips dot-named entries, non-folders and links; any other folder, a leftover <version>.partial
  // included, is removed unless it is the current or the running version.
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(versions, ec)) {
    const fs::path& path = entry.path();
    if (path.filename().string().starts_with(".") || !entry.is_directory(ec) || entry.is_symlink(ec)) continue;
    if (fs::equivalent(path, current, ec) || fs::equivalent(path, running, ec)) continue;
    log::info(kInstallTarget, "[updater] removing the old version {}", path.filename().string());
    remove_quietly(path);
  }
}

}  // namespace

// Resolves every link, so a program started as <root>/current/bin/quiravo yields prefix
// <root>/versions/<version> and root <root>; any other shape, or a root without a current link,
// gives none.
std::optional<InstallLayout> find_install_layout(const fs::path& program) {
  std::error_code ec;
  const fs::path resolved = fs::canonical(program, ec);
  if (ec) return std::nullopt;
  const fs::path bin = resolved.parent_path();
  const fs::path prefix = bin.parent_path();
  const fs::path versions = prefix.parent_path();
  if (resolved.filename() != "quiravo" || bin.filename() != "bin" || versions.filename() != "versions")
    return std::nullopt;
  const fs::path root = versions.parent_path();
  if (!fs::is_symlink(root / "current", ec)) return std::nullopt;
  return InstallLayout{root, prefix};
}

Result<void> unpack_package(const fs::path& archive_path, const fs::path& into, const UnpackLimits& limits) {
  std::unique_ptr<archive, ReadCloser> reader(archive_read_new());
  std::unique_ptr<archive, WriteCloser> writer(archive_write_disk_new());
  if (!reader || !writer) return Error("the archive reader could not be created");
  // Any compression filter libarchive knows is accepted, but only the tar format.
  archive_read_support_filter_all(reader.get());
  archive_read_support_format_tar(reader.get());
  // Names are checked here and then written below `into` as absolute paths
  // (the process's working folder is no concern of a worker thread), so
  // libarchive's own guards against ".." and against writing through a link
  // still apply to every path it writes.
  archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                   ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME |
                                                   ARCHIVE_EXTRACT_NO_OVERWRITE);
  if (archive_read_open_filename(reader.get(), archive_path.c_str(), 1 << 16) != ARCHIVE_OK)
    return Error("the package is not a readable archive: " + archive_text(reader.get()));
  std::uint64_t bytes = 0, entries = 0;
  for (;;) {
    archive_entry* entry = nullptr;
    const int rc = archive_read_next_header(reader.get(), &entry);
    if (rc == ARCHIVE_EOF) break;
    if (rc != ARCHIVE_OK) return Error("the package archive is damaged: " + archive_text(reader.get()));
    const char* raw_name = archive_entry_pathname(entry);
    const std::string name = raw_name != nullptr ? raw_name : "";
    const std::optional<fs::path> inside = inside_name(name);
    if (!inside) return Error("the package's member " + name + " leads out of its folder");
    if (inside->empty()) continue;  // the tree's top itself
    // The tree's top is not counted; passing the limit stops the unpack with earlier members
    // already written.
    if (++entries > limits.max_entries) return Error("the package has too many members");
    if (archive_entry_hardlink(entry) != nullptr) return Error("the package's member " + name + " is a hard link");
    const mode_t type = archive_entry_filetype(entry);
    if (type == AE_IFLNK) {
      const char* target = archive_entry_symlink(entry);
      if (target == nullptr || !link_stays_inside(*inside, target))
        return Error("the package's link " + name + " leads out of its folder");
    } else if (type != AE_IFREG && type != AE_IFDIR) {
      return Error("the package's member " + name + " is neither a file, a folder nor a link");
    }
    if (type == AE_IFREG) {
      // Sizes come from the headers, negative ones counting as 0, and the limit is checked before
      // any of the member's data is written.
      bytes += static_cast<std::uint64_t>(std::max<la_int64_t>(archive_entry_size(entry), 0));
      if (bytes > limits.max_bytes) return Error("the package unpacks to more than " + std::to_string(limits.max_bytes) + " bytes");
    }
    // No set-id bits and nothing writable by others, whatever the archive says.
    archive_entry_set_perm(entry, archive_entry_perm(entry) & 0755);
    archive_entry_set_pathname(entry, (into / *inside).c_str());
    if (archive_write_header(writer.get(), entry) != ARCHIVE_OK)
      return Error("cannot unpack " + name + ": " + archive_text(writer.get()));
    if (type == AE_IFREG) {
      const void* block = nullptr;
      size_t size = 0;
      la_int64_t offset = 0;
      int data_rc = ARCHIVE_OK;
      // Blocks are written at the offsets the reader reports, so gaps between them are left
      // unwritten.
      while ((data_rc = archive_read_data_block(reader.get(), &block, &size, &offset)) == ARCHIVE_OK) {
        if (archive_write_data_block(writer.get(), block, size, offset) != ARCHIVE_OK)
          return Error("cannot write " + name + ": " + archive_text(writer.get()));
      }
      if (data_rc != ARCHIVE_EOF) return Error("the package archive is damaged at " + name + ": " + archive_text(reader.get()));
    }
    if (archive_write_finish_entry(writer.get()) != ARCHIVE_OK)
      return Error("cannot finish " + name + ": " + archive_text(writer.get()));
  }
  if (archive_write_close(writer.get()) != ARCHIVE_OK) return Error("cannot finish unpacking: " + archive_text(writer.get()));
  return ok();
}

Result<fs::path> install_package(const InstallLayout& layout, const fs::path& package, std::string_view version,
                                 const UnpackLimits& limits) {
  const fs::path versions = layout.root / "versions";
  const fs::path final_folder = versions / std::string(version);
  const fs::path partial = versions / (std::string(version) + ".partial");
  std::error_code ec;
  // fs::equivalent follows the current link, so this holds when current already names this
  // version's folder; an error counts as false.
  if (fs::equivalent(layout.root / "current", final_folder, ec)) {
    // Installed before (a relaunch that failed, say): it is already current.
    log::info(kInstallTarget, "[updater] {} is already installed and current", version);
    return final_folder;
  }
  // Left by an install that was killed, or a version never made current.
  remove_quietly(partial);
  // A leftover folder of the same version is removed unless the program runs from it.
  if (fs::exists(final_folder, ec) && !fs::equivalent(final_folder, layout.running_prefix, ec)) remove_quietly(final_folder);
  if (!fs::create_directory(partial, ec) || ec) return Error("cannot make " + partial.string() + ": " + ec.message());

  auto installed = [&]() -> Result<void> {
    if (auto unpacked = unpack_package(package, partial, limits); !unpacked) return unpacked;
    const fs::path program = partial / kProgram;
    struct stat info {};
    // lstat does not follow links, so a link in the program's place is refused; the file must be
    // regular with the owner's execute bit.
    if (::lstat(program.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || (info.st_mode & S_IXUSR) == 0)
      return Error("the package holds no program at " + std::string(kProgram));
    // Syncing before the rename, and the versions folder after it, means a crash can leave an
    // unfinished .partial folder, which the next install removes, but not a half-written folder
    // under the final name.
    if (auto synced = sync_tree(partial); !synced) return synced;
    if (::rename(partial.c_str(), final_folder.c_str()) != 0)
      return Error("cannot move the new version into place: " + os_error_text(errno));
    return sync_path(versions, true);
  }();
  if (!installed) {
    remove_quietly(partial);
    return installed.error();
  }
  // A failed switch leaves the new folder under versions without making it current; a later
  // install of that version removes it at its start.
  if (auto switched = switch_current(layout.root, std::string(version)); !switched) return switched.error();
  log::info(kInstallTarget, "[updater] installed {} at {}", version, final_folder.string());
  remove_old_versions(versions, final_folder, layout.running_prefix);
  return final_folder;
}

std::optional<fs::path> running_program() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return std::nullopt;
  return exe;
}

// Goes through the current link, so after a switch the relaunch starts the new version; a program
// outside the layout relaunches itself.
fs::path relaunch_program(const fs::path& running) {
  if (const auto layout = find_install_layout(running)) return layout->root / "current" / kProgram;
  return running;
}

}  // namespace quiravo::platform::update_install
