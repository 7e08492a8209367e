// Reading a whole file from the real file system (never a pack member: the
// virtual file system in vfs.h does that). Counterpart of atomic_file.h.
// Any thread but the audio thread; blocks on disk I/O.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <variant>

#include "common/result.h"

namespace quiravo {

struct FileReadError {
  int error_number = 0;  // errno of the failed step
  std::string text;      // "No such file or directory (os error 2)"
  bool not_found() const;
};

// The file's bytes, or the system's reason it could not be read. Only a
// regular file (a link to one included) is read: a folder is refused ("Is a
// directory (os error 21)"), a named pipe, a device or a socket is refused at
// once with a warning ("not a regular file") instead of blocking or never
// ending, so a walk over files that others put there goes on.
std::variant<std::string, FileReadError> read_file_bytes(const std::filesystem::path& path);

// The same with the reason as an Error, for callers that only report it.
Result<std::string> read_file(const std::filesystem::path& path);

// Opens a file that the user picked for reading without ever blocking: a named
// pipe or a device would stall the opening thread for good (or, like
// /dev/zero, never end), so only regular files are accepted ("Is a directory
// (os error 21)" for a folder, "not a regular file" for anything else). The
// descriptor is blocking again once it is returned; the caller closes it.
std::variant<int, FileReadError> open_regular_file(const std::filesystem::path& path);

// A picked file read whole, refused before reading when it holds more than
// `max_bytes` ("File too large (os error 27): 70000000 bytes, at most 67108864").
std::variant<std::string, FileReadError> read_regular_file(const std::filesystem::path& path, std::uint64_t max_bytes);

}  // namespace quiravo
