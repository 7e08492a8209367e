// The store's record of the notes an instrument lacks: per dynamic layer, which
// missing note is made from which real one, and which of them were asked for.
// Also the gap-fill worker's message. Plain values; the plan lives in the
// SampleStore under its lock.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <utility>

#include "catalogue/tone_id.h"

namespace quiravo::sample_store {

enum class GapKind : std::uint8_t {
  Interior = 0,  // between two real notes
  Below = 1,     // under the lowest real note
  Above = 2,     // over the highest real note
};

// One note to generate: `target_note` shifted from `source_note`.
struct PlannedGap {
  std::uint64_t layer = 0;  // dynamic layer 0..3
  std::uint8_t target_note = 0;
  std::uint8_t source_note = 0;
  std::int8_t semitones = 0;  // target - source; never 0, at most 12 in magnitude
  GapKind kind = GapKind::Interior;
  bool above_top = false;  // an Above gap over note 84
  friend bool operator==(const PlannedGap&, const PlannedGap&) = default;
};
using GapPlanEntry = PlannedGap;

struct GapPlan {
  std::array<std::map<std::uint8_t, GapPlanEntry>, 4> layers;  // per layer: target note -> entry
  // (layer, target note) pairs that were posted to the worker or already served.
  std::set<std::pair<std::uint64_t, std::uint8_t>> requested;
};

// One render request on the gap-fill channel.
struct GapFillJob {
  std::uint64_t layer = 0;
  catalogue::ToneId tone = catalogue::ToneId::none();
  std::uint8_t target_note = 0;
};

}  // namespace quiravo::sample_store
