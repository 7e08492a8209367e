// The parsed command line.
#pragma once

#include <optional>
#include <string>

namespace relprobe {

struct RunOptions {
  std::optional<std::string> only;         // a folder below the audio root
  std::optional<std::string> user_folder;  // one folder by its own path
  bool force = false;
  bool dry_run = false;
  bool trims_only = false;
};

}  // namespace relprobe
