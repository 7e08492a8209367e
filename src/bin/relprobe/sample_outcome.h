// What the analysis of one folder found for one sample.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "release_detect.h"

namespace relprobe {

struct SampleOutcome {
  std::optional<SkipReason> skip;  // set: no release point (otherwise one was detected)
  std::uint32_t release_point = 0;
  bool fallback = false;
  std::optional<std::uint32_t> start_trim;
  std::optional<std::uint32_t> end_trim;
  std::uint32_t frame_count = 0;
  std::optional<std::uint8_t> note;

  bool detected() const { return !skip.has_value(); }
};

// Keyed by sample stem; iteration in byte order of the stems.
using SampleOutcomes = std::map<std::string, SampleOutcome>;

}  // namespace relprobe
