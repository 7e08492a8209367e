// Fuzz target for synth preset texts, which users edit and share: reading a
// preset (parse, convert, migrate, repair) must never crash. Checked: a patch
// that reads is in range (repairing it again changes nothing), its written
// forms read back to the same patch, and the pretty text of an up-to-date
// patch reads back as a preset unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/json_read.h"
#include "synth/synth_params_json.h"
#include "synth/synth_preset_text.h"
#include "synth/synth_sanitize.h"

namespace {

using namespace quiravo;

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto preset = synth::parse_synth_preset(text);
  if (!preset) {
    check(preset.error().message.starts_with("Failed to parse preset: "));
    return 0;
  }
  synth::SynthParams again = *preset;
  synth::sanitize_synth_params(again);
  check(again == *preset);
  check(preset->eq_bands.size() <= synth::kMaxSynthEqBands);

  for (const std::string& written : {synth::synth_params_to_json(*preset), synth::synth_params_to_pretty_json(*preset)}) {
    auto document = json::parse(written);
    check(document.ok());
    auto read = synth::synth_params_from_json(*document);
    check(read.ok() && *read == *preset);
  }
  if (preset->schema_version >= 3) {
    auto reread = synth::parse_synth_preset(synth::synth_params_to_pretty_json(*preset));
    check(reread.ok() && *reread == *preset);
  }
  return 0;
}
