// Durations as log lines print them: the largest unit that fits ("s", "ms",
// "µs", "ns") with every significant decimal and no trailing zeros, e.g.
// "1.5s", "12.034ms", "850µs", "0ns". Pure.
#pragma once

#include <chrono>
#include <string>

namespace quiravo {

std::string duration_text(std::chrono::nanoseconds duration);

}  // namespace quiravo
