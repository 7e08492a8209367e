// decode_and_attach: the one entry point through which the application turns a
// sample file of an instrument folder (loose or a pack member; NCW files loose
// only) into a LoadedSample with its playing data.
//
// Threads: any; the loader thread, the decode workers and the fret and solfège
// loaders call it at once. It takes no lock of its own; the attach stage reads
// the sidecar cache and the registry under theirs.
#pragma once

#include "common/result.h"
#include "file_access/loaded_sample.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace quiravo::sample_store {

// Files above this size are refused before anything is read.
constexpr std::uint64_t kMaxSampleFileBytes = 104857600;  // 100 MiB

// The folder (the path's parent) and stem (the name without its last extension,
// empty when not UTF-8) that a path stands for.
file_access::SampleLocation location_from_path(const std::filesystem::path& path);

// "<parent folder name>/<file name>", invalid UTF-8 replaced.
std::string sample_display_name(const std::filesystem::path& path);

// Decodes the whole file (at most 60 s, at most two channels), lowers its rate
// when `settings` ask for a lower one, attaches the playing data and stores the
// frames in 16-bit form when asked. Errors (outermost texts):
//   "Failed to stat audio file: <path>", "Sample file too large: <path> is <n> bytes
//   (cap 104857600)", "Failed to open audio file: <path>", the decoder layer's
//   probe/track/decoder/rate errors, "Unsupported audio buffer format",
//   "No audio data decoded from file", the NCW reader's and the resampler's errors.
Result<file_access::LoadedSample> decode_and_attach(const std::filesystem::path& path, std::uint8_t note,
                                       const std::optional<file_access::SampleLocation>& location, const file_access::DecodeSettings& settings);

}  // namespace quiravo::sample_store
