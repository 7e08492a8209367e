/*
 * Writes JSON string literals by decoding the input one UTF-8 character at a time and escaping
 * quotes, backslashes, control characters, DEL, U+2028, U+2029 and U+FFFD, and writes floats in
 * fmt's shortest form.
 */
#include "ipc/json_text.h"

#include "common/unicode.h"

#include <fmt/format.h>

#include <cmath>

namespace quiravo::ipc {

std::string json_string(std::string_view text) {
  std::string out;
  // Two bytes for the quotes; escapes make the string grow past this.
  out.reserve(text.size() + 2);
  out += '"';
  for (std::size_t i = 0; i < text.size();) {
    // Each ill-formed part arrives as U+FFFD; every U+FFFD is written escaped.
    const unicode::Utf8Char ch = unicode::next_char(text, i);
    switch (ch.code_point) {
      case U'"': out += "\\\""; break;
      case U'\\': out += "\\\\"; break;
      case U'\n': out += "\\n"; break;
      case U'\r': out += "\\r"; break;
      case U'\t': out += "\\t"; break;
      case U'\b': out += "\\b"; break;
      case U'\f': out += "\\f"; break;
      case U'\u2028': out += "\\u2028"; break;
      case U'\u2029': out += "\\u2029"; break;
      case U'\uFFFD': out += "\\ufffd"; break;
      default:
        if (ch.code_point < 0x20 || ch.code_point == 0x7F) out += fmt::format("\\u{:04x}", static_cast<unsigned>(ch.code_point));
        else out += ch.bytes;
    }
  }
  out += '"';
  return out;
}

std::string to_json_text(float value) {
  if (!std::isfinite(value)) return "null";
  return fmt::format("{}", value);
}

std::string to_json_text(double value) {
  if (!std::isfinite(value)) return "null";
  return fmt::format("{}", value);
}

}  // namespace quiravo::ipc
