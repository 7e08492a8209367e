/*
 * Lists the folder's audio files through its handle, narrows them to one file per stem, and leaves
 * out, with a warning line, each file whose stem is absent or not valid UTF-8.
 */
#include "folder_samples.h"

#include <fmt/format.h>

#include "audio_files.h"
#include "text.h"

namespace relprobe {

Result<std::vector<std::filesystem::path>> list_folder_samples(const FolderHandle& folder, Output& output) {
  auto listed = list_audio_files(folder.fd(), folder.path());
  // A listing failure is passed on unchanged.
  if (!listed) return listed;
  std::vector<std::filesystem::path> samples;
  for (auto& path : one_file_per_stem(*listed)) {
    const auto stem = file_stem(path);
    if (!stem || !is_valid_utf8(*stem)) {
      output.err(fmt::format("    [skip] {}: file name is not valid UTF-8\n", path_text(path)));
      continue;
    }
    samples.push_back(std::move(path));
  }
  return samples;
}

}  // namespace relprobe
