// Stage 0 of the instrument chain: sweepable high-pass, three-band tone and
// sweepable low-pass in series over the block. Transparent at its defaults
// (high-pass at 0, tone flat, low-pass at 1). Owned by the effects host and run
// under its lock: processed on the audio thread, set from command threads.
#pragma once

#include <span>
#include <string_view>

#include "quiravo-fx/src/eq3.h"
#include "quiravo-fx/src/sweep_filters.h"

namespace quiravo::fx::filter_stage {

struct FilterStage {
  sweep_filters::XHighpass xhighpass;
  eq3::Eq3 eq3;
  sweep_filters::YLowpass ylowpass;
};

// Re-timing for a rate (host rate change and recovery after a non-finite block).
void filter_stage_set_sample_rate(FilterStage& stage, float sr) noexcept;

void filter_stage_process(FilterStage& stage, std::span<float> samples) noexcept;

// Modules "xhighpass" / "ylowpass" ("freq", clamped to 0..1, then redesign) and
// "eq3" ("lo", "mid", "hi"). Returns false for words this stage does not own.
bool filter_stage_set_param(FilterStage& stage, std::string_view module, std::string_view word,
                            float value) noexcept;

}  // namespace quiravo::fx::filter_stage
