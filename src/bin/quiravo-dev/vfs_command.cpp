/*
 * Runs the `vfs` subcommands. run_vfs_command requires exactly two words, turns the second into a
 * path and dispatches on the first to list, cat or stat. Each of these calls the virtual file
 * system, prints results to `out` and errors to `err`, and returns 0 on success or 1 when the file
 * system reports a failure. A wrong word count or an unknown subcommand prints the usage text and
 * returns 2.
 */
#include "vfs_command.h"

#include <variant>

#include "file_access/vfs.h"

namespace quiravo::dev {
namespace {

constexpr const char* kUsage =
    "usage: quiravo-dev vfs ls PATH     list a folder, pack members included (d folder, f file, l link)\n"
    "       quiravo-dev vfs cat PATH    write a file or pack member to standard output\n"
    "       quiravo-dev vfs stat PATH   where the path resolves and its size\n";

int list(const std::filesystem::path& path, std::ostream& out, std::ostream& err) {
  auto entries = file_access::vfs::vfs_read_dir(path);
  if (!entries) {
    err << "ls " << path.string() << ": " << entries.error().message << '\n';
    return 1;
  }
  for (const file_access::vfs::VfsDirEntry& e : *entries) {
    // The flags are tested in order folder, file, link, and the first one set wins; an entry with
    // none of them is shown as '?'.
    const char kind = e.is_dir ? 'd' : e.is_file ? 'f' : e.is_symlink ? 'l' : '?';
    out << kind << ' ' << e.path.filename().string();
    if (e.is_file) {
      // A size that cannot be read is left off the line instead of failing the listing, so that
      // line shows only the kind and the name.
      if (auto size = file_access::vfs::vfs_file_size(e.path)) out << ' ' << *size;
    }
    out << '\n';
  }
  return 0;
}

int cat(const std::filesystem::path& path, std::ostream& out, std::ostream& err) {
  auto stream = file_access::vfs::vfs_open(path);
  if (!stream) {
    err << "cat " << path.string() << ": " << stream.error().message << '\n';
    return 1;
  }
  // Copies in 64 KiB chunks on the stack until read returns 0, which marks the end of the stream.
  char buffer[64 * 1024];
  for (;;) {
    auto n = (*stream)->read(buffer, sizeof buffer);
    // A read error partway through still returns 1, but the bytes already copied stay written to
    // `out`.
    if (!n) {
      err << "cat " << path.string() << ": " << n.error().message << '\n';
      return 1;
    }
    if (*n == 0) break;
    out.write(buffer, static_cast<std::streamsize>(*n));
  }
  out.flush();
  return 0;
}

int stat(const std::filesystem::path& path, std::ostream& out, std::ostream& err) {
  const file_access::vfs::VfsPath resolved = file_access::vfs::vfs_resolve(path);
  if (std::holds_alternative<file_access::vfs::VfsMissing>(resolved)) {
    err << "stat " << path.string() << ": not found\n";
    return 1;
  }
  // A pack member prints its path inside the pack and the pack's own file; any other resolved path
  // is reported as loose.
  if (const auto* member = std::get_if<file_access::vfs::VfsMember>(&resolved)) {
    out << "member " << member->member_path << " of " << member->pack->path.string() << '\n';
  } else {
    out << "loose " << path.string() << '\n';
  }
  // Folder or file is decided from the path as given, and a size is printed only for a file whose
  // size can be read.
  const bool is_dir = file_access::vfs::vfs_is_dir(path);
  out << (is_dir ? "folder" : "file");
  if (!is_dir) {
    if (auto size = file_access::vfs::vfs_file_size(path)) out << ' ' << *size << " bytes";
  }
  out << '\n';
  return 0;
}

}  // namespace

int run_vfs_command(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (args.size() != 2) {
    err << kUsage;
    return 2;
  }
  const std::filesystem::path path(args[1]);
  if (args[0] == "ls") return list(path, out, err);
  if (args[0] == "cat") return cat(path, out, err);
  if (args[0] == "stat") return stat(path, out, err);
  err << kUsage;
  return 2;
}

}  // namespace quiravo::dev
