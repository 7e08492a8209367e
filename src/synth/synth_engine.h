// What the voice engine uses of the synthesizer: the synth part of a voice
// (synth_voice.h) and one synth layer's effects chain with its meter block
// (fx_chain.h).
#pragma once

#include "synth/fx_chain.h"
#include "synth/synth_params.h"
#include "synth/synth_voice.h"
