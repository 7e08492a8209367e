// Reading a whole file from the real file system (never a pack member: the
// virtual file system in vfs.h does that). Counterpart of atomic_file.h.
// Any thread but the audio thread; blocks on disk I/O.
#pragma once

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

// The file's bytes, or the system's reason it could not be read. A folder is
// refused ("Is a directory (os error 21)").
std::variant<std::string, FileReadError> read_file_bytes(const std::filesystem::path& path);

// The same with the reason as an Error, for callers that only report it.
Result<std::string> read_file(const std::filesystem::path& path);

}  // namespace quiravo
