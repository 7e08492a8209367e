/*
 * Finds instrument folders below a library root in two ways. collect_into lists directories
 * recursively and records each one that holds instrument.json, and can also gather files that
 * library_temporary_writer matches. walk_instrument_folders steps through the root's subfolders
 * and their subfolders, then runs leaf_test, which stops descending at the first folder that looks
 * like an instrument. Children are sorted so the output order does not depend on listing order.
 * list_instrument_folder takes a snapshot of one folder's sub-instrument names and pack files, and
 * listed_as_folder and may_hold_folder answer questions from that snapshot.
 */
#include "catalogue/instrument_walk.h"

#include <algorithm>

#include "common/unicode.h"
#include "catalogue/folder_vocabulary.h"
#include "catalogue/library_temporaries.h"
#include "catalogue/sidecar_sync_rewrite.h"

namespace quiravo::catalogue {
namespace fs = std::filesystem;
namespace {

// The lossy conversion lets names that are not valid UTF-8 still be tested.
bool reserved(const std::string& name) { return is_reserved_folder_name(unicode::from_utf8_lossy(name)); }

// The folder's listing tells whether it holds instrument.json (only a link
// needs a look at what it points to); a folder that cannot be listed is asked.
void collect_into(const fs::path& root, const fs::path& dir, std::vector<fs::path>& out,
                  std::vector<fs::path>* temporaries) {
  using Kind = file_access::vfs::DirListing::Kind;
  const auto add = [&] {
    // A folder that is not below `root` is not recorded.
    if (auto rel = path_relative_below(dir, root)) out.push_back(std::move(*rel));
  };
  auto listing = file_access::vfs::DirListing::open(dir);
  if (!listing) {
    // With no listing there is nothing to recurse into, so only this one folder is checked.
    if (is_regular_file_followed(dir / "instrument.json")) add();
    return;
  }
  bool holds_sidecar = false;
  std::vector<file_access::vfs::DirListing::Entry> children;
  while (auto entry = listing->next()) {
    if (entry->name == "instrument.json") {
      holds_sidecar = entry->kind == Kind::File || (entry->kind == Kind::Symlink && is_regular_file_followed(entry->path));
    }
    if (temporaries != nullptr && entry->kind == Kind::File && library_temporary_writer(entry->name)) {
      temporaries->push_back(entry->path);
    }
    // Only real directories are descended, so links to folders are never followed and cannot form
    // loops; reserved names are skipped.
    if (entry->kind == Kind::Dir && !reserved(entry->name)) children.push_back(std::move(*entry));
  }
  // Recursion continues below an instrument folder, so instruments nested inside one are found as
  // well.
  if (holds_sidecar) add();
  std::sort(children.begin(), children.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  // A hidden folder is another program's (a version store, a sync tool's
  // state): what lies in it is never taken for an interrupted write of ours.
  for (const auto& child : children) {
    collect_into(root, child.path, out, child.name.starts_with('.') ? nullptr : temporaries);
  }
}

// instrument.json decides first; without it, any one of the layout tests is enough.
bool is_instrument(const fs::path& folder) {
  if (is_regular_file_followed(folder / "instrument.json")) return true;
  return is_layer_pair_folder(folder) || is_satb_folder(folder) || has_numbered_samples(folder) || has_numeric_layer_folders(folder);
}

// Descent stops at the first instrument folder, so instruments nested inside it are not reported.
// The category is empty when the folder is not below `root`.
void leaf_test(const fs::path& root, const fs::path& folder, std::vector<InstrumentFolder>& out) {
  if (is_instrument(folder)) {
    const auto rel = path_relative_below(folder, root);
    out.push_back({folder, rel ? category_of_folder(*rel) : std::string()});
    return;
  }
  for (const fs::path& child : list_subfolders(folder)) leaf_test(root, child, out);
}

}  // namespace

// Matches whole components, not a string prefix. With base /lib, the path /library/x fails because
// "lib" differs from "library", /lib/a/b gives a/b, and /lib itself gives an empty path.
std::optional<fs::path> path_relative_below(const fs::path& path, const fs::path& base) {
  auto p = path.begin();
  for (const fs::path& part : base) {
    if (part.empty()) continue;  // a trailing separator of the base
    if (p == path.end() || *p != part) return std::nullopt;
    ++p;
  }
  fs::path out;
  for (; p != path.end(); ++p) {
    if (!p->empty()) out /= *p;
  }
  return out;
}

// Skips files, links and reserved names.
std::optional<file_access::vfs::DirListing::Entry> next_instrument_subfolder(file_access::vfs::DirListing& listing) {
  while (auto entry = listing.next()) {
    if (entry->kind == file_access::vfs::DirListing::Kind::Dir && !reserved(entry->name)) return entry;
  }
  return std::nullopt;
}

// Unlike next_instrument_subfolder, this accepts links to directories and does not filter reserved
// names.
std::optional<file_access::vfs::DirListing::Entry> next_folder_entry(file_access::vfs::DirListing& listing) {
  while (auto entry = listing.next()) {
    if (entry->kind == file_access::vfs::DirListing::Kind::Dir) return entry;
    if (entry->kind == file_access::vfs::DirListing::Kind::Symlink && is_directory_followed(entry->path)) return entry;
  }
  return std::nullopt;
}

std::vector<fs::path> list_subfolders(const fs::path& folder) {
  std::vector<fs::path> out;
  auto listing = file_access::vfs::DirListing::open(folder);
  if (!listing) return out;
  while (auto entry = next_instrument_subfolder(*listing)) out.push_back(std::move(entry->path));
  std::sort(out.begin(), out.end());
  return out;
}

// Returns null when the folder cannot be listed. When folder_name gives nothing, packs_known is
// false and the pack fields keep their defaults.
std::shared_ptr<const FolderListing> list_instrument_folder(const fs::path& folder) {
  using Kind = file_access::vfs::DirListing::Kind;
  auto listing = file_access::vfs::DirListing::open(folder);
  if (!listing) return nullptr;
  static constexpr std::string_view kSubInstruments[] = {"hi", "lo", "S", "A", "T", "B"};
  const std::optional<std::string> name = sidecar_sync::folder_name(folder);
  auto out = std::make_shared<FolderListing>();
  out->packs_known = name.has_value();
  while (auto entry = listing->next()) {
    if (std::find(std::begin(kSubInstruments), std::end(kSubInstruments), entry->name) != std::end(kSubInstruments)) {
      if (entry->kind == Kind::Dir) out->folders.push_back(entry->name);
      if (entry->kind == Kind::Symlink) out->links.push_back(entry->name);
    }
    if (!name) continue;
    // The canonical pack is "<name>.<ext>", as a regular file or a link to one. pack_files, by
    // contrast, gathers only plain files with the pack extension.
    if (entry->name == *name + "." + file_access::vfs::kPackExtension) {
      out->canonical_pack =
          entry->kind == Kind::File || (entry->kind == Kind::Symlink && is_regular_file_followed(entry->path));
    }
    if (entry->kind == Kind::File && file_access::vfs::has_pack_extension(entry->path)) out->pack_files.push_back(entry->path);
  }
  return out;
}

// A name listed as a link gives nullopt, like a missing snapshot, because its target is not known
// here; otherwise the result says whether the name was listed as a directory.
std::optional<bool> listed_as_folder(const InstrumentFolder& entry, std::string_view sub) {
  if (!entry.listing) return std::nullopt;
  const auto has = [&](const std::vector<std::string>& names) {
    return std::find(names.begin(), names.end(), sub) != names.end();
  };
  if (has(entry.listing->links)) return std::nullopt;
  return has(entry.listing->folders);
}

bool may_hold_folder(const InstrumentFolder& entry, std::string_view sub) {
  // True unless the snapshot shows the name is not there, so no snapshot, or a link, still counts
  // as possible.
  return listed_as_folder(entry, sub) != std::optional<bool>(false);
}

std::vector<fs::path> collect_instrument_folders(const fs::path& root, const fs::path& start,
                                                 std::vector<fs::path>* temporaries) {
  std::vector<fs::path> out;
  collect_into(root, start, out, temporaries);
  return out;
}

InstrumentFolders walk_instrument_folders(const fs::path& root) {
  InstrumentFolders out;
  for (const fs::path& top : list_subfolders(root)) {
    // leaf_test starts at the second level, so the root's own subfolders are never taken as
    // instruments.
    for (const fs::path& folder : list_subfolders(top)) leaf_test(root, folder, out);
  }
  // Sorted by full path, with the category breaking ties.
  std::sort(out.begin(), out.end(), [](const InstrumentFolder& a, const InstrumentFolder& b) {
    if (a.folder != b.folder) return a.folder < b.folder;
    return a.category < b.category;
  });
  return out;
}

}  // namespace quiravo::catalogue
