// The two folder walks every library pass starts from.
//
// collect_instrument_folders finds every folder that already holds an
// instrument.json (the registry build, the used-identity scan, the listing);
// walk_instrument_folders finds every instrument folder by what it holds
// (sidecar generation, the repair passes, the order files). Both list the real
// file system, never follow links to folders and never enter reserved folders,
// so a link back to an ancestor cannot make them loop.
//
// Stateless; any thread but the audio thread (they read the disk).
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "file_access/vfs.h"

namespace quiravo::catalogue {

// What one listing of an instrument folder showed, types taken from the
// entries: which sub-instrument folders ("hi", "lo", "S", "A", "T", "B") it
// holds, and its pack files, so passes test the listing instead of probing
// paths that mostly do not exist.
struct FolderListing {
  std::vector<std::string> folders;  // sub-instrument names listed as folders
  std::vector<std::string> links;    // sub-instrument names listed as links
  bool packs_known = false;          // the two below hold
  bool canonical_pack = false;       // <folder name>.quiravo is a regular file (links followed)
  std::vector<std::filesystem::path> pack_files;  // regular files with the pack extension, as listed
};

struct InstrumentFolder {
  InstrumentFolder() = default;
  InstrumentFolder(std::filesystem::path folder_path, std::string category_word,
                   std::shared_ptr<const FolderListing> folder_listing = nullptr)
      : folder(std::move(folder_path)), category(std::move(category_word)), listing(std::move(folder_listing)) {}

  std::filesystem::path folder;  // full path
  std::string category;          // empty when the folder is not below the root
  // Filled by whoever listed the folder (the library pipeline); none means ask the disk.
  std::shared_ptr<const FolderListing> listing;
  friend bool operator==(const InstrumentFolder& a, const InstrumentFolder& b) {
    return a.folder == b.folder && a.category == b.category;
  }
};

// One listing of the folder; none when it cannot be listed.
std::shared_ptr<const FolderListing> list_instrument_folder(const std::filesystem::path& folder);

// Whether the folder's listing shows `sub` as a folder: none without a listing
// or when the entry is a link (only the disk can say where it points).
std::optional<bool> listed_as_folder(const InstrumentFolder& entry, std::string_view sub);
// False only when the listing shows no folder and no link named `sub`, so
// nothing below folder/sub can exist.
bool may_hold_folder(const InstrumentFolder& entry, std::string_view sub);

// Paths relative to `root` (the empty path for the root itself) of every
// folder at or below `start` that holds a regular file instrument.json, depth
// first, each folder's children taken in order of their names, so the answer
// (and which of two equal tone ids wins later) is the same on every machine.
// With `temporaries`, the regular files on the way whose names are those of
// the temporaries our writers stage (library_temporary_writer) are added to it,
// so that the one walk also finds what an interrupted write left; none are
// taken from hidden folders (names starting with ".") or anything below them.
std::vector<std::filesystem::path> collect_instrument_folders(const std::filesystem::path& root,
                                                              const std::filesystem::path& start,
                                                              std::vector<std::filesystem::path>* temporaries = nullptr);

using InstrumentFolders = std::vector<InstrumentFolder>;

// Every instrument folder below the root's top-level folders, with its
// category word, sorted by path (component by component), then by category.
InstrumentFolders walk_instrument_folders(const std::filesystem::path& root);

// The folder's child folders (links not followed) with names that are not
// reserved, sorted by path. A folder that cannot be listed gives none.
std::vector<std::filesystem::path> list_subfolders(const std::filesystem::path& folder);

// `path` relative to `base` when it lies at or below it (the empty path for
// `base` itself), compared component by component.
std::optional<std::filesystem::path> path_relative_below(const std::filesystem::path& path,
                                                         const std::filesystem::path& base);

// Steps of a listing: the next child folder (not a link) whose name is not
// reserved; the next entry that is a folder, following links.
std::optional<file_access::vfs::DirListing::Entry> next_instrument_subfolder(file_access::vfs::DirListing& listing);
std::optional<file_access::vfs::DirListing::Entry> next_folder_entry(file_access::vfs::DirListing& listing);

}  // namespace quiravo::catalogue
