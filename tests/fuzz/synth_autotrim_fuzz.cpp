// Fuzz target for the loudness trim, whose patch comes from the page and is
// rendered without being repaired: any patch that reads, for any role, renders
// without a fault and answers a finite trim of -12..+12 dB. The first byte
// picks the role and a small rate, so that each render stays short; the rest is
// the patch's JSON text.
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/json_read.h"
#include "synth/loudness_trim.h"
#include "synth/synth_params_json.h"
#include "synth/wavetables.h"

namespace {

using namespace quiravo;

constexpr std::array<float, 4> kRates = {2000.0f, 4000.0f, 8000.0f, 11025.0f};

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

// The oscillator tables are built once per process; under the sanitizers that
// takes seconds, which must not count against the first input.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  synth::warm_synth_wavetables();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t role = data[0] & 3;
  const float rate = kRates[(data[0] >> 2) & 3];
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  auto document = json::parse(text);
  if (!document) return 0;
  auto patch = synth::synth_params_from_json(*document);
  if (!patch) return 0;
  const double trim = synth::synth_autotrim_db(*patch, role, rate);
  check(std::isfinite(trim) && trim >= -12.0 && trim <= 12.0);
  return 0;
}
