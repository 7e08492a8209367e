/*
 * Parses the ends of sample stems: a dynamic layer with an optional trailing letter, and a
 * round-robin number after the last "_rr" that needs a layer before it. It also parses bounded
 * decimal numbers. all_digits checks the form, and bounded_value stops as soon as the running
 * value passes its limit.
 */
#include "file_access/sample_suffix.h"

namespace quiravo::file_access {
namespace {

bool all_digits(std::string_view text) {
  for (const char c : text)
    if (c < '0' || c > '9') return false;
  return !text.empty();
}

// Value of a run of digits, or nullopt above `limit`.
std::optional<unsigned> bounded_value(std::string_view digits, unsigned limit) {
  unsigned value = 0;
  for (const char c : digits) {
    value = value * 10 + static_cast<unsigned>(c - '0');
    // Stopping at the first excess keeps the value below limit*10+10, so long runs cannot
    // overflow. For example, "00300" with limit 255 stops at 300, while leading zeros, as in
    // "0003", are fine.
    if (value > limit) return std::nullopt;
  }
  return value;
}

}  // namespace

std::optional<std::uint8_t> parse_dyn_layer_suffix(std::string_view stem) {
  const auto underscore = stem.rfind('_');
  if (underscore != std::string_view::npos && stem.size() - underscore == 2) {
    const char letter = stem.back();
    // Only a single letter is removed. "_dyn3_bb" keeps its two-letter tail and then fails the
    // digit test.
    if (letter >= 'a' && letter <= 'z') stem = stem.substr(0, underscore);
  }
  static constexpr std::string_view kSuffix = "_dyn";
  if (stem.size() < kSuffix.size() + 1) return std::nullopt;
  const char digit = stem.back();
  if (digit < '1' || digit > '4') return std::nullopt;
  // The four characters before the digit must be "_dyn", so "060_dyn3" passes and "060dyn3" fails.
  if (stem.substr(stem.size() - kSuffix.size() - 1, kSuffix.size()) != kSuffix) return std::nullopt;
  return static_cast<std::uint8_t>(digit - '1');
}

std::optional<std::pair<std::uint8_t, std::uint8_t>> parse_round_robin_suffix(std::string_view stem) {
  const auto at = stem.rfind("_rr");
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view number = stem.substr(at + 3);
  // "_rr+3" and "_rr3" both give 3. "_rr+" leaves empty text, which fails all_digits.
  if (!number.empty() && number.front() == '+') number.remove_prefix(1);
  if (!all_digits(number)) return std::nullopt;
  const auto value = bounded_value(number, 255);
  if (!value) return std::nullopt;
  const auto layer = parse_dyn_layer_suffix(stem.substr(0, at));
  if (!layer) return std::nullopt;
  return std::pair{*layer, static_cast<std::uint8_t>(*value)};
}

std::optional<std::uint16_t> parse_digits_u16(std::string_view text) {
  if (!all_digits(text)) return std::nullopt;
  const auto value = bounded_value(text, 65535);
  if (!value) return std::nullopt;
  return static_cast<std::uint16_t>(*value);
}

}  // namespace quiravo::file_access
