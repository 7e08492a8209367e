/*
 * Decodes UTF-8 by hand under Unicode's well-formedness rules and builds lower-casing, trimming,
 * validation, lossy repair and character walking on that one decoder. decode reads forward from a
 * byte index, and decode_before reads the character that ends at an index, so trimming and the
 * final-sigma look-back can walk in either direction. Ill-formed input never stalls a walk: decode
 * reports the length of the maximal ill-formed part, which to_lower copies through,
 * from_utf8_lossy replaces and next_char returns as one character. Apart from a few characters
 * handled explicitly, case mapping uses GLib's per-character tables.
 */
#include "common/unicode.h"

#include <glib.h>

#include <optional>

namespace quiravo::unicode {

namespace {

// Result of one decode step. A well-formed character fills c and length. An ill-formed one leaves
// length 0 and puts in bad how many bytes to step over, so callers always advance by at least one
// byte.
struct Decoded {
  char32_t c;
  std::size_t length;  // bytes used; 0 when the bytes at the position are ill-formed
  std::size_t bad = 1;  // length of the maximal ill-formed part, when length == 0
};

// One character at `i`, with the well-formedness rules of Unicode (no overlong
// forms, no surrogates, nothing above U+10FFFF).
Decoded decode(std::string_view s, std::size_t i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char b0 = byte(i);
  if (b0 < 0x80) return {b0, 1};
  std::size_t need;
  char32_t c;
  // lo and hi bound only the first continuation byte. The lead bytes E0, ED, F0 and F4 narrow that
  // range to reject overlong forms, surrogates and values above U+10FFFF, and C0, C1 and F5..FF
  // never pass the lead checks.
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    c = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    c = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    c = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return {0, 0, 1};
  }
  // Each continuation adds six bits: for C3 A9, c starts at 0x03 and becomes (0x03 << 6) | 0x29 =
  // 0xE9.
  for (std::size_t k = 1; k <= need; ++k) {
    // A sequence cut off by the end of the string, or broken by an out-of-range byte, is
    // ill-formed over the lead plus the k - 1 good continuations, so F0 9F at the end gives bad =
    // 2.
    if (i + k >= s.size()) return {0, 0, k};
    unsigned char b = byte(i + k);
    if (b < lo || b > hi) return {0, 0, k};
    lo = 0x80;
    hi = 0xBF;
    c = (c << 6) | (b & 0x3F);
  }
  return {c, need + 1};
}

// The character that ends just before `end`, if the bytes there are well formed.
std::optional<std::pair<char32_t, std::size_t>> decode_before(std::string_view s, std::size_t end) {
  std::size_t start = end;
  for (int n = 0; n < 4 && start > 0; ++n) {
    --start;
    if ((static_cast<unsigned char>(s[start]) & 0xC0) != 0x80) break;
  }
  if (start == end) return std::nullopt;
  Decoded d = decode(s, start);
  // The candidate must decode and end exactly at end. Stray continuation bytes, or a lead whose
  // sequence is shorter or longer than the gap, give nullopt, which every caller treats as the end
  // of its walk.
  if (d.length == 0 || start + d.length != end) return std::nullopt;
  return std::make_pair(d.c, d.length);
}

void append_utf8(std::string& out, char32_t c) {
  char buf[8];
  gint n = g_unichar_to_utf8(static_cast<gunichar>(c), buf);
  out.append(buf, static_cast<std::size_t>(n));
}

bool is_cased(char32_t c) {
  switch (g_unichar_type(static_cast<gunichar>(c))) {
    case G_UNICODE_LOWERCASE_LETTER:
    case G_UNICODE_UPPERCASE_LETTER:
    case G_UNICODE_TITLECASE_LETTER:
      return true;
    default:
      break;
  }
  // Other_Lowercase / Other_Uppercase characters that are not case-ignorable:
  // ª º, Roman numerals, circled and squared Latin letters.
  return c == 0xAA || c == 0xBA || (c >= 0x2160 && c <= 0x217F) || (c >= 0x24B6 && c <= 0x24E9) ||
         (c >= 0x1F130 && c <= 0x1F149) || (c >= 0x1F150 && c <= 0x1F169) || (c >= 0x1F170 && c <= 0x1F189);
}

bool is_case_ignorable(char32_t c) {
  switch (g_unichar_type(static_cast<gunichar>(c))) {
    case G_UNICODE_NON_SPACING_MARK:
    case G_UNICODE_ENCLOSING_MARK:
    case G_UNICODE_FORMAT:
    case G_UNICODE_MODIFIER_LETTER:
    case G_UNICODE_MODIFIER_SYMBOL:
      return true;
    default:
      break;
  }
  // Word_Break MidLetter, MidNumLet and Single_Quote.
  switch (c) {
    case 0x27: case 0x2E: case 0x3A: case 0xB7: case 0x387: case 0x55F: case 0x5F4:
    case 0x2018: case 0x2019: case 0x2024: case 0x2027: case 0xFE13: case 0xFE52: case 0xFE55:
    case 0xFF07: case 0xFF0E: case 0xFF1A:
      return true;
    default:
      return false;
  }
}

// Whether, skipping case-ignorable characters, the first character met is cased.
bool cased_before(std::string_view s, std::size_t end) {
  // Walks backward one whole character at a time; ill-formed bytes or the start of the string end
  // the search with false.
  while (end > 0) {
    auto prev = decode_before(s, end);
    if (!prev) return false;
    if (!is_case_ignorable(prev->first)) return is_cased(prev->first);
    end -= prev->second;
  }
  return false;
}

bool cased_after(std::string_view s, std::size_t i) {
  while (i < s.size()) {
    Decoded d = decode(s, i);
    if (d.length == 0) return false;
    if (!is_case_ignorable(d.c)) return is_cased(d.c);
    i += d.length;
  }
  return false;
}

}  // namespace

std::string to_lower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    Decoded d = decode(s, i);
    if (d.length == 0) {  // not UTF-8: keep the bytes
      out.append(s.substr(i, d.bad));
      i += d.bad;
      continue;
    }
    char32_t c = d.c;
    if (c < 0x80) {
      out += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    } else if (c == 0x130) {  // the one unconditional two-character lower case
      out += "i\xCC\x87";
    } else if (c == 0x3A3) {
      // The final form is used only when a cased letter precedes the sigma and none follows, so a
      // sigma ending a capitalised word takes it, while a sigma standing alone or inside a word
      // does not.
      bool final_sigma = cased_before(s, i) && !cased_after(s, i + d.length);
      out += final_sigma ? "\xCF\x82" : "\xCF\x83";
    } else if ((c >= 0x2160 && c <= 0x216F) || (c >= 0x24B6 && c <= 0x24CF)) {
      // Roman numerals and circled capitals have lower-case forms although they
      // are not letters, and GLib maps letters only.
      append_utf8(out, c + (c < 0x24B6 ? 0x10 : 0x1A));
    } else {
      append_utf8(out, static_cast<char32_t>(g_unichar_tolower(static_cast<gunichar>(c))));
    }
    i += d.length;
  }
  return out;
}

bool is_white_space(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
    case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::string_view trim_start(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    Decoded d = decode(s, i);
    // Stops at the first ill-formed byte as well as at the first non-space, so invalid bytes at
    // the front are never trimmed.
    if (d.length == 0 || !is_white_space(d.c)) break;
    i += d.length;
  }
  return s.substr(i);
}

std::string_view trim_end(std::string_view s) {
  std::size_t end = s.size();
  while (end > 0) {
    auto prev = decode_before(s, end);
    if (!prev || !is_white_space(prev->first)) break;
    end -= prev->second;
  }
  return s.substr(0, end);
}

std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

namespace {
char lower_ascii_char(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
}  // namespace

bool equals_ignore_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower_ascii_char(a[i]) != lower_ascii_char(b[i])) return false;
  }
  return true;
}

bool starts_with_ignore_ascii_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && equals_ignore_ascii_case(text.substr(0, prefix.size()), prefix);
}

bool ends_with_ignore_ascii_case(std::string_view text, std::string_view suffix) {
  // The size check comes first, so text.size() - suffix.size() cannot wrap around.
  return text.size() >= suffix.size() && equals_ignore_ascii_case(text.substr(text.size() - suffix.size()), suffix);
}

bool is_valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    Decoded d = decode(s, i);
    if (d.length == 0) return false;
    i += d.length;
  }
  return true;
}

std::string from_utf8_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    Decoded d = decode(s, i);
    // Each maximal ill-formed part becomes one replacement character. E0 80 gives two: 80 is below
    // E0's range (bad = 1), and then 80 alone is not a lead byte.
    if (d.length == 0) {
      out += "\xEF\xBF\xBD";
      i += d.bad;
    } else {
      out.append(s.substr(i, d.length));
      i += d.length;
    }
  }
  return out;
}

Utf8Char next_char(std::string_view text, std::size_t& i) {
  const Decoded d = decode(text, i);
  // An ill-formed part is consumed whole, so i always moves forward and the returned bytes can be
  // copied back unchanged.
  const std::size_t length = d.length != 0 ? d.length : d.bad;
  const Utf8Char out{d.length != 0 ? d.c : U'\uFFFD', text.substr(i, length)};
  i += length;
  return out;
}

}  // namespace quiravo::unicode
