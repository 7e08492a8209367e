/*
 * Holds the mutable side of the expression table. It keeps the bend limit within usable values,
 * puts every channel record and the latest values back to rest, and hands out the single
 * process-wide instances. Every store is relaxed, so readers on other threads see each field
 * whole, but during reset they may see a mix of reset and older fields.
 */
#include "synth/expression_table.h"

#include <cmath>

namespace quiravo::synth {

void ExpressionTable::set_mpe_bend_limit(float semitones) {
  // NaN, infinities, zero and negatives all fall back to 24. For example -2 stores 24 while 48
  // stores 48.
  const bool usable = std::isfinite(semitones) && semitones > 0.0f;
  mpe_bend_limit.store(usable ? semitones : 24.0f, std::memory_order_relaxed);
}

void ExpressionTable::reset() {
  for (auto& slot : entries) {
    for (ChannelExpression& e : slot) {
      e.held_low.store(0, std::memory_order_relaxed);
      e.held_high.store(0, std::memory_order_relaxed);
      // These rest values match the field initialisers, so a reset record reads like a freshly
      // constructed one.
      e.bend.store(kBendCentre, std::memory_order_relaxed);
      e.bend_range_cents.store(0, std::memory_order_relaxed);
      e.rpn.store(kNullRpn, std::memory_order_relaxed);
      e.pressure.store(0, std::memory_order_relaxed);
      e.release_velocity.store(kNeutralReleaseVelocity, std::memory_order_relaxed);
      e.cc74.store(0, std::memory_order_relaxed);
      e.note_cc74.store(0, std::memory_order_relaxed);
      e.mod_wheel.store(0, std::memory_order_relaxed);
    }
  }
  // The latest values and the bend limit are reset too, so nothing from before the reset outlives
  // it.
  LatestExpression& latest = latest_expression();
  latest.bend.store(kBendCentre, std::memory_order_relaxed);
  latest.mod_wheel.store(0, std::memory_order_relaxed);
  latest.pressure.store(0, std::memory_order_relaxed);
  mpe_bend_limit.store(24.0f, std::memory_order_relaxed);
}

ExpressionTable& expression_table() {
  // A function-local static is built once on first use, with initialisation the language makes
  // thread-safe, and lives until exit.
  static ExpressionTable table;
  return table;
}

LatestExpression& latest_expression() {
  static LatestExpression latest;
  return latest;
}

}  // namespace quiravo::synth
