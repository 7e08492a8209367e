// Unicode lower-casing (full mappings, final sigma, no locale) and White_Space
// trimming, plus UTF-8 validation and lossy decoding.
#include "common/unicode.h"

#include <gtest/gtest.h>

#include <clocale>
#include <vector>

namespace quiravo::unicode {
namespace {

TEST(Unicode, LowerCasing) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"Piano_DYN1", "piano_dyn1"},
      {"İstanbul", "i\xCC\x87stanbul"},  // dotted capital I: i + combining dot above
      {"I", "i"},                         // never the Turkish dotless ı
      {"ẞ", "ß"},
      {"STRASSE", "strasse"},
      {"ÀÉÎÕÜ Ÿ", "àéîõü ÿ"},
      {"ΟΔΥΣΣΕΥΣ", "οδυσσευς"},  // final sigma at the end of the word only
      {"ΣΑΣ ΑΣ.", "σας ας."},    // a sigma starting a word is not final
      {"Σ", "σ"},                // nothing cased before it
      {"ΑΣ'Α", "ασ'α"},          // the apostrophe is skipped: a letter follows
      {"ΑΣ\xCC\x81", "ας\xCC\x81"},  // a combining mark after it is skipped too
      {"ǅ", "ǆ"},                // title-case digraph
      {"ДМИТРИЙ", "дмитрий"},
      {"ＡＢＣ", "ａｂｃ"},
      {"Ⅻ Ⓩ", "ⅻ ⓩ"},
      {"𐐀", "𐐨"},  // outside the basic plane
      {"日本語 ß ı", "日本語 ß ı"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(to_lower(c.in), c.out) << c.in;
}

TEST(Unicode, LowerCasingIgnoresTheLocale) {
  const char* old = std::setlocale(LC_ALL, nullptr);
  std::string saved = old ? old : "C";
  if (std::setlocale(LC_ALL, "tr_TR.UTF-8") == nullptr) std::setlocale(LC_ALL, "C.UTF-8");
  EXPECT_EQ(to_lower("I İ"), "i i\xCC\x87");
  std::setlocale(LC_ALL, saved.c_str());
}

TEST(Unicode, LowerCasingKeepsInvalidBytes) {
  EXPECT_EQ(to_lower(std::string_view("A\xFF" "B\xC3", 4)), std::string_view("a\xFF" "b\xC3", 4));
  EXPECT_EQ(to_lower("\xED\xA0\x80X"), "\xED\xA0\x80x");  // an encoded surrogate is not a character
}

TEST(Unicode, WhiteSpaceTrimming) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"  name \t\r\n", "name"},
      {"\xE3\x80\x80" "全角\xE3\x80\x80", "全角"},            // U+3000 ideographic space
      {"\xC2\x85" "x\xC2\x85", "x"},                         // U+0085 next line
      {"\xC2\xA0\xE2\x80\xAF" "a b\xE2\x80\x89", "a b"},     // no-break, narrow no-break, thin
      {"\x0B\x0C" "v\xE2\x80\xA8\xE2\x80\xA9", "v"},         // vertical tab, form feed, line/paragraph separators
      {"\xE2\x80\x8B" "z\xEF\xBB\xBF", "\xE2\x80\x8B" "z\xEF\xBB\xBF"},  // zero width space and BOM stay
      {"\xE1\x9A\x80" "ogham", "ogham"},
      {"   ", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(trim(c.in), c.out) << c.in;
  EXPECT_EQ(trim_start("  a  "), "a  ");
  EXPECT_EQ(trim_end("  a  "), "  a");
  // A stray continuation byte at an end is not white space and stops trimming.
  EXPECT_EQ(trim(std::string_view("\x85 a \xA0", 5)), std::string_view("\x85 a \xA0", 5));
  EXPECT_TRUE(is_white_space(0x2000));
  EXPECT_TRUE(is_white_space(0x200A));
  EXPECT_FALSE(is_white_space(0x200B));
  EXPECT_FALSE(is_white_space(0x180E));
}

TEST(Unicode, Utf8ValidationAndLossyDecoding) {
  EXPECT_TRUE(is_valid_utf8("plain é 🎸"));
  EXPECT_FALSE(is_valid_utf8("\xC0\xAF"));          // overlong
  EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));      // surrogate
  EXPECT_FALSE(is_valid_utf8("\xF4\x90\x80\x80"));  // above U+10FFFF
  EXPECT_FALSE(is_valid_utf8("\xE2\x82"));          // cut short
  // One replacement for each maximal ill-formed part.
  EXPECT_EQ(from_utf8_lossy("a\xE2\x82" "b"), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(from_utf8_lossy("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(from_utf8_lossy("\xF0\x9F\x8E"), "\xEF\xBF\xBD");
  EXPECT_EQ(from_utf8_lossy("ok é"), "ok é");
  EXPECT_EQ(ascii_lower("ÉA-Z_mp3.MP3"), "Éa-z_mp3.mp3");
}

TEST(Unicode, AsciiCaseInsensitiveComparisons) {
  struct Case {
    std::string_view text;
    std::string_view other;
    bool equal;
    bool starts;
    bool ends;
  } cases[] = {
      {"NCW", "ncw", true, true, true},
      {"Quiravo", "quiRAVO", true, true, true},
      {"", "", true, true, true},
      {"x.Mp3", "mp3", false, false, true},
      {"LICENSE: CC", "license", false, true, false},
      {"mp", "mp3", false, false, false},
      {"\xC3\x89", "\xC3\xA9", false, false, false},  // only A-Z fold: É is not é
      {"\xC3\x89T\xC3\xA9", "t\xC3\xA9", false, false, true},
      {"a@", "A`", false, false, false},  // '@' and '`' sit next to 'A' and 'a' but are no letters
  };
  for (const Case& c : cases) {
    EXPECT_EQ(equals_ignore_ascii_case(c.text, c.other), c.equal) << c.text << " / " << c.other;
    EXPECT_EQ(starts_with_ignore_ascii_case(c.text, c.other), c.starts) << c.text << " / " << c.other;
    EXPECT_EQ(ends_with_ignore_ascii_case(c.text, c.other), c.ends) << c.text << " / " << c.other;
  }
}

TEST(Unicode, WalksCharactersWithTheirBytes) {
  struct Step {
    char32_t code_point;
    std::string_view bytes;
  };
  struct Case {
    std::string_view text;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"a\t", {{U'a', "a"}, {U'\t', "\t"}}},
      {"é€🎸", {{U'é', "é"}, {U'€', "€"}, {U'🎸', "🎸"}}},
      {"\u0085x", {{U'\u0085', "\u0085"}, {U'x', "x"}}},
      {"a\xE2\x82" "b", {{U'a', "a"}, {U'\uFFFD', "\xE2\x82"}, {U'b', "b"}}},  // one part, one U+FFFD
      {"\xC0\xAF", {{U'\uFFFD', "\xC0"}, {U'\uFFFD', "\xAF"}}},
  };
  for (const Case& c : cases) {
    std::size_t i = 0;
    for (const Step& step : c.steps) {
      ASSERT_LT(i, c.text.size()) << c.text;
      const Utf8Char got = next_char(c.text, i);
      EXPECT_EQ(got.code_point, step.code_point) << c.text;
      EXPECT_EQ(got.bytes, step.bytes) << c.text;
    }
    EXPECT_EQ(i, c.text.size()) << c.text;
  }
}

}  // namespace
}  // namespace quiravo::unicode
