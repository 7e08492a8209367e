/*
 * Picks the largest unit the count reaches, then prints the whole units and the remainder as that
 * unit's decimal places.
 */
#include "common/duration_text.h"

#include <fmt/format.h>

#include <cstdint>

namespace quiravo {
namespace {

// whole.fraction with the fraction written in `digits` places, trailing zeros dropped.
std::string with_fraction(std::uint64_t whole, std::uint64_t fraction, int digits, const char* unit) {
  std::string text = fmt::format("{}", whole);
  if (fraction != 0) {
    // Zero-padded to the unit's width: 12,034,000 ns gives 12 and 034000, trimmed to 034, so
    // "12.034ms".
    std::string decimals = fmt::format("{:0{}}", fraction, digits);
    while (!decimals.empty() && decimals.back() == '0') decimals.pop_back();
    text += '.';
    text += decimals;
  }
  return text + unit;
}

}  // namespace

std::string duration_text(std::chrono::nanoseconds duration) {
  // A negative duration prints as "0ns".
  const std::uint64_t ns = duration.count() < 0 ? 0 : static_cast<std::uint64_t>(duration.count());
  if (ns >= 1'000'000'000) return with_fraction(ns / 1'000'000'000, ns % 1'000'000'000, 9, "s");
  if (ns >= 1'000'000) return with_fraction(ns / 1'000'000, ns % 1'000'000, 6, "ms");
  if (ns >= 1'000) return with_fraction(ns / 1'000, ns % 1'000, 3, "µs");
  return with_fraction(ns, 0, 0, "ns");
}

}  // namespace quiravo
