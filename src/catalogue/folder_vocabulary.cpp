/*
 * Answers questions about sample folders: which names are reserved, which files are audio, which
 * folders hold numbered samples, what note range they span, and which subfolders make up an
 * instrument. Most checks list folders through the vfs layer, and list() turns a failed read into
 * an empty listing, so an unreadable folder answers false or none. The *_followed, exists_on_disk
 * and has_filemap helpers ask std::filesystem directly instead. The tree walks keep an explicit
 * stack and stop at the first hit. A numbered sample is an audio file whose stem starts with three
 * ASCII digits and "_".
 */
#include "catalogue/folder_vocabulary.h"

#include <algorithm>
#include <array>

#include "catalogue/filemap.h"
#include "file_access/name_text.h"
#include "file_access/sample_stems.h"
#include "file_access/vfs.h"

namespace quiravo::catalogue {
namespace fs = std::filesystem;
namespace {

// These are compared without regard to ASCII case, so "a.WAV" is audio.
constexpr std::array<std::string_view, 6> kAudioExtensions = {"wav", "aif", "aiff", "flac", "ogg", "mp3"};
// Tested in this order when a stem is taken.
constexpr std::array<std::string_view, 6> kStemSuffixes = {".wav", ".aiff", ".aif", ".flac", ".mp3", ".ogg"};

std::string last_component(const fs::path& path) {
  // For "a/b/" the filename is empty, so the parent's name "b" is used.
  if (path.has_filename()) return path.filename().native();
  return path.parent_path().filename().native();
}

std::vector<file_access::vfs::VfsDirEntry> list(const fs::path& folder) {
  auto entries = file_access::vfs::vfs_read_dir(folder);
  // A failed listing becomes an empty one, so callers cannot tell it from an empty folder.
  return entries ? std::move(entries).value() : std::vector<file_access::vfs::VfsDirEntry>{};
}

// The plain-name components of a path, skipping those that are not UTF-8.
std::vector<std::string> valid_components(const fs::path& path) {
  std::vector<std::string> out;
  // relative_path drops any root. Components that are not UTF-8 are skipped, so later indices
  // shift: "chords/<bad>/pads" gives ["chords", "pads"].
  for (const auto& part : path.relative_path()) {
    const std::string& s = part.native();
    if (s.empty() || s == ".") continue;
    if (unicode::is_valid_utf8(s)) out.push_back(s);
  }
  return out;
}

}  // namespace

bool is_reserved_folder_name(std::string_view name) {
  if (name.empty()) return false;
  // These names match exactly, case included. Only har, stac and ghost below ignore ASCII case,
  // and any leading "_" marks a name as reserved.
  if (name == "IR" || name == "drums" || name == "solfege" || name == "scripts" || name == "_audio_unused") return true;
  if (name.front() == '_') return true;
  return unicode::equals_ignore_ascii_case(name, "har") || unicode::equals_ignore_ascii_case(name, "stac") ||
         unicode::equals_ignore_ascii_case(name, "ghost");
}

bool is_audio_file(const fs::path& path) {
  const std::string name = last_component(path);  // the extension views into it
  const auto ext = file_access::split_file_name(name).extension;
  if (!ext) return false;
  return std::any_of(kAudioExtensions.begin(), kAudioExtensions.end(),
                     [&](std::string_view e) { return unicode::equals_ignore_ascii_case(*ext, e); });
}

std::string audio_file_stem(std::string_view name) {
  // Names shorter than four characters cannot hold a suffix and are returned whole. An unknown
  // extension is kept: "x.WAV" gives "x", but "x.txt" stays "x.txt".
  if (name.size() < 4) return std::string(name);
  for (std::string_view suffix : kStemSuffixes) {
    if (unicode::ends_with_ignore_ascii_case(name, suffix)) return std::string(name.substr(0, name.size() - suffix.size()));
  }
  return std::string(name);
}

bool is_numbered_sample(std::string_view name) {
  if (!is_audio_file(fs::path(std::string(name)))) return false;
  const std::string_view stem = name.substr(0, name.rfind('.'));
  // "060_C4.wav" has the stem "060_C4", with three digits then "_", so it counts.
  return stem.size() >= 4 && file_access::all_ascii_digits(stem.substr(0, 3)) && stem[3] == '_';
}

std::string category_of_folder(const fs::path& relative) {
  const auto parts = valid_components(relative);
  if (parts.empty()) return {};
  // Under "chords" the second component is the category: "chords/pads/x" gives "pads", "chords"
  // alone gives "chords", and "melody/x" gives "melody".
  if (parts[0] != "chords") return parts[0];
  return parts.size() > 1 ? parts[1] : parts[0];
}

bool starts_in_category_folder(const fs::path& relative) {
  const fs::path rel = relative.relative_path();
  if (rel.empty()) return false;
  // The first component is compared exactly and without the UTF-8 filter used by
  // category_of_folder.
  const std::string first = rel.begin()->native();
  return first == "bass" || first == "chords" || first == "melody";
}

bool has_numbered_samples(const fs::path& folder) {
  for (const auto& e : list(folder)) {
    if (e.is_file && is_numbered_sample(e.path.filename().native())) return true;
  }
  return false;
}

bool has_numeric_layer_folders(const fs::path& folder) {
  for (const auto& e : list(folder)) {
    // A folder with a digit-only name counts when it holds numbered samples directly or has a
    // filemap.json that is a regular file, links followed.
    if (!e.is_dir || !file_access::all_ascii_digits(e.path.filename().native())) continue;
    if (has_numbered_samples(e.path) || is_regular_file_followed(e.path / filemap::kFilemapFileName)) return true;
  }
  return false;
}

bool is_satb_folder(const fs::path& folder) {
  for (const char* voice : {"B", "T", "A", "S"}) {
    const fs::path child = folder / voice;
    // All four voices must be directories with numbered samples; the first voice that fails ends
    // the test.
    if (!file_access::vfs::vfs_is_dir(child) || !has_numbered_samples(child)) return false;
  }
  return true;
}

bool is_layer_pair_folder(const fs::path& folder) {
  // Both folders must exist (links followed) and each must hold numbered samples directly.
  return is_directory_followed(folder / "hi") && is_directory_followed(folder / "lo") &&
         has_numbered_samples(folder / "hi") && has_numbered_samples(folder / "lo");
}

bool tree_has_numbered_samples(const fs::path& folder) {
  std::vector<fs::path> pending{folder};
  while (!pending.empty()) {
    // The search is depth-first on an explicit stack and ends at the first numbered sample found
    // anywhere below.
    const fs::path current = std::move(pending.back());
    pending.pop_back();
    for (const auto& e : list(current)) {
      if (e.is_file && is_numbered_sample(e.path.filename().native())) return true;
      if (e.is_dir) pending.push_back(e.path);
    }
  }
  return false;
}

namespace {

// A link to a regular file counts as the file: everything downstream reads
// through it, and a default generated beside it would replace its instrument.
bool is_file_or_link_to_one(const file_access::vfs::DirListing::Entry& entry) {
  using Kind = file_access::vfs::DirListing::Kind;
  if (entry.kind == Kind::File) return true;
  std::error_code ec;
  return entry.kind == Kind::Symlink && fs::is_regular_file(entry.path, ec);
}

}  // namespace

bool tree_has_instrument_json(const fs::path& folder) {
  std::vector<fs::path> pending{folder};
  while (!pending.empty()) {
    const fs::path current = std::move(pending.back());
    pending.pop_back();
    auto listing = file_access::vfs::DirListing::open(current);
    if (!listing) continue;
    while (auto entry = listing->next()) {
      if (entry->name == "instrument.json" && is_file_or_link_to_one(*entry)) return true;
      // Only plain directories are pushed, so linked directories are not descended; a listing that
      // cannot be opened is skipped.
      if (entry->kind == file_access::vfs::DirListing::Kind::Dir) pending.push_back(entry->path);
    }
  }
  return false;
}

std::optional<NoteRange> numbered_note_range(const fs::path& folder) {
  std::optional<NoteRange> range;
  for (const auto& e : list(folder)) {
    const std::string name = e.path.filename().native();
    if (!e.is_file || !is_numbered_sample(name)) continue;
    // The note is the first three digits, so it ranges over 0–999. Files 040_…, 060_… and 052_…
    // give {40, 60}; no numbered sample gives none.
    const auto note = static_cast<std::uint16_t>((name[0] - '0') * 100 + (name[1] - '0') * 10 + (name[2] - '0'));
    if (!range) {
      range = NoteRange{note, note};
    } else {
      range->low = std::min(range->low, note);
      range->high = std::max(range->high, note);
    }
  }
  return range;
}

std::vector<fs::path> instrument_sample_dirs(const fs::path& folder) {
  std::vector<fs::path> out{folder};
  std::vector<fs::path> layers;
  for (const auto& e : list(folder)) {
    if (e.is_dir && file_access::all_ascii_digits(e.path.filename().native())) layers.push_back(e.path);
  }
  // Paths sort component by component as strings, so "10" comes before "2". The order is the
  // folder itself, the layers, then whichever of har, ghost, stac and x exist.
  std::sort(layers.begin(), layers.end());
  out.insert(out.end(), layers.begin(), layers.end());
  for (const char* name : {"har", "ghost", "stac", "x"}) {
    if (file_access::vfs::vfs_is_dir(folder / name)) out.push_back(folder / name);
  }
  return out;
}

bool is_directory_followed(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

bool is_regular_file_followed(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

bool exists_on_disk(const fs::path& path) {
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link counts as existing; any error gives
  // false.
  return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

bool has_filemap(const fs::path& folder) {
  std::error_code ec;
  // fs::exists follows links, so a dangling filemap.json link gives false. An entry of any type
  // counts, a directory included.
  return fs::exists(folder / filemap::kFilemapFileName, ec);
}

}  // namespace quiravo::catalogue
