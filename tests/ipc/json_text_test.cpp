// Result serialisation: shortest float forms, non-finite as null, strings that
// stay valid JSON (and valid script text) whatever bytes they hold.
#include "ipc/json_text.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

namespace quiravo::ipc {
namespace {

// Integers print exactly at every width, including the largest uint64. Floats print in the
// shortest form that reads back at their own width, so 3.0f prints as "3" with no decimal point.
TEST(JsonText, ScalarsAndShortestFloats) {
  EXPECT_EQ(to_json_text(true), "true");
  EXPECT_EQ(to_json_text(std::uint8_t{200}), "200");
  EXPECT_EQ(to_json_text(std::int8_t{-5}), "-5");
  EXPECT_EQ(to_json_text(std::uint64_t{18446744073709551615u}), "18446744073709551615");
  EXPECT_EQ(to_json_text(0.1f), "0.1");  // not 0.10000000149011612
  EXPECT_EQ(to_json_text(0.1), "0.1");
  EXPECT_EQ(to_json_text(3.0f), "3");
  EXPECT_EQ(to_json_text(-2.5f), "-2.5");
  // Each printed float must parse back with stof to the very same value, across the full float
  // range.
  for (float f : {0.1f, 1e-7f, 3.4028235e38f, 123456.79f, -0.3f}) {
    EXPECT_EQ(std::stof(to_json_text(f)), f) << to_json_text(f);
  }
  // NaN and both infinities print as null, since JSON has no form for them.
  EXPECT_EQ(to_json_text(std::numeric_limits<float>::quiet_NaN()), "null");
  EXPECT_EQ(to_json_text(std::numeric_limits<float>::infinity()), "null");
  EXPECT_EQ(to_json_text(-std::numeric_limits<double>::infinity()), "null");
}

// A vector of uint8_t prints as a JSON array, not as a string, and a NaN inside a list becomes
// null. JsonObject keeps its keys in insertion order.
TEST(JsonText, ListsOptionalsAndObjects) {
  EXPECT_EQ(to_json_text(std::vector<bool>{true, false}), "[true,false]");
  EXPECT_EQ(to_json_text(std::vector<std::uint8_t>{}), "[]");
  EXPECT_EQ(to_json_text(std::vector<float>{1.5f, NAN}), "[1.5,null]");
  EXPECT_EQ(to_json_text(std::optional<std::string>{}), "null");
  EXPECT_EQ(to_json_text(std::optional<std::string>{"x"}), "\"x\"");
  const Json obj = JsonObject().add("take_id", "t1").add("files", std::vector<std::string>{"a"}).add("n", 2).done();
  EXPECT_EQ(obj.text, R"({"take_id":"t1","files":["a"],"n":2})");
  // A Json value already holds text, which is passed through unchanged; a void Result prints as
  // null.
  EXPECT_EQ(to_json_text(Json{"{\"raw\":1}"}), "{\"raw\":1}");
  EXPECT_EQ(result_text(Result<void>()), "null");
}

TEST(JsonText, StringsEscapeControlsAndRepairBadUtf8) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"plain", "\"plain\""},
      {"q\"b\\", "\"q\\\"b\\\\\""},
      {"a\nb\tc\r", "\"a\\nb\\tc\\r\""},
      {std::string("\x01\x1f", 2), "\"\\u0001\\u001f\""},
      {"caf\xc3\xa9 \xe2\x80\xa6", "\"caf\xc3\xa9 \xe2\x80\xa6\""},
      {"\xe2\x80\xa8", "\"\\u2028\""},
      {"\xe2\x80\xa9\x7f", "\"\\u2029\\u007f\""},
      {"bad\xff", "\"bad\\ufffd\""},
      {"a\xe2\x82" "b", "\"a\\ufffdb\""},  // a cut-short sequence is one replacement
      {"\xef\xbf\xbd", "\"\\ufffd\""},  // a real U+FFFD is written the same way
      {"\xc0\xaf", "\"\\ufffd\\ufffd\""},     // overlong
      {"\xed\xa0\x80", "\"\\ufffd\\ufffd\\ufffd\""},  // surrogate
      {"\xf0\x9f\x8e\xb8", "\"\xf0\x9f\x8e\xb8\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json_string(c.in), c.out);
    // Each expected form is also checked with nlohmann's parser, so every case must be valid JSON.
    EXPECT_TRUE(nlohmann::json::accept(json_string(c.in))) << c.out;
  }
}

}  // namespace
}  // namespace quiravo::ipc
