// Unicode text helpers on UTF-8 strings.
//  - to_lower: full lower-casing (one character may become two: "İ" becomes
//    "i̇"), with the final-sigma rule: a capital sigma becomes "ς" when a cased
//    letter comes before it and none follows (case-ignorable characters such as
//    apostrophes and combining marks are skipped when looking), otherwise "σ".
//    "ẞ" becomes "ß". No locale is consulted: the result is the same everywhere.
//  - trim: removes characters with the White_Space property at both ends (tab to
//    carriage return, space, U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028,
//    U+2029, U+202F, U+205F, U+3000). U+200B and U+FEFF are not white space.
//  - from_utf8_lossy: replaces each ill-formed sequence with U+FFFD.
// Bytes that are not valid UTF-8 pass through to_lower unchanged and are never
// trimmed. Pure functions; any thread but the audio thread (they allocate).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quiravo::unicode {

std::string to_lower(std::string_view text);

bool is_white_space(char32_t c);
std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);

// Lower-cases A-Z only.
std::string ascii_lower(std::string_view text);
// Comparisons that ignore the case of A-Z only.
bool equals_ignore_ascii_case(std::string_view a, std::string_view b);
bool starts_with_ignore_ascii_case(std::string_view text, std::string_view prefix);
bool ends_with_ignore_ascii_case(std::string_view text, std::string_view suffix);

bool is_valid_utf8(std::string_view bytes);
// Ill-formed sequences become U+FFFD, one for each maximal ill-formed part.
std::string from_utf8_lossy(std::string_view bytes);

// The character at `i` (i < text.size()) and its bytes; advances `i` past it. A
// maximal ill-formed part counts as one U+FFFD whose bytes are that part, so
// text from from_utf8_lossy can be walked and copied character by character.
struct Utf8Char {
  char32_t code_point;
  std::string_view bytes;
};
Utf8Char next_char(std::string_view text, std::size_t& i);

}  // namespace quiravo::unicode
