// Synth commands that need no voice engine: the preset listing of a role.
#include "command_table.h"

#include "ipc/json_text.h"
#include "synth/synth_presets.h"

namespace quiravo::commands {

Result<std::vector<ipc::Json>> handle_list_synth_presets(ipc::CommandContext&, std::optional<std::uint8_t> role) {
  auto listed = synth::list_synth_presets(synth::synth_preset_role(role.value_or(0)));
  if (!listed) return std::move(listed).error();
  std::vector<ipc::Json> entries;
  entries.reserve(listed->size());
  for (const synth::SynthPresetEntry& entry : *listed)
    entries.push_back(ipc::JsonObject().add("name", entry.name).add("is_factory", entry.is_factory).done());
  return entries;
}

}  // namespace quiravo::commands
