// The synth patch argument ("params") of the synth commands: the dispatcher
// hands it over as JSON text, and the command reads it here. Only an object by
// key is a patch (an array by position, which preset files may hold, is
// refused: "invalid type: sequence, expected a map"). A patch that does not convert fails the command
// with the dispatcher's own text: "invalid args `params` for command `{name}`:
// {reason}". Nothing is migrated or repaired.
// Any thread that runs commands.
#pragma once

#include <string_view>

#include "common/result.h"
#include "ipc/arg_types.h"
#include "synth/synth_params.h"

namespace quiravo::commands {

Result<synth::SynthParams> read_synth_params_argument(std::string_view command, const ipc::Json& params);

}  // namespace quiravo::commands
