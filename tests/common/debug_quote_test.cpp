// The quoted display form of texts and paths used in messages about files.
#include "common/debug_quote.h"

#include <gtest/gtest.h>

namespace quiravo {
namespace {

TEST(DebugQuote, EscapesQuotesBackslashesControlsAndInvalidBytes) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain/path.wav", R"("plain/path.wav")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"a\\b", R"("a\\b")"},
      {"tab\tnl\ncr\r", R"("tab\tnl\ncr\r")"},
      {std::string("nul\0x", 5), R"("nul\0x")"},
      {"bell\x07", R"("bell\u{7}")"},
      {"del\x7f", R"("del\u{7f}")"},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
      {"bad\xff\xc3", R"("bad\xff\xc3")"},
      {"cut\xe2\x82!", R"("cut\xe2\x82!")"},                  // a cut-short character: each byte shown
      {"rep\xef\xbf\xbd", "\"rep\xef\xbf\xbd\""},  // a real U+FFFD stays as it is
      {"it's", R"("it's")"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(debug_quote(in), want) << in;
  EXPECT_EQ(debug_quote(std::filesystem::path("/x/y z")), R"("/x/y z")");
}

}  // namespace
}  // namespace quiravo
