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

// The first step alone: every float field that is not finite becomes 0 (the
// EQ band list is left as it is).
void zero_non_finite_floats(SynthParams& params);

}  // namespace quiravo::synth
