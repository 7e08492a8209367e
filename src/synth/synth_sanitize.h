// The one place where the ranges of a synth patch's values are fixed: the
// preset store repairs every patch it reads, and the voice engine every patch
// it takes on. Non-finite floats become 0 first, then every value is clamped
// or snapped into its range, unknown division and band words are replaced,
// and the EQ keeps at most 14 bands.
// Pure; any thread but the audio thread (it may free band words).
#pragma once

#include "synth/synth_params.h"

namespace quiravo::synth {

inline constexpr std::size_t kMaxSynthEqBands = 14;

void sanitize_synth_params(SynthParams& params);

}  // namespace quiravo::synth
