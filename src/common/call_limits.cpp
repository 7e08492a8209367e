/*
 * Builds the error texts for calls: one for a call over kMaxCallBytes, and one for an unknown
 * command whose name is shortened.
 */
#include "common/call_limits.h"

#include <fmt/format.h>

#include "common/unicode.h"

namespace quiravo::call_limits {

std::string too_large_text(std::uint64_t bytes) {
  return fmt::format("call of {} bytes is larger than the {} bytes a call may take", bytes, kMaxCallBytes);
}

std::string shown_name(std::string_view name) {
  std::size_t at = 0;
  // The name is counted in characters, so the cut never splits one. A name of exactly
  // kShownNameChars characters stays whole, with no ellipsis.
  for (std::size_t chars = 0; at < name.size(); ++chars) {
    if (chars == kShownNameChars) return std::string(name.substr(0, at)) + "\u2026";
    unicode::next_char(name, at);
  }
  return std::string(name);
}

std::string not_found_text(std::string_view name) { return "Command " + shown_name(name) + " not found"; }

}  // namespace quiravo::call_limits
