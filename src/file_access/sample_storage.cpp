/*
 * Stores frames as 16-bit integers with one float scale per buffer, and adds up sample bytes.
 * samples_to_i16 multiplies by 32767/peak, and expand_i16_samples multiplies back by the stored
 * scale, peak/32767. SampleByteCounter keeps the pointers it has seen so that shared samples are
 * counted once.
 */
#include "file_access/sample_storage.h"

#include "common/saturating.h"

#include <algorithm>
#include <cmath>

namespace quiravo::file_access {

SampleBuffer samples_to_i16(std::vector<float>&& frames) {
  float peak = 0.0f;
  for (const float v : frames)
    if (!std::isnan(v)) peak = std::max(peak, std::fabs(v));
  // Quiet samples keep a peak of 1, which gives a gain of 32767. A peak of 2.0 gives a gain of
  // 16383.5 and a scale of 2/32767.
  if (!std::isfinite(peak) || peak <= 1.0f) peak = 1.0f;
  const float gain = 32767.0f / peak;
  std::vector<std::int16_t> out(frames.size());
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const float v = frames[i];
    if (!std::isfinite(v)) continue;  // stays 0
    const auto q = saturating_round<std::int32_t>(v * gain);
    out[i] = static_cast<std::int16_t>(std::clamp(q, -32767, 32767));
  }
  // Swapping with an empty vector releases the input's memory before the result is built.
  std::vector<float>().swap(frames);
  return SampleBuffer::from_i16(std::move(out), peak / 32767.0f);
}

std::vector<float> expand_i16_samples(const SampleBuffer& buffer, std::size_t start) {
  if (start >= buffer.size()) return {};
  // The 32-bit branch copies the tail of the frames unchanged.
  if (!buffer.is_i16()) return {buffer.f32().begin() + static_cast<std::ptrdiff_t>(start), buffer.f32().end()};
  std::vector<float> out;
  out.reserve(buffer.size() - start);
  const auto frames = buffer.i16();
  for (std::size_t i = start; i < frames.size(); ++i) out.push_back(static_cast<float>(frames[i]) * buffer.scale());
  return out;
}

std::uint64_t sample_bytes(const LoadedSample& sample) { return sample.left.byte_size() + sample.right.byte_size(); }

void SampleByteCounter::add(const SharedSample& sample) {
  // A null sample, or a pointer already in seen_, adds nothing.
  if (!sample || !seen_.insert(sample.get()).second) return;
  total_ += sample_bytes(*sample);
}

}  // namespace quiravo::file_access
