// The factory synth presets built into the application: 21 rows of a name and
// the JSON text of its patch (pretty form, `schema_version` 3), in table order.
// "[init]" is the neutral starting patch; the others are sound designs. The
// texts live in factory_presets/*.json and are compiled in at build time.
// Constant data; any thread.
#pragma once

#include <span>
#include <string_view>

namespace quiravo::synth {

struct FactorySynthPreset {
  std::string_view name;
  std::string_view text;
};

inline constexpr std::string_view kInitPresetName = "[init]";

std::span<const FactorySynthPreset> factory_synth_presets();

// The row of this name, or nullptr.
const FactorySynthPreset* find_factory_synth_preset(std::string_view name);

}  // namespace quiravo::synth
