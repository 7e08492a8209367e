// Impulse-response files: decoding an IR (any audio file the decoder layer
// reads, a pack member included) into interleaved stereo floats, and turning it
// into two equal channels at the host's rate, cut to a longest length.
//
// Decoding can stop early: given the rate and length the caller will keep, it
// stops once the frames that resample_ir reads for them are in, so a long file
// picked by mistake is not decoded whole; the result of resample_ir is the same.
//
// Threads: command threads (they read files); never the audio thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "common/result.h"

namespace quiravo::audio_output {

struct DecodedIr {
  std::vector<float> samples;  // interleaved left, right
  std::uint32_t sample_rate = 0;
  std::size_t frames() const { return samples.size() / 2; }
};

// What the caller keeps of the IR: at most max_len samples at to_rate.
struct IrKeep {
  std::uint32_t to_rate = 0;
  std::size_t max_len = 0;
};

// Frames of a from_rate file that resample_ir reads to give `keep`.
std::uint64_t ir_frames_needed(std::uint32_t from_rate, const IrKeep& keep);

// A mono file gives left = right; a file of three or more channels keeps its
// first two. A packet that fails to decode fails the whole decode. Errors: the
// file system's text, the decoder layer's texts.
Result<DecodedIr> decode_ir_file(const std::filesystem::path& path, std::optional<IrKeep> keep = std::nullopt);

struct ResampledIr {
  std::vector<float> left;
  std::vector<float> right;
  std::size_t len = 0;
};

// Non-finite samples become 0; different non-zero rates are converted by linear
// interpolation and scaled by from_rate / to_rate (the summed response keeps its
// level); both channels are cut to max_len.
ResampledIr resample_ir(std::span<const float> samples, std::size_t frames, std::uint32_t from_rate,
                        std::uint32_t to_rate, std::size_t max_len);

}  // namespace quiravo::audio_output
