#include "file_access/decode_frames.h"

#include "common/log.h"
#include "file_access/attach_utils.h"

#include <algorithm>
#include <cstring>

namespace quiravo::file_access {
namespace {
constexpr std::string_view kTarget = "quiravo::sample_loader::decode";

// Frames a decoder may hand over past the cap in its last block.
constexpr std::uint64_t kCapOvershoot = 16384;
// No reservation beyond 100 MiB of floats per channel, whatever a header states.
constexpr std::uint64_t kMaxReservedFrames = 104857600 / sizeof(float);

// Room for the frames the stream states it holds, so the channel lists do not
// regrow (and touch fresh pages again) block by block. A stated length is only
// believed up to the cap plus one block and the size bound: a lying header
// costs no more than that.
std::size_t frames_to_reserve(const audio_decode::StreamInfo& info, std::uint64_t cap) {
  if (!info.frames) return 0;
  // An MP3's length is the decoder's estimate: leave room for it to run over.
  const std::uint64_t stated = *info.frames + (info.container == audio_decode::Container::Mp3 ? kCapOvershoot : 0);
  const std::uint64_t limit = std::min(cap + kCapOvershoot, kMaxReservedFrames);
  return static_cast<std::size_t>(std::min(stated, limit));
}
}  // namespace

std::uint64_t length_cap_frames(std::uint32_t rate) { return std::uint64_t{kMaxSampleSeconds} * rate; }

Result<DecodedFrames> decode_stream(std::unique_ptr<file_access::vfs::ByteStream> source, std::string_view extension_hint,
                                    std::optional<std::uint64_t> max_frames) {
  auto opened = file_access::audio_decode::open_decoder(file_access::audio_decode::buffered_stream(std::move(source)), extension_hint);
  if (!opened) return std::move(opened).error();
  file_access::audio_decode::AudioDecoder& decoder = **opened;
  DecodedFrames out;
  out.sample_rate = decoder.info().sample_rate;
  const std::uint64_t cap = max_frames.value_or(length_cap_frames(out.sample_rate));
  const std::size_t reserve = frames_to_reserve(decoder.info(), cap);
  out.left.reserve(reserve);
  if (decoder.info().channels > 1) out.right.reserve(reserve);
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
