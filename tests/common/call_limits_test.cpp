// What error texts repeat of a command name, and the text of a call too large
// to read.
#include "common/call_limits.h"

#include <gtest/gtest.h>

#include <string>

namespace quiravo::call_limits {
namespace {

TEST(CallLimits, NamesAreShownUpToAHundredCharacters) {
  const std::string hundred(100, 'n');
  const std::string guitar = "\xF0\x9F\x8E\xB8";  // four bytes, one character
  std::string guitars;
  for (int i = 0; i < 100; ++i) guitars += guitar;
  const struct {
    std::string name;
    std::string shown;
  } cases[] = {
      {"", ""},
      {"set_tone ", "set_tone "},
      {hundred, hundred},
      {hundred + "x", hundred + "\u2026"},
      {std::string(100 << 20, 'n'), hundred + "\u2026"},
      {guitars, guitars},
      {guitars + guitar, guitars + "\u2026"},
      {"a" + guitars, "a" + guitars.substr(0, 99 * 4) + "\u2026"},  // never split inside a character
      {std::string(99, 'n') + "\xFF\xFE", std::string(99, 'n') + "\xFF\u2026"},  // a stray byte is one
  };
  for (const auto& c : cases) EXPECT_EQ(shown_name(c.name), c.shown) << c.name.substr(0, 120);
  EXPECT_EQ(not_found_text("nope"), "Command nope not found");
  EXPECT_EQ(not_found_text(hundred + "more"), "Command " + hundred + "\u2026 not found");
}

TEST(CallLimits, TooLargeTextNamesBothSizes) {
  EXPECT_EQ(too_large_text(5000000), "call of 5000000 bytes is larger than the 4194304 bytes a call may take");
}

}  // namespace
}  // namespace quiravo::call_limits
