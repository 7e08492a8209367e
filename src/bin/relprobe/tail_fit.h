// Release tails across a folder's notes: a robust line of tail length against MIDI
// note, and shortening of the tails that run longer than the line allows (a
// release point found too early on one note is pulled later to match its
// neighbours). Pure, any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "sample_outcome.h"

namespace relprobe {

struct TailLine {
  double intercept = 0.0;
  double slope = 0.0;
  std::size_t points_used = 0;  // inliers, or all points when too few were inliers
};

// The line over the detected samples that carry a note; none with fewer than 4.
std::optional<TailLine> fit_tail_line(const SampleOutcomes& outcomes);

// Moves release points so no tail is longer than the line predicts (never below
// 2200 frames); returns the number of samples corrected.
std::size_t shorten_long_tails(SampleOutcomes& outcomes, const TailLine& line);

// Fits, corrects, and returns the "[FIT]" report line when anything was corrected.
std::optional<std::string> fit_release_tails(SampleOutcomes& outcomes, const std::string& label);

}  // namespace relprobe
