/*
 * Finds a sample's release point from the RMS of 50 ms windows up to its end point. Sounds that
 * are too short or held flat to the end are skipped. The windows from a search start onwards are
 * scanned for a drop of more than 8 dB. Failing that, the last window within 6 dB of the loudest
 * is taken, or a fixed back-off from the end.
 */
#include "release_detect.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "level_scan.h"
#include "saturate.h"

namespace relprobe {
namespace {

constexpr float kShortestSound = 0.1f;       // seconds up to the end point
constexpr std::size_t kFewestWindows = 4;
constexpr float kShortSound = 1.5f;          // seconds; a short sound searches its last 20 %
constexpr float kReleaseDropDb = 8.0f;       // window-to-window drop that marks the release
constexpr float kHoldRangeDb = 6.0f;         // within this of the loudest window counts as held
constexpr float kFlatEndDb = 2.0f;
constexpr float kFallbackBackOff = 0.3f;     // seconds before the end point
constexpr std::size_t kSustainedTailWindows = 3;

ReleaseDetection skipped(SkipReason reason) { return {reason, 0, false}; }

float seconds(std::size_t frames, std::uint32_t rate) {
  return static_cast<float>(frames) / static_cast<float>(rate);
}

// Frames = rate (or a count) times a fraction, in single precision, truncated.
std::size_t scaled(float fraction, std::size_t value) {
  return saturating_cast<std::size_t>(fraction * static_cast<float>(value));
}

// Level of the loudest window in dB, the first (the attack) left out.
float loudest_db(const std::vector<float>& rms) {
  float loudest = kLevelFloor;
  for (std::size_t i = 1; i < rms.size(); ++i) loudest = std::fmax(loudest, rms[i]);
  return level_db(loudest);
}

// A sound that keeps its level to the end has no decay to find.
bool holds_to_end(const std::vector<float>& rms, float peak_db) {
  const std::size_t n = rms.size();
  // r is the window at three quarters of the count, capped at the last one; callers check that n
  // is at least 4, so n - 1 cannot wrap.
  const std::size_t r = std::min(n - 1, scaled(0.75f, n));
  const float last_db = level_db(rms[n - 1]);
  const float ref_db = level_db(rms[r]);
  return peak_db - last_db < kHoldRangeDb && peak_db - ref_db < kHoldRangeDb &&
         std::fabs(last_db - ref_db) < kFlatEndDb;
}

std::size_t search_start(std::uint32_t rate, std::size_t end, std::optional<std::uint32_t> loop_end) {
  // Example at 48000 Hz with end 60000 (1.25 s): the last second starts at frame 12000, but
  // because the sound is under 1.5 s the start moves to 80 % of the end, frame 48000.
  std::size_t start = end > rate ? end - rate : 0;
  if (seconds(end, rate) < kShortSound) start = std::max(start, scaled(0.8f, end));
  if (loop_end) start = std::max<std::size_t>(start, *loop_end);
  return start;
}

}  // namespace

std::string_view skip_reason_text(SkipReason reason) {
  switch (reason) {
    case SkipReason::TooShort: return "too_short";
    case SkipReason::SustainedTail: return "sustained_tail";
    case SkipReason::HardEnd: return "hard_end";
  }
  return "";
}

std::size_t release_window_length(std::uint32_t rate) {
  return saturating_cast<std::size_t>(std::round(static_cast<float>(rate) * 0.05f));
}

ReleaseDetection detect_release_point(std::span<const float> frames, std::uint32_t rate, std::size_t end,
                                      std::optional<std::uint32_t> loop_end) {
  if (rate == 0 || seconds(end, rate) < kShortestSound) return skipped(SkipReason::TooShort);
  const std::size_t w = release_window_length(rate);
  // w is 0 only for rates below 10 Hz.
  if (w == 0) return skipped(SkipReason::TooShort);
  const std::vector<float> rms = rms_windows(frames, end, w);
  const std::size_t n = rms.size();
  if (n < kFewestWindows) return skipped(SkipReason::TooShort);
  const float peak_db = loudest_db(rms);
  if (holds_to_end(rms, peak_db)) return skipped(SkipReason::HardEnd);

  const std::size_t start = search_start(rate, end, loop_end);
  // s is the first window starting at or after start (a ceiling division), capped at the last
  // window; at least one window must follow it.
  const std::size_t s = std::min(n - 1, start / w + (start % w != 0 ? 1 : 0));
  if (s + 1 >= n) return skipped(SkipReason::TooShort);

  for (std::size_t i = s + 2; i < n; ++i) {
    const float before_db = level_db(std::fmax(rms[i - 2], rms[i - 1]));
    // The louder of the two previous windows is used, so one dip does not hide a drop. Example
    // with w = 2400: windows 5, 6 and 7 at -20, -22 and -31 dB drop 11 dB, which puts the release
    // at frame 12000.
    if (before_db - level_db(rms[i]) > kReleaseDropDb) return {std::nullopt, w * (i - 2), false};
  }

  const std::size_t back_off = scaled(kFallbackBackOff, rate);
  // The fallback never lies before window s, nor more than 0.3 s before the end point.
  const std::size_t fallback = std::max(s * w, end > back_off ? end - back_off : 0);
  const auto j = last_loud_window(rms, s, n, peak_db);
  if (!j) return {std::nullopt, fallback, true};
  // The last loud window lies within the final three windows: the sound holds into its tail.
  if (*j + kSustainedTailWindows >= n) return skipped(SkipReason::SustainedTail);
  return {std::nullopt, std::max(w * *j, fallback), false};
}

std::optional<std::uint8_t> midi_note_from_stem(std::string_view stem) {
  if (stem.size() < 3) return std::nullopt;
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  int value = 0;
  // "060" and "+60" both give 60; three digits above 255, such as "300", are refused.
  if (digit(stem[0]) && digit(stem[1]) && digit(stem[2])) {
    value = (stem[0] - '0') * 100 + (stem[1] - '0') * 10 + (stem[2] - '0');
  } else if (stem[0] == '+' && digit(stem[1]) && digit(stem[2])) {
    value = (stem[1] - '0') * 10 + (stem[2] - '0');
  } else {
    return std::nullopt;
  }
  if (value > 255) return std::nullopt;
  return static_cast<std::uint8_t>(value);
}

}  // namespace relprobe
