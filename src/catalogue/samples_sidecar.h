// Per-sample data of an instrument folder: trims, loops and their shaping,
// release points, gain and tuning corrections, read from the folder's
// samples.json or, in older folders, from loops.json and releases.json.
// Everything is read through the virtual file system, so the files may be
// pack members. A samples.json that a trailing comma broke is repaired and
// written back once.
//
// load_folder_sidecars keeps a process-wide cache keyed by folder, valid while
// the stamp (modification time and length) of the folder's samples.json is
// unchanged; results are immutable and shared. Any thread; the cache lock is
// held only to look up and to insert, never while files are read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/result.h"

namespace quiravo::json {
class Value;
}

namespace quiravo::catalogue {

// Frames of decoder delay at the start of an MP3 file as decoded here.
inline constexpr std::uint32_t kMp3DecoderDelay = 1105;
// At most this many loop dips are kept per sample.
inline constexpr std::size_t kMaxLoopDips = 6;

struct SampleMeta {
  std::optional<std::uint32_t> start_trim;
  std::optional<std::uint32_t> loop_start;
  std::optional<std::uint32_t> loop_end;
  std::optional<std::uint32_t> loop_crossfade;
  bool loop_crossfade_equal_power = false;  // "loop_crossfade_shape": "equal_power"
  std::optional<std::uint32_t> release_point;
  std::optional<std::uint32_t> end_trim;
  std::optional<float> note_gain_correction;  // dB
  std::optional<std::int32_t> tune_cents;
  std::optional<std::uint32_t> hammer_start;
  std::optional<float> loop_decay_db;
  std::optional<float> loop_lpf_hz;
  std::optional<std::vector<std::pair<float, float>>> loop_dips;
  // Decoder delay of the file the positions were measured on ("calc").
  std::optional<std::uint32_t> calc_delay;

  friend bool operator==(const SampleMeta&, const SampleMeta&) = default;
};

struct SamplesSidecar {
  std::unordered_map<std::string, SampleMeta> entries;  // by sample stem
  std::uint32_t calc_delay = kMp3DecoderDelay;
  bool skip_folder = false;
  bool fade = false;
};

using SamplesSidecarPtr = std::shared_ptr<const SamplesSidecar>;

// The folder's samples.json, or none when it cannot be read. A file that does
// not parse is repaired (trailing commas) and rewritten; when even that fails
// the result is an empty sidecar.
std::optional<SamplesSidecar> load_samples_sidecar(const std::filesystem::path& folder);

// The folder's data, cached; never absent (empty when the folder has none).
SamplesSidecarPtr load_folder_sidecars(const std::filesystem::path& folder);

// Exposed for tests and fuzzing.
// Removes a single comma (outside strings) that stands, possibly followed by
// white space, right before "}" or "]". Invalid UTF-8 becomes U+FFFD.
std::string remove_trailing_commas(std::string_view bytes);
// The sidecar a parsed samples.json document describes.
SamplesSidecar samples_sidecar_from_document(const json::Value& document);
// loops.json: key -> (start, end) in file order, pairs whose start is not below
// their end dropped; any malformed pair fails the whole file.
using LoopPairs = std::vector<std::pair<std::string, std::pair<std::uint32_t, std::uint32_t>>>;
Result<LoopPairs> parse_loops_file(std::string_view text);

}  // namespace quiravo::catalogue
