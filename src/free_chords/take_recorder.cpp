/*
 * Converts a steady-clock span into fractional milliseconds for take times, counting a backwards
 * reading as no time.
 */
#include "free_chords/take_recorder.h"

namespace quiravo::free_chords {

double elapsed_ms(std::chrono::steady_clock::time_point start, std::chrono::steady_clock::time_point now) {
  if (now < start) return 0.0;
  return std::chrono::duration<double, std::milli>(now - start).count();
}

}  // namespace quiravo::free_chords
