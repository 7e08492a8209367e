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
#include <optional>
#include <string>
#include <vector>

#include "file_access/vfs.h"

namespace quiravo::catalogue {

struct InstrumentFolder {
  std::filesystem::path folder;  // full path
  std::string category;          // empty when the folder is not below the root
  friend bool operator==(const InstrumentFolder&, const InstrumentFolder&) = default;
};

// Paths relative to `root` (the empty path for the root itself) of every
// folder at or below `start` that holds a regular file instrument.json, depth
// first, each folder's children taken in order of their names, so the answer
// (and which of two equal tone ids wins later) is the same on every machine.
std::vector<std::filesystem::path> collect_instrument_folders(const std::filesystem::path& root,
                                                              const std::filesystem::path& start);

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
