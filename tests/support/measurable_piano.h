// A piano of the library as the driver tests meet one: the generated samples
// the loudness and timbre measurements can read, and an instrument.json that
// puts it under a tone of its own, named after its folder.
#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>

#include "support/generated_instrument.h"
#include "support/scratch.h"

namespace quiravo::testing {

// Writes the folder; `behavior`, when given, is the instrument.json's.
inline void write_measurable_piano(const std::filesystem::path& folder, int tone,
                                   const nlohmann::json& behavior = nullptr) {
  write_generated_instrument(folder, measurable_instrument());
  nlohmann::json sidecar{{"category", "pianos"}, {"coreTone", tone}, {"id", folder.filename().string()}};
  if (!behavior.is_null()) sidecar["behavior"] = behavior;
  write_file(folder / "instrument.json", sidecar.dump(2));
}

}  // namespace quiravo::testing
