// The shared folder of piano noise samples ("_acoustic-piano-noises" inside the
// "pianos" category folder) that piano instruments add to their main sample set.
// Any thread; reads the instrument registry and the file system.
#pragma once

#include <filesystem>
#include <optional>

#include "catalogue/tone_id.h"

namespace quiravo::catalogue {

inline constexpr const char* kPianoNoisesFolder = "_acoustic-piano-noises";

// For a registered instrument of the "pianos" category: the noise folder beside
// its "pianos" folder when that exists as a folder (also a pack folder), in the
// library at `root` or, for an instrument of the second audio location, there
// or at the same place under `root`; otherwise none.
std::optional<std::filesystem::path> piano_noises_dir(const ToneId& tone, const std::filesystem::path& root);

}  // namespace quiravo::catalogue
