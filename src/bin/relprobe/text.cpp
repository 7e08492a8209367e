/*
 * Validates, repairs and decodes UTF-8 byte text and trims Unicode white space. sequence_length is
 * the shared step: is_valid_utf8 and lossy_utf8 walk the bytes by its result. decode_code_point
 * builds on it to give the code points that the trims test with is_unicode_space.
 */
#include "text.h"

namespace relprobe {
namespace {

bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Length of the valid UTF-8 sequence at `pos`, or of the maximal invalid prefix
// there (as a negative number), following the Unicode "maximal subpart" rule.
int sequence_length(std::string_view s, std::size_t pos) {
  const auto b0 = static_cast<unsigned char>(s[pos]);
  if (b0 < 0x80) return 1;
  int need = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  // A lone continuation byte, or a lead of C0, C1 or F5 to FF, never starts a sequence and falls
  // to the -1 branch.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 3;
    // For these leads the second-byte range is narrowed. This excludes overlong forms (E0, F0),
    // surrogates (ED) and values above U+10FFFF (F4).
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return -1;
  }
  for (int k = 1; k < need; ++k) {
    // A sequence cut off by the end of the text, or broken at byte k, returns -k, so the k bytes
    // already read form one invalid run. For E2 82 41 the result is -2: lossy_utf8 emits one
    // U+FFFD and resumes at 41.
    if (pos + k >= s.size()) return -k;
    const auto b = static_cast<unsigned char>(s[pos + k]);
    const bool fits = (k == 1) ? (b >= lo && b <= hi) : is_continuation(b);
    if (!fits) return -k;
  }
  return need;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    const int len = sequence_length(bytes, i);
    if (len < 0) return false;
    i += static_cast<std::size_t>(len);
  }
  return true;
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const int len = sequence_length(bytes, i);
    if (len > 0) {
      out.append(bytes.substr(i, static_cast<std::size_t>(len)));
      i += static_cast<std::size_t>(len);
    } else {
      out += "\xEF\xBF\xBD";
      i += static_cast<std::size_t>(-len);
    }
  }
  return out;
}

std::string path_text(const std::filesystem::path& path) { return lossy_utf8(path.native()); }

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

char32_t decode_code_point(std::string_view text, std::size_t pos, std::size_t& len) {
  const int n = sequence_length(text, pos);
  if (n <= 0) {
    // Invalid input advances by one byte only, unlike lossy_utf8, and gives U+FFFD. That code
    // point is not white space, so the trims stop at it.
    len = 1;
    return 0xFFFD;
  }
  len = static_cast<std::size_t>(n);
  const auto b0 = static_cast<unsigned char>(text[pos]);
  if (n == 1) return b0;
  // The mask keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for 2, 3 or 4 bytes. C3
  // A9 gives (0x03 << 6) | 0x29 = 0xE9.
  char32_t cp = b0 & (0xFF >> (n + 1));
  for (int k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[pos + k]) & 0x3F);
  return cp;
}

std::string_view trim_start_space(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t len = 0;
    if (!is_unicode_space(decode_code_point(text, pos, len))) break;
    pos += len;
  }
  return text.substr(pos);
}

std::string_view trim_end_space(std::string_view text) {
  // Walk forward, remembering where the last non-space code point ended.
  std::size_t end = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t len = 0;
    const char32_t c = decode_code_point(text, pos, len);
    pos += len;
    if (!is_unicode_space(c)) end = pos;
  }
  return text.substr(0, end);
}

// Only A to Z change, so the bytes of multi-byte UTF-8 sequences pass through and valid text stays
// valid.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

}  // namespace relprobe
