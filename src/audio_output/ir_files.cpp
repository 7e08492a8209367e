#include "audio_output/ir_files.h"

#include <algorithm>
#include <cmath>

#include "file_access/audio_decode.h"
#include "file_access/resample.h"
#include "file_access/vfs.h"

namespace quiravo::audio_output {

namespace ad = file_access::audio_decode;

namespace {

// The text after the last dot of the file name, unless that dot starts it.
std::string extension_of(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

// Margin for the float rounding of the resampler's read positions.
constexpr std::uint64_t kReadMargin = 8;

}  // namespace

std::uint64_t ir_frames_needed(std::uint32_t from_rate, const IrKeep& keep) {
  if (from_rate == 0 || keep.to_rate == 0 || from_rate == keep.to_rate) return keep.max_len;
  const double step = static_cast<double>(from_rate) / static_cast<double>(keep.to_rate);
  return static_cast<std::uint64_t>(std::ceil(static_cast<double>(keep.max_len + 1) * step)) + kReadMargin;
}

Result<DecodedIr> decode_ir_file(const std::filesystem::path& path, std::optional<IrKeep> keep) {
  auto stream = file_access::vfs::vfs_open(path);
  if (!stream) return std::move(stream).error();
  auto opened = ad::open_decoder(ad::buffered_stream(std::move(*stream)), extension_of(path));
  if (!opened) return std::move(opened).error();
  ad::AudioDecoder& decoder = **opened;
  DecodedIr out;
  out.sample_rate = decoder.info().sample_rate != 0 ? decoder.info().sample_rate : 44100;
  const std::uint64_t wanted = keep ? ir_frames_needed(out.sample_rate, *keep) : UINT64_MAX;
  ad::AudioBlock block;
  std::string error;
  std::vector<float> left, right;
  while (out.frames() < wanted) {
    error.clear();
    const ad::DecodeStep step = decoder.next(block, error);
    if (step == ad::DecodeStep::End) break;
    if (step == ad::DecodeStep::Skip) return Error(error);
    left.clear();
    right.clear();
    if (auto r = ad::audio_buffer_to_f32(block, left, right); !r) return std::move(r).error();
    const bool mono = right.empty();
    out.samples.reserve(out.samples.size() + 2 * left.size());
    for (std::size_t i = 0; i < left.size(); ++i) {
      out.samples.push_back(left[i]);
      out.samples.push_back(mono ? left[i] : right[i]);
    }
  }
  // A decoder block can reach far past what is kept (a whole small file at a
  // tiny rate); the rest would only be resampled to be thrown away.
  if (keep && out.frames() > wanted) out.samples.resize(2 * wanted);
  return out;
}

ResampledIr resample_ir(std::span<const float> samples, std::size_t frames, std::uint32_t from_rate,
                        std::uint32_t to_rate, std::size_t max_len) {
  ResampledIr ir;
  // Only the frames the kept length reads: a file claiming a tiny rate would
  // otherwise grow by the whole rate ratio before being cut.
  frames = static_cast<std::size_t>(
      std::min<std::uint64_t>({frames, samples.size() / 2, ir_frames_needed(from_rate, IrKeep{to_rate, max_len})}));
  ir.left.resize(frames);
  ir.right.resize(frames);
  for (std::size_t i = 0; i < frames; ++i) {
    const float l = samples[2 * i], r = samples[2 * i + 1];
    ir.left[i] = std::isfinite(l) ? l : 0.0f;
    ir.right[i] = std::isfinite(r) ? r : 0.0f;
  }
  if (from_rate != 0 && to_rate != 0 && from_rate != to_rate) {
    const float scale = static_cast<float>(static_cast<double>(from_rate) / static_cast<double>(to_rate));
    for (std::vector<float>* ch : {&ir.left, &ir.right}) {
      *ch = file_access::resample_linear(*ch, static_cast<float>(from_rate), static_cast<float>(to_rate), max_len);
      for (float& v : *ch) v *= scale;
    }
  }
  ir.len = std::min({ir.left.size(), ir.right.size(), max_len});
  ir.left.resize(ir.len);
  ir.right.resize(ir.len);
  return ir;
}

}  // namespace quiravo::audio_output
