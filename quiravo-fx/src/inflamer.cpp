/*
 * Bends each sample along a fixed odd polynomial, crossfades it with the clean sample by an amount
 * taken from drive, then runs the DC blocker and limits the block to ±1.
 */
#include "quiravo-fx/src/inflamer.h"

#include <algorithm>
#include <cmath>

namespace quiravo::fx::inflamer {

double inflamer_amount(float drive) noexcept {
  // Drive 0.5 gives 0 (clean), 0.75 gives 0.5 and 1 gives 1.
  return std::clamp(2.0 * (static_cast<double>(drive) - 0.5), 0.0, 1.0);
}

double inflamer_curve(double x, double e) noexcept {
  const double y = std::clamp(x, -1.0, 1.0);
  const double a = std::fabs(y);
  double s = 1.0;
  if (a < 1.0) {
    const double a2 = a * a, a3 = a2 * a, a4 = a3 * a;
    // At a = 1 the last term is (1 − 2 + 1)/16 = 0, so s meets the flat value 1 of the branch
    // above; a = 0.5 gives 0.75 − 0.0625 − 0.00390625 = 0.68359375.
    s = 1.5 * a - 0.5 * a3 - (a4 - 2.0 * a3 + a2) / 16.0;
  }
  // The curve is computed on |y| only; this gives it back the input's sign.
  s = std::copysign(s, y);
  return y * (1.0 - e) + s * e;
}

void inflamer_set_sample_rate(Inflamer& inf, float sr) noexcept { dc_blocker::dc_blocker_set_sample_rate(inf.dc, sr); }

void inflamer_process(Inflamer& inf, std::span<float> samples) noexcept {
  const double e = inflamer_amount(inf.drive);
  for (float& x : samples) x = static_cast<float>(inflamer_curve(x, e));
  dc_blocker::dc_blocker_process(inf.dc, samples);
  // The limit comes after the blocker, so the blocker's output is bounded too.
  for (float& x : samples) x = std::clamp(x, -1.0f, 1.0f);
}

bool inflamer_set_param(Inflamer& inf, std::string_view word, float value) noexcept {
  if (word != "drive") return false;
  if (!std::isnan(value)) inf.drive = std::clamp(value, 0.5f, 1.0f);
  return true;
}

}  // namespace quiravo::fx::inflamer
