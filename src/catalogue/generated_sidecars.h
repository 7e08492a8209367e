// The default instrument.json documents sidecar generation writes (a flat
// instrument, a member of a hi/lo layer pair, a voice of an S/A/T/B set), the
// category defaults they carry, and the two writers: the generated document
// and the empty samples.json. Writers replace the file through a temporary
// file and log the outcome; nothing here fails the caller.
// Any thread but the audio thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/json_read.h"

namespace quiravo::catalogue {

// (minHoldMsLow, minHoldMsHigh) for a category word and a folder name.
std::optional<std::pair<std::uint32_t, std::uint32_t>> min_hold_defaults(std::string_view category,
                                                                          std::string_view folder_name);
// The default "varyTuneCents" of a category.
std::optional<double> tuning_variation_default(std::string_view category);

struct GeneratedIdentity {
  std::string id;
  std::string name;
  std::string category;
  std::uint64_t tone = 0;
  bool menu_hidden = false;
};

// A flat instrument folder; `base_name` is the folder's name, which picks the
// type word and the hold-time defaults.
json::Value build_flat_sidecar(const GeneratedIdentity& who, std::string_view base_name);

struct LayerPairTones {
  std::uint64_t partner = 0;
  std::uint64_t lo = 0;
  std::uint64_t hi = 0;
};
// A member of a hi/lo pair; the layer split object is written only when asked.
json::Value build_layer_sidecar(const GeneratedIdentity& who, const LayerPairTones& tones, bool with_layer_split);

struct SatbRanges {
  std::uint64_t s = 0, a = 0, t = 0, b = 0;
  std::uint16_t s_low = 0, s_high = 127, a_low = 0, a_high = 127;
  std::uint16_t t_low = 0, t_high = 127, b_low = 0, b_high = 127;
};
// A voice of an S/A/T/B set: the soprano carries the ranges, the others null.
json::Value build_satb_sidecar(const GeneratedIdentity& who, const std::optional<SatbRanges>& ranges);

// Writes the document (sorted keys, two-space indentation, one "\n") and logs
// "[auto-sidecar] generated <label> <path>"; false when the write failed or
// something other than a file or a link (a named pipe, say) stands at `path`.
bool write_generated_sidecar(const std::filesystem::path& path, const json::Value& document, std::string_view label);

// Writes "{}\n" as the folder's samples.json when the folder has no per-sample
// data at all: no samples.json (loose or packed) and no older loops.json or
// releases.json, so an empty file never hides data the folder has.
void ensure_samples_sidecar(const std::filesystem::path& folder);

}  // namespace quiravo::catalogue
