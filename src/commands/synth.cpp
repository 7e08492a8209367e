// Synth commands that need no voice engine: the preset listing of a role; and
// the reading of the synth patch argument.
#include "command_table.h"

#include "common/json_read.h"
#include "ipc/arg_readers.h"
#include "ipc/json_text.h"
#include "synth/synth_params_json.h"
#include "synth/synth_presets.h"
#include "commands/synth_arguments.h"

namespace quiravo::commands {

Result<synth::SynthParams> read_synth_params_argument(std::string_view command, const ipc::Json& params) {
  auto document = json::parse(params.text);
  auto patch = document ? synth::synth_params_from_json(*document) : Result<synth::SynthParams>(document.error());
  if (!patch) return Error(ipc::invalid_args_text(command, "params", patch.error().message));
  return patch;
}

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
