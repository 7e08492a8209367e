#include "synth/synth_preset_text.h"

#include <fmt/format.h>

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "common/json_read.h"
#include "synth/synth_params_json.h"
#include "synth/synth_sanitize.h"

namespace quiravo::synth {
namespace {

// Brings an older patch up to date: versions 0 and 1 stored the modulation
// effect speed as "chorus_rate" in Hz up to 5, and versions before 3 the filter
// envelope amount as the frequency ratio minus 1 at full envelope. The version
// read stays as it was, except for a document that names no version at all.
void migrate(const json::Value& document, SynthParams& params) {
  if (params.schema_version > 2) return;
  if (!document.is_object() || (!document.contains("schema_version") && !document.contains("chorus_rate"))) {
    params.schema_version = kSynthSchemaVersion;
    return;
  }
  if (params.schema_version <= 1 && !document.contains("chorus_speed")) {
    const json::Value* rate = document.find("chorus_rate");
    if (auto hz = rate ? rate->get_f64() : std::nullopt)
      params.chorus_speed = std::clamp(static_cast<float>(*hz) / 5.0f, 0.0f, 1.0f);
  }
  const float amount = params.filter_env_amount;
  if (amount != 0.0f) {
    // The share of the octaves between the cutoff and the end of the audible
    // range in the envelope's direction that the old ratio spanned.
    const float cutoff = std::clamp(params.filter_cutoff, 20.0f, 20000.0f);
    const float span = amount > 0.0f ? std::log2(20000.0f / cutoff) : std::log2(cutoff / 20.0f);
    const float floor = amount > 0.0f ? FLT_MIN : 20.0f / cutoff;
    params.filter_env_amount =
        span <= 0.0f ? 0.0f : std::clamp(std::log2(std::max(amount + 1.0f, floor)) / span, -1.0f, 1.0f);
  }
}

}  // namespace

Result<SynthParams> parse_synth_preset(std::string_view text) {
  auto document = json::parse(text);
  if (!document) return Error(fmt::format("Failed to parse preset: {}", document.error().message));
  auto params = synth_params_from_json(*document);
  if (!params) return Error(fmt::format("Failed to parse preset: {}", params.error().message));
  migrate(*document, *params);
  sanitize_synth_params(*params);
  return params;
}

}  // namespace quiravo::synth
