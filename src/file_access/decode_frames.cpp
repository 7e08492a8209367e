#include "file_access/decode_frames.h"

#include "common/log.h"
#include "file_access/attach_utils.h"

#include <cstring>

namespace quiravo::file_access {
namespace {
constexpr std::string_view kTarget = "quiravo::sample_loader::decode";
}

std::uint64_t length_cap_frames(std::uint32_t rate) { return std::uint64_t{kMaxSampleSeconds} * rate; }

Result<DecodedFrames> decode_stream(std::unique_ptr<file_access::vfs::ByteStream> source, std::string_view extension_hint,
                                    std::optional<std::uint64_t> max_frames) {
  auto opened = file_access::audio_decode::open_decoder(file_access::audio_decode::buffered_stream(std::move(source)), extension_hint);
  if (!opened) return std::move(opened).error();
  file_access::audio_decode::AudioDecoder& decoder = **opened;
  DecodedFrames out;
  out.sample_rate = decoder.info().sample_rate;
  const std::uint64_t cap = max_frames.value_or(length_cap_frames(out.sample_rate));
  file_access::audio_decode::AudioBlock block;
  std::string error;
  for (;;) {
    error.clear();
    const auto step = decoder.next(block, error);
    if (step == file_access::audio_decode::DecodeStep::End) break;
    if (step == file_access::audio_decode::DecodeStep::Skip) {
      log::warn(kTarget, "Decode error: {}", error);
      continue;
    }
    if (auto r = file_access::audio_decode::audio_buffer_to_f32(block, out.left, out.right); !r) return std::move(r).error();
    if (out.left.size() > cap) break;
  }
  return out;
}

bool fold_dual_mono(DecodedFrames& frames, std::string_view path) {
  if (frames.right.empty() || frames.right.size() != frames.left.size()) return false;
  // Bit patterns, not values: -0.0 differs from 0.0 and equal NaNs match.
  if (std::memcmp(frames.left.data(), frames.right.data(), frames.left.size() * sizeof(float)) != 0)
    return false;
  std::vector<float>().swap(frames.right);
  log::debug(kTarget, "[samples] {}: dual-mono (L == R) — stored as mono", path);
  return true;
}

bool cap_length(DecodedFrames& frames, std::string_view path) {
  const std::uint64_t cap = length_cap_frames(frames.sample_rate);
  if (frames.left.size() <= cap) return false;
  log::info(kTarget, "[samples] {} is longer than {} s; cut at {} frames ({} Hz) with a 5 ms fade", path,
            kMaxSampleSeconds, cap, frames.sample_rate);
  truncate_with_fade(frames.left, frames.right, static_cast<std::size_t>(cap), frames.sample_rate);
  return true;
}

}  // namespace quiravo::file_access
