// Replacing a sidecar file's content whole: the bytes go to a temporary file in
// the same folder, are flushed to disk and renamed over the target, so a reader
// (the application scanning its library) sees either the old file or the new
// one, never a half-written one. Everything is done relative to the open
// folder, never through its path, which somebody may have pointed elsewhere
// since the folder was opened.
#pragma once

#include <filesystem>
#include <string_view>

#include "result.h"

namespace relprobe {

// Writes the file `name` of the folder open as `folder_fd`. A name that is a
// symbolic link is written through (the file it points to is replaced and the
// link stays) when its target lies in the same folder; a link whose target
// lies anywhere else is left alone ("a link that leads out of the folder"):
// the file it leads to may be anyone's, and relprobe is not told where the
// library ends, so the folder is the bound. An existing file's permission bits
// are kept.
Result<Done> write_sidecar_file(int folder_fd, const std::filesystem::path& name, std::string_view bytes);

}  // namespace relprobe
