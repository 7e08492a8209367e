#include "discovery.h"

#include <sys/stat.h>

#include <set>
#include <system_error>
#include <utility>

#include "audio_files.h"
#include "text.h"

namespace relprobe {
namespace {

namespace fs = std::filesystem;

using DirectoryId = std::pair<dev_t, ino_t>;

bool is_hidden_folder_name(const std::string& name) {
  return !name.empty() && is_valid_utf8(name) && (name.front() == '.' || name.front() == '_');
}

// Listed as a folder itself: a link to a folder is not one. A link may lead out
// of the library, and the folders found are written into.
bool is_real_folder(const fs::directory_entry& entry) {
  std::error_code ec;
  return entry.symlink_status(ec).type() == fs::file_type::directory;
}

void discover(const fs::path& folder, std::vector<fs::path>& list, std::set<DirectoryId>& visited) {
  // The root itself may be reached through a link; below it no link is
  // followed, so only a folder mounted twice can be met again.
  struct stat st {};
  if (::stat(folder.c_str(), &st) == 0 && !visited.insert({st.st_dev, st.st_ino}).second) return;

  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  bool holds_audio = false;
  std::vector<fs::path> subfolders;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path name = it->path().filename();
    fs::path path = folder / name;
    if (is_real_folder(*it)) {
      if (!is_hidden_folder_name(name.native())) subfolders.push_back(std::move(path));
    } else if (is_audio_file_name(path)) {
      holds_audio = true;
    }
  }
  if (holds_audio) list.push_back(folder);
  for (const fs::path& sub : subfolders) discover(sub, list, visited);
}

}  // namespace

bool is_folder(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

std::optional<fs::path> find_audio_root() {
  for (const char* candidate : {"../public/audio", "public/audio"}) {
    if (is_folder(candidate)) return fs::path(candidate);
  }
  return std::nullopt;
}

void discover_instrument_folders(const fs::path& folder, std::vector<fs::path>& list) {
  std::set<DirectoryId> visited;
  discover(folder, list, visited);
}

}  // namespace relprobe
