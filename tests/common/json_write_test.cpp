// The sorted two-space pretty writer: layout, key order at every level (byte
// order, also for non-ASCII keys), number texts, escaping, round trips.
#include "common/json_write.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "common/json_read.h"

namespace quiravo::json {
namespace {

TEST(JsonWrite, PrettyLayoutWithSortedKeysAtEveryLevel) {
  auto doc = parse(R"({"zeta": [3, {"b": 1, "a": []}], "alpha": {"y": {}, "x": true}, "mid": null})");
  ASSERT_TRUE(doc.ok());
  EXPECT_EQ(to_pretty_file(*doc),
            "{\n"
            "  \"alpha\": {\n"
            "    \"x\": true,\n"
            "    \"y\": {}\n"
            "  },\n"
            "  \"mid\": null,\n"
            "  \"zeta\": [\n"
            "    3,\n"
            "    {\n"
            "      \"a\": [],\n"
            "      \"b\": 1\n"
            "    }\n"
            "  ]\n"
            "}\n");
  EXPECT_EQ(to_compact(*doc), R"({"alpha":{"x":true,"y":{}},"mid":null,"zeta":[3,{"a":[],"b":1}]})");
}

TEST(JsonWrite, KeysInByteOrderIncludingUnicodeAndCase) {
  Value doc = Value::object();
  for (const char* k : {"é", "Z", "a", "\xef\xbd\x81" /* fullwidth a */, "_", "A", "aa", ""}) doc.set(k, Value(1));
  EXPECT_EQ(to_compact(doc), "{\"\":1,\"A\":1,\"Z\":1,\"_\":1,\"a\":1,\"aa\":1,\"é\":1,\"\xef\xbd\x81\":1}");
}

TEST(JsonWrite, RepeatedKeysWriteTheLastOnce) {
  auto doc = parse(R"({"k": 1, "j": 0, "k": 2})");
  ASSERT_TRUE(doc.ok());
  EXPECT_EQ(to_compact(*doc), R"({"j":0,"k":2})");
}

TEST(JsonWrite, NumberTexts) {
  struct Case {
    Value value;
    const char* text;
  } cases[] = {
      {Value(1.0), "1.0"},
      {Value(2), "2"},
      {Value(-7), "-7"},
      {Value(0.3), "0.3"},
      {Value(-0.0), "-0.0"},
      {Value(1e15), "1000000000000000.0"},
      {Value(1e16), "1e16"},
      {Value(1e21), "1e21"},
      {Value(1.5e-7), "1.5e-7"},
      {Value(0.0001234), "0.0001234"},
      {Value(0.00001234), "0.00001234"},
      {Value(0.000001234), "1.234e-6"},
      {Value(123456.789), "123456.789"},
      {Value(1.7976931348623157e308), "1.7976931348623157e308"},
      {Value(0.1f), "0.10000000149011612"},
      {Value(std::numeric_limits<double>::quiet_NaN()), "null"},
      {Value(std::numeric_limits<double>::infinity()), "null"},
      {Value(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615"},
      {Value(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
  };
  for (const Case& c : cases) EXPECT_EQ(to_compact(c.value), c.text);
}

TEST(JsonWrite, StringEscapes) {
  Value v(std::string("q\"b\\s/\b\f\n\r\t\x01\x1f\x7f é 🎸"));
  EXPECT_EQ(to_compact(v), "\"q\\\"b\\\\s/\\b\\f\\n\\r\\t\\u0001\\u001f\x7f é 🎸\"");
}

TEST(JsonWrite, RoundTripKeepsKindsAndContent) {
  const char* text = R"({"a": [1, 1.0, -2, 2.5e-300, "x\u0000y"], "b": {"c": false, "d": 18446744073709551615}})";
  auto first = parse(text);
  ASSERT_TRUE(first.ok());
  auto second = parse(to_pretty_file(*first));
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(*first, *second);
  EXPECT_TRUE(second->find("a")->items()[1].is_float());
  EXPECT_EQ(to_pretty_file(*second), to_pretty_file(*first));
}

}  // namespace
}  // namespace quiravo::json
