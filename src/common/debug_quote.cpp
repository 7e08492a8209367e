#include "common/debug_quote.h"

#include <fmt/format.h>

#include <cstdint>

#include "common/unicode.h"

namespace quiravo {

std::string debug_quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  for (std::size_t i = 0; i < s.size();) {
    const unicode::Utf8Char ch = unicode::next_char(s, i);
    // An ill-formed part reads as U+FFFD but holds other bytes: each is shown.
    if (ch.code_point == U'\uFFFD' && ch.bytes != "\xEF\xBF\xBD") {
      for (const char b : ch.bytes) out += fmt::format("\\x{:02x}", static_cast<unsigned char>(b));
      continue;
    }
    switch (ch.code_point) {
      case U'\0': out += "\\0"; break;
      case U'\t': out += "\\t"; break;
      case U'\r': out += "\\r"; break;
      case U'\n': out += "\\n"; break;
      case U'\\': out += "\\\\"; break;
      case U'"': out += "\\\""; break;
      default:
        if (ch.code_point < 0x20 || (ch.code_point >= 0x7F && ch.code_point < 0xA0)) {
          out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(ch.code_point));
        } else {
          out += ch.bytes;
        }
    }
  }
  out.push_back('"');
  return out;
}

std::string debug_quote(const std::filesystem::path& path) { return debug_quote(std::string_view(path.native())); }

}  // namespace quiravo
