#include "synth/expression_table.h"

#include <cmath>

namespace quiravo::synth {

void ExpressionTable::set_mpe_bend_limit(float semitones) {
  const bool usable = std::isfinite(semitones) && semitones > 0.0f;
  mpe_bend_limit.store(usable ? semitones : 24.0f, std::memory_order_relaxed);
}

void ExpressionTable::reset() {
  for (auto& slot : entries) {
    for (ExpressionEntry& e : slot) {
      e.held[0].store(0, std::memory_order_relaxed);
      e.held[1].store(0, std::memory_order_relaxed);
      e.bend.store(kBendCentre, std::memory_order_relaxed);
      e.bend_range.store(0, std::memory_order_relaxed);
      e.rpn.store(0x3FFF, std::memory_order_relaxed);
      e.pressure.store(0, std::memory_order_relaxed);
      e.lift.store(0, std::memory_order_relaxed);
      e.timbre.store(0, std::memory_order_relaxed);
      e.timbre_at_note_start.store(0, std::memory_order_relaxed);
      e.wheel.store(0, std::memory_order_relaxed);
    }
  }
  global_bend.store(kBendCentre, std::memory_order_relaxed);
  global_wheel.store(0, std::memory_order_relaxed);
  global_pressure.store(0, std::memory_order_relaxed);
  mpe_bend_limit.store(24.0f, std::memory_order_relaxed);
}

ExpressionTable& expression_table() {
  static ExpressionTable table;
  return table;
}

}  // namespace quiravo::synth
