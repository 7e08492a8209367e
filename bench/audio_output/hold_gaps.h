// Gaps in a recorded tone, for the hold bench: runs of silence inside the
// tone, and which of one recording's gaps the other's meet. Pure functions
// over mono float samples.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace pulse_hold {

struct Gap {
  double start_s = 0;  // from the recording's start
  double ms = 0;
};

struct Gaps {
  std::vector<Gap> runs;
  int count = 0;
  double total_ms = 0;
  double longest_ms = 0;
  double tone_seconds = 0;
};

// Runs of more than 30 near-silent samples between the tone's first and last
// sound, leaving out a tenth of a second at each end (start-up and stop). A
// tone shorter than those two tenths has no gaps to count.
inline Gaps find_gaps(const std::vector<float>& samples, std::uint32_t rate) {
  Gaps gaps;
  const auto loud = [](float v) { return std::fabs(v) > 0.05f; };
  const auto first = std::find_if(samples.begin(), samples.end(), loud);
  if (first == samples.end()) return gaps;
  const auto last = std::find_if(samples.rbegin(), samples.rend(), loud);
  const auto sound_begin = static_cast<std::size_t>(first - samples.begin());
  const std::size_t sound_end = samples.size() - static_cast<std::size_t>(last - samples.rbegin());
  const std::size_t margin = rate / 10;
  if (sound_end - sound_begin <= 2 * margin) return gaps;
  const std::size_t begin = sound_begin + margin;
  const std::size_t end = sound_end - margin;
  gaps.tone_seconds = static_cast<double>(end - begin) / rate;
  std::size_t run = 0;
  std::size_t i = begin;
  const auto close_run = [&] {
    if (run > 30) {
      const double ms = 1000.0 * static_cast<double>(run) / rate;
      gaps.runs.push_back({static_cast<double>(i - run) / rate, ms});
      ++gaps.count;
      gaps.total_ms += ms;
      gaps.longest_ms = std::max(gaps.longest_ms, ms);
    }
    run = 0;
  };
  for (; i < end; ++i) {
    if (std::fabs(samples[i]) < 1e-4f) {
      ++run;
    } else {
      close_run();
    }
  }
  close_run();
  return gaps;
}

// Whether a gap of the other stream overlaps `gap`, give or take 50 ms: then
// the server (or the whole machine) stalled, not that stream's client. Both
// monitors are recorded from the same moment, so their clocks agree to a few
// milliseconds.
inline bool met_by(const Gap& gap, const Gaps& other) {
  return std::any_of(other.runs.begin(), other.runs.end(), [&](const Gap& b) {
    return gap.start_s - 0.05 <= b.start_s + b.ms / 1000.0 && b.start_s - 0.05 <= gap.start_s + gap.ms / 1000.0;
  });
}

// The gaps of one stream that no gap of the other meets: that stream's own.
inline std::vector<Gap> unshared_gaps(const Gaps& one, const Gaps& other) {
  std::vector<Gap> own;
  for (const Gap& gap : one.runs) {
    if (!met_by(gap, other)) own.push_back(gap);
  }
  return own;
}

inline int shared_gaps(const Gaps& one, const Gaps& other) {
  return static_cast<int>(one.runs.size() - unshared_gaps(one, other).size());
}

}  // namespace pulse_hold
