#include "level_scan.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace relprobe {
namespace {

// A peak below this is silence: no end point to find, no trim.
constexpr float kSilentPeak = 0.000001f;

}  // namespace

float level_db(float level) { return 20.0f * std::log10(std::fmax(level, kLevelFloor)); }

float peak_level(std::span<const float> frames) {
  // A compare and select, not fmax (a library call per sample): NaN compares
  // false, so it is skipped as fmax skips it. maxps(level, peak) is the same
  // select lane by lane, and the largest of non-negative values does not
  // depend on the order they are met in, so four lanes give the same peak.
  std::size_t i = 0;
  float peak = 0.0f;
#if defined(__SSE2__)
  const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
  __m128 lanes = _mm_setzero_ps();
  for (; i + 4 <= frames.size(); i += 4)
    lanes = _mm_max_ps(_mm_and_ps(_mm_loadu_ps(frames.data() + i), magnitude), lanes);
  alignas(16) float four[4];
  _mm_store_ps(four, lanes);
  for (const float level : four) peak = level > peak ? level : peak;
#endif
  for (; i < frames.size(); ++i) {
    const float level = std::fabs(frames[i]);
    peak = level > peak ? level : peak;
  }
  return peak;
}

std::size_t end_point(std::span<const float> frames, float peak) {
  if (!(peak >= kSilentPeak)) return frames.size();
  const float threshold = 0.005f * peak;
  for (std::size_t i = frames.size(); i > 0; --i) {
    if (std::fabs(frames[i - 1]) > threshold) return i;
  }
  return 0;
}

std::optional<std::size_t> first_audible_frame(std::span<const float> frames) {
  for (std::size_t i = 0; i < frames.size(); ++i) {
    if (std::fabs(frames[i]) >= 0.0001f) return i;
  }
  return std::nullopt;
}

EndTrim find_end_trim(std::span<const float> frames, std::uint32_t rate) {
  const float peak = peak_level(frames);
  return find_end_trim(frames, rate, peak, end_point(frames, peak));
}

EndTrim find_end_trim(std::span<const float> frames, std::uint32_t rate, float peak, std::size_t end) {
  if (frames.empty() || frames.size() < rate / 50) return {};
  if (!(peak >= kSilentPeak)) return {};
  if (end < rate / 100) return {false, end};
  const std::size_t tail = std::max<std::size_t>(rate / 200, 1);
  const std::size_t from = end > tail ? end - tail : 0;
  const float tail_peak = peak_level(frames.subspan(from, end - from));
  return {tail_peak >= 0.05f * peak, end};
}

std::vector<float> rms_windows(std::span<const float> frames, std::size_t end, std::size_t window) {
  std::vector<float> table;
  if (window == 0) return table;
  end = std::min(end, frames.size());
  const std::size_t count = end / window;
  table.reserve(count);
  for (std::size_t k = 0; k < count; ++k) {
    double sum = 0.0;
    for (std::size_t i = k * window; i < (k + 1) * window; ++i) {
      const double x = frames[i];
      sum += x * x;
    }
    table.push_back(static_cast<float>(std::sqrt(sum / static_cast<double>(window))));
  }
  return table;
}

std::optional<std::size_t> last_loud_window(std::span<const float> table, std::size_t from, std::size_t to,
                                            float reference_db) {
  to = std::min(to, table.size());
  for (std::size_t j = to; j > from; --j) {
    if (reference_db - level_db(table[j - 1]) < 6.0f) return j - 1;
  }
  return std::nullopt;
}

}  // namespace relprobe
