/*
 * Resolves a tone id to its folder through the registry, using the audio library that app_paths
 * finds as the root.
 */
#include "catalogue/instrument_folder.h"

#include "paths_log/app_paths.h"
#include "catalogue/instrument_registry.h"
#include "catalogue/tone_id.h"

namespace quiravo::catalogue {

std::optional<std::filesystem::path> instrument_folder_for_tone(std::uint16_t id) {
  auto root = paths_log::app_paths::find_audio_dir();
  if (!root) return std::nullopt;
  return instrument_folder_path(*root, tone_from_id(id));
}

}  // namespace quiravo::catalogue
