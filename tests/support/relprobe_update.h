// relprobe's read-change-write of a folder's samples.json as the program makes
// it: the folder opened once, its lock taken (waiting at most relprobe's bound),
// then the update relative to the open folder. For tests of the application
// beside relprobe.
#pragma once

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>

#include "folder_handle.h"
#include "sample_sidecar_io.h"
#include "sidecar_lock.h"

namespace quiravo::testing {

inline relprobe::Result<relprobe::Done> relprobe_update_samples_json(const std::filesystem::path& folder,
                                                                     const std::function<void(nlohmann::json&)>& change) {
  auto opened = relprobe::FolderHandle::open(folder);
  if (!opened) return relprobe::Failure{opened.error()};
  const auto lock = relprobe::SidecarLock::take(opened->fd(), folder);
  if (!lock) return relprobe::Failure{lock.error()};
  return relprobe::sample_sidecar_io::update_samples_json(*opened, *lock, change);
}

}  // namespace quiravo::testing
