// The typed reading of an instrument folder's instrument.json: the few keys
// the core itself uses (`type`, `coreTone`, `behavior` and the reverb, older
// release-reverb and expression views inside it). The reading is strict: a
// key of the wrong form, a repeated known key or a missing `coreTone` makes
// the whole document unreadable, with an error text that names the position.
// Unknown keys are skipped at every level. Editors do not use this view; they
// change the document as a json::Value and keep every key (sidecar_edit.h).
// Pure functions, any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "common/result.h"

namespace quiravo::catalogue {

struct ReverbSetting {
  std::optional<std::string> mode;  // "off", "releaseOnly", ...
  std::optional<std::string> size;  // "short", "medium", "large" with releaseOnly
  std::optional<float> decay_secs;
  std::optional<float> wet;
  std::optional<float> brightness;
  friend bool operator==(const ReverbSetting&, const ReverbSetting&) = default;
};

// The older `releaseReverb`: a preset word or a number.
using ReleaseReverbSetting = std::variant<std::string, float>;

struct MpeConfig {
  std::optional<bool> glide;
  std::optional<bool> slide;
  std::optional<bool> press;
  std::optional<bool> lift;
  std::optional<float> press_db;
  friend bool operator==(const MpeConfig&, const MpeConfig&) = default;
};

// The `behavior` object; absent keys take the values given here.
struct SidecarBehavior {
  bool piano_family = false;
  bool tail_not_smooth = false;
  bool supports_pedal_down = false;
  bool uses_phrase_start_dyn1 = false;
  bool dyn1_staccato = false;
  std::optional<bool> suppress_release_on_chord_change;
  float gain = 0.0f;  // dB
  std::optional<float> gain1, gain2, gain3, gain4;
  std::optional<float> pan1, pan2, pan3, pan4;
  std::optional<std::uint16_t> layer_split_partner;
  std::optional<ReleaseReverbSetting> release_reverb;
  std::optional<ReverbSetting> reverb;
  std::optional<std::uint32_t> min_hold_ms_low;
  std::optional<std::uint32_t> min_hold_ms_high;
  float vary_tune_cents = 0.0f;
  float release_gain = 0.0f;
  float mute_gain = 0.0f;
  float brightness = 0.0f;
  std::optional<bool> swell;
  bool sustain_common_tones_on_chord_change = false;
  std::optional<float> bend_range_semis;
  std::optional<std::string> slide_style;
  std::optional<MpeConfig> mpe;
  std::optional<bool> hammer_ons;
  bool extend_loops = false;
  friend bool operator==(const SidecarBehavior&, const SidecarBehavior&) = default;
};

struct SidecarFile {
  std::optional<std::string> type;
  std::uint16_t core_tone = 0;
  SidecarBehavior behavior;
  friend bool operator==(const SidecarFile&, const SidecarFile&) = default;
};

// Reads instrument.json text; the error names the fault and where it stands,
// e.g. "missing field `coreTone` at line 1 column 2".
Result<SidecarFile> parse_sidecar_file(std::string_view text);

}  // namespace quiravo::catalogue
