/*
 * Builds the test sample shapes declared in shapes.h by passing tone() a total length, a lead-in,
 * a cut frame and a per-frame amplitude. The frames come from the header's constants. Drops and
 * fades multiply the held level by decay(), an exponential counted in frames from where the change
 * starts.
 */
#include "shapes.h"

#include <cmath>

#include "fixtures.h"

namespace relprobe::test::shapes {
namespace {

// Callers pass n at or after from. At 48 kHz with tau 0.15, 7200 frames past from the factor is
// 1/e.
double decay(std::size_t n, std::size_t from, double tau_seconds) {
  return std::exp(-static_cast<double>(n - from) / (tau_seconds * kRate));
}

}  // namespace

std::vector<float> drop_and_decay() {
  return tone(kDropCut + kTrailing, kLead, kDropCut, [](std::size_t n) {
    // After the drop the level is a tenth of the held level, 20 dB lower, and then decays.
    return n < kDropAt ? kLevel : 0.1 * kLevel * decay(n, kDropAt, 0.15);
  });
}

std::vector<float> abrupt_stop() {
  return tone(kAbruptCut + kTrailing, kLead, kAbruptCut, [](std::size_t) { return kLevel; });
}

std::vector<float> held_to_end() {
  return tone(kHeldFrames, kLead, kHeldFrames, [](std::size_t) { return kLevel; });
}

std::vector<float> loud_tail() {
  return tone(kLoudCut + kTrailing, kLead, kLoudCut, [](std::size_t n) {
    return (n >= kQuietAt && n < kLoudAgainAt) ? 0.15 * kLevel : kLevel;
  });
}

std::vector<float> very_short() {
  // This shape has no lead-in, and only 2000 silent frames follow the cut.
  return tone(kShortCut + 2000, 0, kShortCut, [](std::size_t) { return kLevel; });
}

std::vector<float> slow_decay() {
  return tone(kSlowCut + kTrailing, kLead, kSlowCut, [](std::size_t n) { return kLevel * decay(n, kLead, 0.5); });
}

std::vector<float> hold_then_fade() {
  return tone(kFadeCut + kTrailing, kLead, kFadeCut, [](std::size_t n) {
    return n < kFadeAt ? kLevel : kLevel * decay(n, kFadeAt, kFadeTau);
  });
}

std::vector<float> short_drop() {
  return tone(kShortDropCut + kTrailing, 0, kShortDropCut, [](std::size_t n) {
    return n < kShortDropAt ? kLevel : 0.1 * kLevel * decay(n, kShortDropAt, 0.15);
  });
}

}  // namespace relprobe::test::shapes
