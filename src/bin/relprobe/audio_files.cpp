/*
 * Decides which folder entries are samples from the extension alone, and keeps one file per sample
 * name. file_extension and file_stem share extension_dot, so both split a name at the same dot.
 * audio_extension_rank lowercases the extension and looks up its index in the ranked list. That
 * rank drives both is_audio_file_name and the choice made in one_file_per_stem. list_audio_files
 * reads the folder through a descriptor of its own and filters the entries by name.
 */
#include "audio_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <map>
#include <string_view>

#include "text.h"

namespace relprobe {
namespace {

// The position is the rank, so index 0 wins. The list has six entries, matching kNotAudioRank, so
// any unlisted extension ranks after every listed one.
constexpr std::array<std::string_view, 6> kRankedExtensions = {"wav", "aiff", "aif", "flac", "mp3", "ogg"};

std::optional<std::size_t> extension_dot(const std::string& name) {
  if (name.empty() || name == "..") return std::nullopt;
  const std::size_t dot = name.rfind('.');
  // A dot at position 0 is a leading dot: ".wav" has no extension and is its own stem. For
  // "kick.rel.wav" the dot is at 8, giving extension "wav" and stem "kick.rel".
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  return dot;
}

}  // namespace

std::optional<std::string> file_extension(const fs::path& path) {
  const std::string name = path.filename().native();
  const auto dot = extension_dot(name);
  if (!dot) return std::nullopt;
  return name.substr(*dot + 1);
}

std::optional<std::string> file_stem(const fs::path& path) {
  const std::string name = path.filename().native();
  if (name.empty()) return std::nullopt;
  const auto dot = extension_dot(name);
  return dot ? name.substr(0, *dot) : name;
}

std::string stem_text(const fs::path& path) {
  auto stem = file_stem(path);
  // A stem that is not valid UTF-8 becomes empty, so it can never contain "_rel".
  if (!stem || !is_valid_utf8(*stem)) return {};
  return *stem;
}

bool is_release_sample(const fs::path& path) { return stem_text(path).find("_rel") != std::string::npos; }

int audio_extension_rank(const fs::path& path) {
  const auto ext = file_extension(path);
  if (!ext) return kNotAudioRank;
  // For example, "KICK.WAV" becomes "wav", which has rank 0.
  const std::string lower = ascii_lower(*ext);
  for (std::size_t i = 0; i < kRankedExtensions.size(); ++i) {
    if (lower == kRankedExtensions[i]) return static_cast<int>(i);
  }
  return kNotAudioRank;
}

bool is_audio_file_name(const fs::path& path) { return audio_extension_rank(path) < kNotAudioRank; }

Result<std::vector<fs::path>> list_audio_files(int folder_fd, const fs::path& shown) {
  // A description of its own: reading the entries moves its position.
  const int fd = ::openat(folder_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Failure{std::strerror(errno)};
  // On success, the DIR owns fd and closedir releases it; on failure the descriptor is still ours
  // to close.
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    const int error = errno;
    ::close(fd);
    return Failure{std::strerror(error)};
  }
  std::vector<fs::path> paths;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    fs::path path = shown / name;
    // Only the name is tested; the entry's type is never looked at.
    if (is_audio_file_name(path)) paths.push_back(std::move(path));
  }
  ::closedir(dir);
  return paths;
}

std::vector<fs::path> one_file_per_stem(const std::vector<fs::path>& paths) {
  std::map<std::string, fs::path> by_stem;
  std::vector<fs::path> result;
  for (const fs::path& path : paths) {
    const auto stem = file_stem(path);
    const int rank = audio_extension_rank(path);
    // Paths without a usable stem, or that are not audio, are all kept as they are, duplicates
    // included.
    if (!stem || !is_valid_utf8(*stem) || rank == kNotAudioRank) {
      result.push_back(path);
      continue;
    }
    auto [it, inserted] = by_stem.try_emplace(*stem, path);
    // The comparison is strict, so on equal rank ("a.WAV" after "a.wav") the first one met stays.
    // For "a.mp3" then "a.wav", rank 0 beats rank 4 and a.wav replaces it.
    if (!inserted && rank < audio_extension_rank(it->second)) it->second = path;
  }
  for (auto& [stem, path] : by_stem) result.push_back(std::move(path));
  // Sorting by path makes the result independent of listing order and of map order.
  std::sort(result.begin(), result.end());
  return result;
}

}  // namespace relprobe
