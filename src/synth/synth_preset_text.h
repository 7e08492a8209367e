// Reading the text of a synth preset file: parse the JSON, convert it to a
// patch, bring patches of format versions 0 to 2 up to date and repair every
// value into its range. Error: "Failed to parse preset: {the reader's text}".
// Pure; any thread but the audio thread.
#pragma once

#include <string_view>

#include "common/result.h"
#include "synth/synth_params.h"

namespace quiravo::synth {

Result<SynthParams> parse_synth_preset(std::string_view text);

}  // namespace quiravo::synth
