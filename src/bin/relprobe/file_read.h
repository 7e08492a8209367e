// Reading a whole file into memory, and opening files of a folder that anyone
// may have filled: only regular files are opened, and never blockingly, so a
// named pipe or a device in a folder cannot stall or flood a run.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "result.h"

namespace relprobe {

// Sidecar files are refused above this size before they are read: no real
// samples.json or instrument.json comes near it.
inline constexpr std::uint64_t kMaxSidecarBytes = 64ull * 1024 * 1024;

// A descriptor of the regular file `name` of the folder open as `folder_fd`
// (a link to one included; AT_FDCWD: `name` is a path), in blocking mode; the
// caller closes it. A folder is refused as such, a pipe, a device or a socket
// as "not a regular file".
Result<int> open_regular_file(int folder_fd, const std::filesystem::path& name);

// The bytes of the file `name` of the folder open as `folder_fd`; none when
// the file does not exist; an error when it exists but cannot be read (not a
// regular file, larger than kMaxSidecarBytes, a read error).
Result<std::optional<std::string>> read_existing_file(int folder_fd, const std::filesystem::path& name);

}  // namespace relprobe
