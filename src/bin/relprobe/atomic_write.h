// Replacing a file's content whole: the bytes go to a temporary file in the same
// folder, are flushed to disk and renamed over the target, so a reader (the
// application scanning its library) sees either the old file or the new one,
// never a half-written one.
#pragma once

#include <filesystem>
#include <string_view>

#include "result.h"

namespace relprobe {

// A target that is a symbolic link is written through: the file it points to is
// replaced and the link stays. An existing file's permission bits are kept.
Result<Done> write_file_atomically(const std::filesystem::path& path, std::string_view bytes);

// The same for a sidecar of the folder being analysed, except that a link
// whose target lies outside that folder is left alone ("a link that leads out
// of the folder"): the file it leads to may be anyone's. relprobe is not told
// where the library ends, so the folder is the bound.
Result<Done> write_sidecar_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace relprobe
