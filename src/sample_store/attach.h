// The attach stage of sample loading: after decoding, works out how the voice
// engine plays the sample (start and end trims, loop, crossfade and loop shaping,
// release point, hammer-on start, gain, pan, tuning, level envelope) from the
// folder's samples.json entry, the instrument's registry record and the frames.
// A stale or wrong entry degrades to no loop, no release point or a start at
// frame 0, with a log line; this stage never fails.
//
// Threads: any (loader thread, decode workers), several at once. It reads the
// sidecar cache and the registry under their own locks, one lookup at a time.
#pragma once

#include "catalogue/instrument_registry.h"
#include "file_access/loaded_sample.h"
#include "catalogue/samples_sidecar.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quiravo::sample_store {

// The playing data `attach_sample_data` works out; field meanings as in LoadedSample.
struct AttachedData {
  std::optional<file_access::LoopExtension> loop_extension;
  std::vector<float> rms_envelope;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> loop;
  std::optional<std::uint32_t> release_point;
  std::optional<std::uint32_t> loop_crossfade;
  float first_window_rms = 0.0f;
  float gain = 1.0f;
  std::uint32_t start_trim = 0;
  float pan = 0.0f;
  std::int32_t tune_cents = 0;
  std::uint32_t hammer_start = 0;
  bool release_fade = false;
  bool equal_power_crossfade = false;
};

// A position of the file (at `file_rate`) at the current rate: rounded to the
// nearest frame, halves up, at most 4294967295. Unchanged when the file rate is
// 0 or equal to the current rate.
std::uint32_t convert_position(std::uint32_t value, std::uint32_t file_rate, std::uint32_t current_rate);

// The frame a hammer-on plays from: the requested frame when it lies inside the
// sample, else the zero crossing of the left channel nearest to 200 ms after the
// start trim (the earlier one on a tie), else that point itself.
std::uint32_t find_hammer_start(const std::vector<float>& left, std::uint32_t start_trim, std::uint32_t rate,
                                std::optional<std::uint32_t> requested);

// The record whose folder is a component-wise suffix of `folder` (the deepest
// one when several are); a full record folder matches only itself. Takes the
// registry's read lock for the scan.
std::optional<catalogue::InstrumentRecord> instrument_record_for_path(const catalogue::InstrumentRegistry& registry,
                                                           const std::filesystem::path& folder);

// The attach stage over the process-wide sidecar cache and registry. May cut
// `left` and `right` (end trim). `location.folder` absent: neutral values, but the
// envelope and hammer start are still computed.
AttachedData attach_sample_data(std::vector<float>& left, std::vector<float>& right, std::uint32_t file_rate,
                                std::uint32_t current_rate, const file_access::SampleLocation& location,
                                const std::filesystem::path& path);

// The same with the folder's sidecar and the registry given (tests, tools).
// `sidecar` null means the sample has no folder.
AttachedData attach_sample_data_with(std::vector<float>& left, std::vector<float>& right, std::uint32_t file_rate,
                                     std::uint32_t current_rate, const catalogue::SamplesSidecar* sidecar,
                                     const catalogue::InstrumentRegistry& registry, const file_access::SampleLocation& location,
                                     const std::filesystem::path& path);

}  // namespace quiravo::sample_store
