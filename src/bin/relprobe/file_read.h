// Reading a whole file into memory.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "result.h"

namespace relprobe {

// The bytes, or none when the file cannot be read for any reason.
std::optional<std::string> read_file_bytes(const std::filesystem::path& path);

// The bytes; none when the file does not exist; an error when it exists but
// cannot be read.
Result<std::optional<std::string>> read_existing_file(const std::filesystem::path& path);

}  // namespace relprobe
