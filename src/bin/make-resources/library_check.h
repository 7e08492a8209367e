// What the resource step checks in a library it has rendered, before the
// build keeps it: every sound file sounds, and of one note's dynamic layers
// ("NNN_dynK", K = 1 for the hardest presses) a harder one strikes louder.
// A library that fails plays wrong for good once cached, so the step stops.
// Build-time tool; any thread.
#pragma once

#include <filesystem>

#include "common/result.h"

namespace quiravo::make_resources {

// Ok, or an error naming each file that breaks a rule (the first few).
Result<void> check_rendered_library(const std::filesystem::path& audio_root);

}  // namespace quiravo::make_resources
