// The sorted two-space pretty writer: layout, key order at every level (byte
// order, also for non-ASCII keys), number texts, escaping, round trips; and
// the options that keep document order and write floats as 32-bit values.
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
  // The file form indents by two spaces, writes empty containers as {} and [], and sorts keys in
  // every object, including objects inside arrays. It ends with a newline. to_compact sorts the
  // same way but adds no spaces.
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
  // Byte order puts the empty key first, then uppercase (0x41 to 0x5A), then '_' (0x5F), then
  // lowercase. "é" (lead byte 0xC3) comes before fullwidth a (lead byte 0xEF).
  EXPECT_EQ(to_compact(doc), "{\"\":1,\"A\":1,\"Z\":1,\"_\":1,\"a\":1,\"aa\":1,\"é\":1,\"\xef\xbd\x81\":1}");
}

TEST(JsonWrite, RepeatedKeysWriteTheLastOnce) {
  auto doc = parse(R"({"k": 1, "j": 0, "k": 2})");
  ASSERT_TRUE(doc.ok());
  // Only the last value of a repeated key is written, once, in its sorted place.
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
  // Doubles keep a ".0" when integral, and switch to exponent form from 1e16 up and below 0.00001.
  // 0.1f widened to double prints that double's digits. NaN and infinity become null.
  for (const Case& c : cases) EXPECT_EQ(to_compact(c.value), c.text);
}

TEST(JsonWrite, Float32Texts) {
  struct Case {
    float value;
    const char* text;
  } cases[] = {
      {632.0f, "632.0"},
      {25.0f, "25.0"},
      {-1.0f, "-1.0"},
      {0.0f, "0.0"},
      {0.001f, "0.001"},
      {0.1f, "0.1"},
      {0.50039065f, "0.50039065"},
      {0.000015315138f, "0.000015315138"},
      {1e-6f, "0.000001"},
      {9.9e-7f, "9.9e-7"},
      {1e-7f, "1e-7"},
      {1.5e-7f, "1.5e-7"},
      {9.999999e12f, "9999999000000.0"},
      {1e13f, "1e13"},
      {2.5e13f, "2.5e13"},
      {3.4028235e38f, "3.4028235e38"},
      {std::numeric_limits<float>::infinity(), "null"},
      {std::numeric_limits<float>::quiet_NaN(), "null"},
  };
  for (const Case& c : cases) {
    // Floats print without the extra digits that 0.1f shows as a double. They use decimal form
    // from 1e-6 up to just below 1e13, exponent form outside that range, and null for NaN and
    // infinity.
    EXPECT_EQ(format_float32(c.value), c.text);
    // The document writer takes the same text in single-precision mode.
    EXPECT_EQ(to_compact(Value(c.value), {.single_precision = true}), c.text);
  }
}

TEST(JsonWrite, DocumentOrderKeepsEveryMemberWhereItStands) {
  auto doc = parse(R"({"k": 1, "b": {"z": 0.1, "a": []}, "k": 2})");
  ASSERT_TRUE(doc.ok());
  const WriteOptions ordered{.keep_member_order = true, .single_precision = true};
  // keep_member_order writes every member where it stands, repeats included. to_pretty, unlike
  // to_pretty_file, ends without a newline.
  EXPECT_EQ(to_compact(*doc, ordered), R"({"k":1,"b":{"z":0.1,"a":[]},"k":2})");
  EXPECT_EQ(to_pretty(*doc, ordered), "{\n  \"k\": 1,\n  \"b\": {\n    \"z\": 0.1,\n    \"a\": []\n  },\n  \"k\": 2\n}");
  // The default options still sort and print doubles.
  EXPECT_EQ(to_compact(*doc), R"({"b":{"a":[],"z":0.1},"k":2})");
}

TEST(JsonWrite, StringEscapes) {
  Value v(std::string("q\"b\\s/\b\f\n\r\t\x01\x1f\x7f é 🎸"));
  // Quote, backslash and the controls with short escapes use two-character escapes. Other controls
  // below 0x20 use a six-character escape with lowercase hex. '/', DEL and non-ASCII characters
  // pass through as they are.
  EXPECT_EQ(to_compact(v), "\"q\\\"b\\\\s/\\b\\f\\n\\r\\t\\u0001\\u001f\x7f é 🎸\"");
}

TEST(JsonWrite, RoundTripKeepsKindsAndContent) {
  const char* text = R"({"a": [1, 1.0, -2, 2.5e-300, "x\u0000y"], "b": {"c": false, "d": 18446744073709551615}})";
  auto first = parse(text);
  ASSERT_TRUE(first.ok());
  auto second = parse(to_pretty_file(*first));
  ASSERT_TRUE(second.ok());
  // The kinds survive the round trip: 1.0 is written with its ".0", so it reads back as Float, and
  // the escaped NUL comes back. Writing the second parse gives the same text as the first.
  EXPECT_EQ(*first, *second);
  EXPECT_TRUE(second->find("a")->items()[1].is_float());
  EXPECT_EQ(to_pretty_file(*second), to_pretty_file(*first));
}

}  // namespace
}  // namespace quiravo::json
