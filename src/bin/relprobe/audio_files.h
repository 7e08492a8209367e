// Which files of a folder are samples, their names, and the one file kept per
// sample name when several formats of one sample lie side by side.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "result.h"

namespace relprobe {

namespace fs = std::filesystem;

// Rank of an audio extension (lower wins): wav 0, aiff 1, aif 2, flac 3, mp3 4,
// ogg 5; 6 for anything else.
inline constexpr int kNotAudioRank = 6;

// The bytes after the file name's last ".", none when the name has no "." other
// than a leading one, or is "..".
std::optional<std::string> file_extension(const fs::path& path);

// The file name without its extension (the whole name when it has none); none
// when the path has no file name.
std::optional<std::string> file_stem(const fs::path& path);

// The stem as the folder procedures key samples: empty when not valid UTF-8.
std::string stem_text(const fs::path& path);

// A dedicated release sample: "_rel" in its stem.
bool is_release_sample(const fs::path& path);

int audio_extension_rank(const fs::path& path);
bool is_audio_file_name(const fs::path& path);

// The entries with an audio extension (folders included) of the folder open as
// `folder_fd`, in listing order, each as `shown` joined with its name.
Result<std::vector<fs::path>> list_audio_files(int folder_fd, const fs::path& shown);

// One path per stem (the best-ranked, first met on a tie), plus the paths without
// a usable stem, all sorted by path.
std::vector<fs::path> one_file_per_stem(const std::vector<fs::path>& paths);

}  // namespace relprobe
