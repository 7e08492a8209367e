/*
 * Fits a line of release-tail length (frames from release point to end) against MIDI note and
 * shortens the tails that exceed it. tail_points gathers the points, inliers drops tails lying far
 * from the median tail, least_squares fits what remains, and shorten_long_tails moves release
 * points later. fit_release_tails runs these in that order and reports the result.
 */
#include "tail_fit.h"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <vector>

#include "saturate.h"

namespace relprobe {
namespace {

constexpr double kRobustScale = 0.6745;
constexpr double kInlierLimit = 3.5;
constexpr double kScaleFloor = 1.0;
constexpr std::size_t kFewestPoints = 4;
constexpr double kShortestTail = 2200.0;

struct Point {
  double x;
  double y;
};

// Upper median of a sorted copy: for an even count the higher of the two middle values. Callers
// pass at least kFewestPoints values.
double middle_value(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

std::vector<Point> tail_points(const SampleOutcomes& outcomes) {
  std::vector<Point> points;
  for (const auto& [stem, o] : outcomes) {
    if (!o.detected() || !o.note) continue;
    // The tail is computed in double, so the subtraction cannot wrap even if release_point exceeds
    // frame_count.
    const double tail = static_cast<double>(o.frame_count) - static_cast<double>(o.release_point);
    points.push_back({static_cast<double>(*o.note), tail});
  }
  return points;
}

std::vector<Point> inliers(const std::vector<Point>& points) {
  std::vector<double> ys;
  for (const Point& p : points) ys.push_back(p.y);
  const double median = middle_value(ys);
  std::vector<double> deviations;
  for (const Point& p : points) deviations.push_back(std::fabs(p.y - median));
  const double scale = std::max(middle_value(deviations), kScaleFloor);
  std::vector<Point> kept;
  for (const Point& p : points) {
    // Tails 3000, 3100, 3200 and 9000 give median 3200 and deviation scale 200. So 9000 scores
    // 0.6745·5800/200 ≈ 19.6 and is dropped, while 3000 scores about 0.67 and is kept.
    if (kRobustScale * std::fabs(p.y - median) / scale <= kInlierLimit) kept.push_back(p);
  }
  // When fewer than kFewestPoints are kept, every point is fitted instead. That is what happens in
  // the example above, where only three remain.
  return kept.size() < kFewestPoints ? points : kept;
}

TailLine least_squares(const std::vector<Point>& points) {
  double sx = 0, sy = 0, sxy = 0, sxx = 0;
  for (const Point& p : points) {
    sx += p.x;
    sy += p.y;
    sxy += p.x * p.y;
    sxx += p.x * p.x;
  }
  const double m = static_cast<double>(points.size());
  const double den = m * sxx - sx * sx;
  TailLine line;
  line.points_used = points.size();
  // Points that all share one note make den zero, and the line is then flat at the mean tail.
  if (std::fabs(den) < 0.000000001) {
    line.slope = 0.0;
    line.intercept = sy / m;
  } else {
    line.slope = (m * sxy - sx * sy) / den;
    line.intercept = (sy - line.slope * sx) / m;
  }
  return line;
}

}  // namespace

std::optional<TailLine> fit_tail_line(const SampleOutcomes& outcomes) {
  const std::vector<Point> points = tail_points(outcomes);
  if (points.size() < kFewestPoints) return std::nullopt;
  return least_squares(inliers(points));
}

std::size_t shorten_long_tails(SampleOutcomes& outcomes, const TailLine& line) {
  std::size_t corrected = 0;
  for (auto& [stem, o] : outcomes) {
    if (!o.detected() || !o.note) continue;
    // Example: intercept 8000, slope -50 and note 60 predict 5000. With frame_count 50000 and
    // release_point 30000, the 20000-frame tail is too long, so release_point becomes 45000.
    const double predicted = std::max(line.intercept + line.slope * static_cast<double>(*o.note), kShortestTail);
    const double tail = static_cast<double>(o.frame_count) - static_cast<double>(o.release_point);
    if (predicted < tail) {
      // A negative difference saturates to frame 0.
      o.release_point = saturating_cast<std::uint32_t>(std::round(static_cast<double>(o.frame_count) - predicted));
      ++corrected;
    }
  }
  return corrected;
}

std::optional<std::string> fit_release_tails(SampleOutcomes& outcomes, const std::string& label) {
  const auto line = fit_tail_line(outcomes);
  if (!line) return std::nullopt;
  const std::size_t corrected = shorten_long_tails(outcomes, *line);
  if (corrected == 0) return std::nullopt;
  return fmt::format("  [FIT] {}: corrected {} sample(s) (line: tail={:.0f} + {:.1f}\u00b7midi, fit_n={})\n", label,
                     corrected, line->intercept, line->slope, line->points_used);
}

}  // namespace relprobe
