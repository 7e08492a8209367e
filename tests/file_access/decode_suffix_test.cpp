// The stem suffix rules decoding reads: dynamic layer, round robin, numbered folders.
#include "file_access/sample_suffix.h"

#include <gtest/gtest.h>

namespace quiravo::file_access {
namespace {

// Each row pairs a stem with the zero-based layer it should give, so "_dyn1" to "_dyn4" map to 0
// to 3. After the digit, one more underscore and a single lowercase letter is allowed. Anything
// else fails: a longer tail, an uppercase letter or "DYN", a digit outside 1 to 4, an empty part,
// or no underscore before "dyn".
TEST(ParseDynLayerSuffix, Table) {
  const std::pair<const char*, std::optional<std::uint8_t>> cases[] = {
      {"060_dyn1", 0},      {"060_dyn2", 1},    {"060_dyn3", 2},     {"060_dyn4", 3},
      {"060_dyn3_b", 2},    {"_dyn1", 0},       {"060_dyn5", {}},    {"060_dyn3x", {}},
      {"060_dyn0", {}},     {"060_DYN1", {}},   {"060_dyn3_B", {}},  {"060_dyn3_bc", {}},
      {"060_dyn3_a_b", {}}, {"_a", {}},         {"060", {}},         {"", {}},
      {"dyn1", {}},         {"060_dyn1_", {}},  {"060_dyn2_1", {}},
  };
  // Streaming the stem into the expectation names the failing row, since one test runs every row.
  for (const auto& [stem, layer] : cases) EXPECT_EQ(parse_dyn_layer_suffix(stem), layer) << stem;
}

TEST(ParseRoundRobinSuffix, Table) {
  using RR = std::optional<std::pair<std::uint8_t, std::uint8_t>>;
  // The pair is the zero-based layer and the count as written. Counts above 255 are refused, and
  // so are signs other than a leading plus and trailing letters. The text before the final "_rr"
  // must itself parse as a dynamic layer suffix, with or without a letter.
  const std::pair<const char*, RR> cases[] = {
      {"060_dyn2_rr3", RR{{1, 3}}},
      {"060_dyn2_a_rr3", RR{{1, 3}}},
      {"060_dyn4_rr255", RR{{3, 255}}},
      {"060_dyn1_rr+7", RR{{0, 7}}},
      {"060_dyn1_rr0042", RR{{0, 42}}},   // one or more digits, not only up to three
      {"060_dyn1_rr_rr2", {}},            // the last "_rr" counts; before it "060_dyn1_rr" has no layer
      {"060_dyn1_rrx_rr2", {}},
      {"060_dyn1_rr256", {}},
      {"060_dyn1_rr-1", {}},
      {"060_dyn1_rr+", {}},
      {"060_dyn2_rr", {}},
      {"060_rr3", {}},
      {"060_dyn2_rr3a", {}},
      {"060_dyn2", {}},
  };
  for (const auto& [stem, rr] : cases) EXPECT_EQ(parse_round_robin_suffix(stem), rr) << stem;
}

TEST(ParseDigitsU16, Table) {
  // Only plain decimal digits are accepted, with leading zeros allowed and 65535 as the largest
  // value. A long run of digits fails instead of wrapping, and signs, spaces and empty text fail
  // too.
  const std::pair<const char*, std::optional<std::uint16_t>> cases[] = {
      {"0", 0}, {"2", 2}, {"0002", 2}, {"65535", 65535}, {"65536", {}}, {"99999999999", {}},
      {"", {}}, {"+2", {}}, {"-2", {}}, {"2a", {}}, {" 2", {}},
  };
  for (const auto& [text, value] : cases) EXPECT_EQ(parse_digits_u16(text), value) << text;
}

}  // namespace
}  // namespace quiravo::file_access
