// The frame-producing stages of sample decoding: decoding a stream through the
// audio decoder layer up to the 60-second cap, folding identical stereo channels
// to mono, and cutting what lies past 60 seconds.
// Threads: any; the loader thread and the decode workers call these at once.
#pragma once

#include "file_access/audio_decode.h"
#include "common/result.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quiravo::file_access {

constexpr std::uint32_t kMaxSampleSeconds = 60;

struct DecodedFrames {
  std::vector<float> left;
  std::vector<float> right;  // empty for mono
  std::uint32_t sample_rate = 0;
};

// 60 seconds of frames at `rate`.
std::uint64_t length_cap_frames(std::uint32_t rate);

// Decodes the stream (buffered by 64 KiB) through the decoder layer, keeping at
// most two channels. Decoding stops once the left channel holds more than
// `max_frames`, or without one more than 60 s.
// A packet that fails to decode is logged as "Decode error: ..." and skipped.
Result<DecodedFrames> decode_stream(std::unique_ptr<file_access::vfs::ByteStream> source, std::string_view extension_hint,
                                    std::optional<std::uint64_t> max_frames = std::nullopt);

// Replaces a right channel that equals the left one bit for bit by an empty one.
// Returns whether it folded.
bool fold_dual_mono(DecodedFrames& frames, std::string_view path);

// Cuts frames past 60 s with a 5 ms fade. Returns whether it cut.
bool cap_length(DecodedFrames& frames, std::string_view path);

}  // namespace quiravo::file_access
