/*
 * Runs a block through the sweepable high-pass, the three-band tone and the sweepable low-pass, in
 * that order, and routes rate changes and named parameters to the module that owns them.
 */
#include "quiravo-fx/src/filter_stage.h"

#include <algorithm>
#include <cmath>

namespace quiravo::fx::filter_stage {

void filter_stage_set_sample_rate(FilterStage& stage, float sr) noexcept {
  sweep_filters::xhighpass_set_sample_rate(stage.xhighpass, sr);
  eq3::eq3_set_sample_rate(stage.eq3, sr);
  sweep_filters::ylowpass_set_sample_rate(stage.ylowpass, sr);
}

void filter_stage_process(FilterStage& stage, std::span<float> samples) noexcept {
  sweep_filters::xhighpass_process(stage.xhighpass, samples);
  eq3::eq3_process(stage.eq3, samples);
  sweep_filters::ylowpass_process(stage.ylowpass, samples);
}

bool filter_stage_set_param(FilterStage& stage, std::string_view module, std::string_view word,
                            float value) noexcept {
  // The tone is asked first because its words ("lo", "mid", "hi") would otherwise be rejected by
  // the "freq"-only rule below.
  if (module == "eq3") return eq3::eq3_set_param(stage.eq3, word, value);
  if (word != "freq") return false;
  if (module == "xhighpass") {
    // NaN leaves the filter as it is but still claims the word (true); other values are clamped,
    // so 1.3 becomes 1 before the redesign.
    if (!std::isnan(value)) {
      stage.xhighpass.freq = std::clamp(value, 0.0f, 1.0f);
      sweep_filters::xhighpass_update(stage.xhighpass);
    }
    return true;
  }
  if (module == "ylowpass") {
    if (!std::isnan(value)) {
      stage.ylowpass.freq = std::clamp(value, 0.0f, 1.0f);
      sweep_filters::ylowpass_update(stage.ylowpass);
    }
    return true;
  }
  return false;
}

}  // namespace quiravo::fx::filter_stage
