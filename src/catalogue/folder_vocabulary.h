// The vocabulary of a library's folder and file names: reserved folders,
// audio files and their stems, numbered samples (three-digit MIDI note and
// "_"), category words, and the sample folders of an instrument. Names compare
// with case unless a rule says otherwise. Read-only; any thread, no locks.
// Functions marked vfs see pack members like loose files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quiravo::catalogue {

bool is_reserved_folder_name(std::string_view name);
// On the last component: extension wav, aif, aiff, flac, ogg or mp3, any ASCII case.
bool is_audio_file(const std::filesystem::path& path);
// The name without a final audio extension (any ASCII case); other names unchanged.
std::string audio_file_stem(std::string_view name);
// A file name such as 048_C3_soft.wav: an audio file whose stem starts with three digits and "_".
bool is_numbered_sample(std::string_view file_name);
// The first valid component of a path below the library root, or the one after "chords".
std::string category_of_folder(const std::filesystem::path& relative);
bool starts_in_category_folder(const std::filesystem::path& relative);

bool has_numbered_samples(const std::filesystem::path& folder);       // vfs
bool has_numeric_layer_folders(const std::filesystem::path& folder);  // vfs
bool is_satb_folder(const std::filesystem::path& folder);             // vfs
// Folders "hi" and "lo" (real file system, links followed) that both hold numbered samples (vfs).
bool is_layer_pair_folder(const std::filesystem::path& folder);
bool tree_has_numbered_samples(const std::filesystem::path& folder);  // vfs
// Real file system; a link to a regular file named instrument.json counts.
bool tree_has_instrument_json(const std::filesystem::path& folder);
// The lowest and highest note of the folder's numbered samples, from one listing; none without any.
struct NoteRange {
  std::uint16_t low = 0;
  std::uint16_t high = 0;
  friend bool operator==(const NoteRange&, const NoteRange&) = default;
};
std::optional<NoteRange> numbered_note_range(const std::filesystem::path& folder);  // vfs
// The folder, its all-digit layer folders (by path), then har, ghost, stac and x where they exist.
std::vector<std::filesystem::path> instrument_sample_dirs(const std::filesystem::path& folder);  // vfs

// Real file system checks that treat an error as "no".
bool is_directory_followed(const std::filesystem::path& path);     // links followed
bool is_regular_file_followed(const std::filesystem::path& path);  // links followed
bool exists_on_disk(const std::filesystem::path& path);            // the entry itself: a dangling link counts
// An external folder: it holds a filemap.json (links followed) that names its samples.
bool has_filemap(const std::filesystem::path& folder);

}  // namespace quiravo::catalogue
