#include "sample_loader/instrument_folder.h"

#include "app_paths.h"
#include "sample_loader/instrument_registry.h"
#include "sample_loader/tone_id.h"

namespace quiravo::sample_loader {

std::optional<std::filesystem::path> instrument_folder_for_tone(std::uint16_t id) {
  auto root = app_paths::find_audio_dir();
  if (!root) return std::nullopt;
  return instrument_folder_path(*root, tone_from_id(id));
}

}  // namespace quiravo::sample_loader
