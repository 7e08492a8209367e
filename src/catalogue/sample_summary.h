// How many samples an instrument expects and how many it has, for the sample
// report and the relinking of external samples.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace quiravo::catalogue {

struct InstrumentSampleSummary {
  std::string name;
  std::uint32_t expected = 0;
  std::uint32_t found = 0;
  bool from_map = false;  // the counts come from external sample maps, not from "sampleCount"
  friend bool operator==(const InstrumentSampleSummary&, const InstrumentSampleSummary&) = default;
};

// A summary when the instrument lacks samples it should have: external map
// entries it knows of, or fewer files than its "sampleCount". When the
// instrument.json has no "sampleCount" yet, the count found now is written
// into it (under sidecar_edit_lock) and the answer is none. Never fails.
// Any thread but the audio thread.
std::optional<InstrumentSampleSummary> read_instrument_json_summary(const std::filesystem::path& folder);

// That summary as the page's sample report ({"name", "expected", "resolved",
// "external"}), or "null" when nothing is missing. Same threads and writes.
std::string sample_report_json(const std::filesystem::path& folder);

}  // namespace quiravo::catalogue
