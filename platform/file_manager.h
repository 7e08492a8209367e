// The desktop's file manager as the library commands see it: open a folder (or
// a file in its default application) and show a file selected in its folder.
// Callers hand over canonical absolute paths; the Linux layer starts programs
// with an argument vector, never through a shell, and waits for nothing.
// Any thread.
#pragma once

#include <filesystem>
#include <memory>

#include "common/result.h"

namespace quiravo::platform {

class FileManager {
 public:
  virtual ~FileManager() = default;
  // Error: the system's text when the opener could not be started.
  virtual Result<void> open(const std::filesystem::path& path) = 0;
  // Shows the file selected in its folder.
  virtual Result<void> reveal(const std::filesystem::path& file) = 0;
};

// xdg-open for open; the file manager's ShowItems call over D-Bus for reveal,
// falling back to opening the file's folder when no file manager answers it.
std::unique_ptr<FileManager> make_file_manager();

}  // namespace quiravo::platform
