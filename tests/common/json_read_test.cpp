// Strict JSON reading: number kinds, positions, repeated keys, depth limit, the
// texts of syntax errors, and the typed reads with their error texts.
#include "common/json_read.h"

#include "common/debug_quote.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace quiravo::json {
namespace {

// Records a failure when the text does not read, but still returns a default Value so the calling
// test can go on. On success the value is moved out of the result.
Value parse_ok(std::string_view text, const ParseOptions& options = {}) {
  auto r = parse(text, options);
  EXPECT_TRUE(r.ok()) << text << " -> " << (r.ok() ? "" : r.error().message);
  return r.ok() ? std::move(r).value() : Value();
}

// Returns the error message, or an empty string when the text unexpectedly reads, so the caller's
// comparison with the expected message fails too.
std::string parse_error(std::string_view text, const ParseOptions& options = {}) {
  auto r = parse(text, options);
  EXPECT_FALSE(r.ok()) << text;
  return r.ok() ? "" : r.error().message;
}

// The kind comes from the spelling. A fraction or exponent makes Float; an integer is Unsigned, or
// Signed when negative and nonzero. Past the 64-bit range it falls back to Float, as
// 18446744073709551616 (UINT64_MAX plus one) and -9223372036854775809 (INT64_MIN minus one) do.
TEST(JsonRead, NumberKindsFollowTheirSpelling) {
  struct Case {
    const char* text;
    Type type;
  } cases[] = {
      {"1000", Type::Unsigned},       {"0", Type::Unsigned},        {"-5", Type::Signed},
      {"1000.0", Type::Float},        {"1e3", Type::Float},         {"1E+3", Type::Float},
      {"-0", Type::Unsigned},         {"-0.0", Type::Float},        {"18446744073709551615", Type::Unsigned},
      {"18446744073709551616", Type::Float}, {"-9223372036854775808", Type::Signed},
      {"-9223372036854775809", Type::Float},
  };
  for (const Case& c : cases) {
    Value v = parse_ok(c.text);
    EXPECT_EQ(v.type(), c.type) << c.text;
  }
  EXPECT_EQ(parse_ok("1000").as_unsigned(), 1000u);
  EXPECT_EQ(parse_ok("1e3").as_float(), 1000.0);
  EXPECT_EQ(parse_ok("-5").as_signed(), -5);
  EXPECT_EQ(parse_ok("-0").as_unsigned(), 0u);  // the integer zero, as "0" is
  EXPECT_TRUE(std::signbit(parse_ok("-0.0").as_float()));
  EXPECT_EQ(parse_ok("18446744073709551615").as_unsigned(), UINT64_MAX);
}

// Each checked view returns empty for the wrong kind. get_u64 refuses Signed and Float, get_i64
// also takes an Unsigned, and get_f64 takes a Signed but not a string. find gives nullptr for a
// missing key and on an array.
TEST(JsonRead, CheckedViewsRefuseOtherKinds) {
  Value doc = parse_ok(R"({"u": 7, "s": -7, "f": 7.0, "t": "7", "b": true})");
  EXPECT_EQ(doc.find("u")->get_u64(), 7u);
  EXPECT_FALSE(doc.find("s")->get_u64());
  EXPECT_FALSE(doc.find("f")->get_u64());
  EXPECT_EQ(doc.find("s")->get_i64(), -7);
  EXPECT_EQ(doc.find("u")->get_i64(), 7);
  EXPECT_FALSE(doc.find("f")->get_i64());
  EXPECT_EQ(doc.find("f")->get_f64(), 7.0);
  EXPECT_EQ(doc.find("s")->get_f64(), -7.0);
  EXPECT_FALSE(doc.find("t")->get_f64());
  EXPECT_EQ(*doc.find("t")->get_string(), "7");
  EXPECT_EQ(doc.find("b")->get_bool(), true);
  EXPECT_FALSE(doc.find("u")->get_bool());
  EXPECT_EQ(doc.find("missing"), nullptr);
  EXPECT_EQ(parse_ok("[1]").find("x"), nullptr);
}

// members() keeps every member in document order, repeats included, while find returns the last
// member with the key.
TEST(JsonRead, ObjectsKeepDocumentOrderAndRepeatsAndFindTheLast) {
  Value doc = parse_ok(R"({"b": 1, "a": 2, "b": 3})");
  ASSERT_EQ(doc.members().size(), 3u);
  EXPECT_EQ(doc.members()[0].key, "b");
  EXPECT_EQ(doc.members()[1].key, "a");
  EXPECT_EQ(doc.find("b")->as_unsigned(), 3u);

  // By key in byte order ("B" before "a"), a repeated key by its last value.
  const Value keyed = parse_ok(R"({"b": 1, "a": 2, "B": 4, "b": 3})");
  // There are three entries for four members, because the first b is dropped. A non-object, such
  // as the array below, gives an empty list.
  std::vector<std::pair<std::string, std::uint64_t>> seen;
  for (const auto& [key, value] : keyed.members_by_key()) seen.emplace_back(key, value->as_unsigned());
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::uint64_t>>{{"B", 4}, {"a", 2}, {"b", 3}}));
  EXPECT_TRUE(parse_ok("[1, 2]").members_by_key().empty());
}

// A column counts the bytes on its line before the position, and lines start at 1. A start is
// therefore the zero-based index of the value's first byte, and an end the index just past its
// last. The quotes of "300" are bytes 13 and 17, so its end is 18.
TEST(JsonRead, PositionsCountLinesAndBytes) {
  //                        0         1         2
  //                        012345678901234567890123456
  Value doc = parse_ok("{\"coreTone\": \"300\",\n  \"list\": [1, 22],\n \"n\": null}");
  const Value& tone = *doc.find("coreTone");
  EXPECT_EQ(tone.end(), (Position{1, 18}));   // just after the closing quote
  EXPECT_EQ(tone.start(), (Position{1, 13}));  // just before the opening quote
  const Value& list = *doc.find("list");
  EXPECT_EQ(list.start(), (Position{2, 10}));  // before '['
  EXPECT_EQ(list.end(), (Position{2, 17}));    // after ']'
  EXPECT_EQ(list.items()[1].end(), (Position{2, 16}));  // number end, not the byte after it
  EXPECT_EQ(doc.members()[2].key_end, (Position{3, 4}));
  EXPECT_EQ(doc.end(), (Position{3, 11}));
  // A number that ends the text has no byte after it.
  EXPECT_EQ(parse_ok("  42").end(), (Position{1, 4}));
}

TEST(JsonRead, RepeatedKeysRefusedOnRequestEvenDeepInAnArray) {
  ParseOptions strict;
  strict.reject_duplicate_keys = true;
  std::string text = "{\"a\": [1, {\"x\": 1}, {\"y\": 2,\n \"y\": 3}], \"b\": 0}";
  EXPECT_EQ(parse_error(text, strict), "duplicate field `y` at line 2 column 4");
  // Same key in sibling objects is not a repeat.
  parse_ok(R"([{"k": 1}, {"k": 2}])", strict);
  // Without the option the document reads.
  EXPECT_EQ(parse_ok(text).find("a")->items()[2].members().size(), 2u);
}

TEST(JsonRead, DepthLimit) {
  auto nested = [](int n) { return std::string(static_cast<std::size_t>(n), '[') + std::string(static_cast<std::size_t>(n), ']'); };
  // The default limit lets 127 levels nest, and the 128th '[' (byte 127) is refused at the column
  // just past it. With max_depth 2 the object and its array read, but the '{' at byte 7, a third
  // level, is refused at column 8.
  parse_ok(nested(127));
  EXPECT_EQ(parse_error(nested(128)), "recursion limit exceeded at line 1 column 128");
  ParseOptions shallow;
  shallow.max_depth = 2;
  parse_ok(R"({"a": [1]})", shallow);
  EXPECT_EQ(parse_error(R"({"a": [{}]})", shallow), "recursion limit exceeded at line 1 column 8");
}

TEST(JsonRead, DeepTextIsRefusedWithoutDeepRecursion) {
  // Far past the limit: refused while reading, before anything nests that deep.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  // The column is the same as for 128 brackets: the error is raised at the first bracket past the
  // limit, whatever follows.
  EXPECT_EQ(parse_error(deep), "recursion limit exceeded at line 1 column 128");
}

TEST(JsonRead, PartialParseKeepsWhatCameBeforeTheFailure) {
  // The prefix is 44 bytes and already two levels deep (the outer object and args). So 125
  // brackets fit, and the 126th, at byte 169, fails at column 170.
  const std::string text = R"({"id": 7, "cmd": "x", "args": {"a": 1, "b": )" + std::string(200, '[');
  // parse_partial returns the value built so far together with the error, so the fields read
  // before the failure can still be looked up.
  PartialParse partial = parse_partial(text);
  ASSERT_TRUE(partial.error.has_value());
  EXPECT_EQ(partial.error->message, "recursion limit exceeded at line 1 column 170");
  ASSERT_NE(partial.value.find("id"), nullptr);
  EXPECT_EQ(partial.value.find("id")->get_u64(), 7u);
  EXPECT_EQ(*partial.value.find("cmd")->get_string(), "x");
  EXPECT_EQ(partial.value.find("args")->find("a")->get_u64(), 1u);

  PartialParse whole = parse_partial(R"({"id": 8})");
  EXPECT_FALSE(whole.error.has_value());
  EXPECT_EQ(whole.value.find("id")->get_u64(), 8u);
}

TEST(JsonRead, NulByteOutsideAStringIsRefused) {
  using namespace std::string_literals;
  struct Case {
    std::string text;
    const char* message;
  } cases[] = {
      // After a whole value the library would stop at the NUL and call it done.
      {"{\"a\": 1}\0{\"b\": 2}"s, "unexpected NUL byte at line 1 column 9"},
      {"[1]\0"s, "unexpected NUL byte at line 1 column 4"},
      {"{\"a\": \0 1}"s, "unexpected NUL byte at line 1 column 7"},
      {"[1,\n\0]"s, "unexpected NUL byte at line 2 column 1"},
      {"[\"a\0b\"]"s, "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 4"},
  };
  // Each NUL outside a string is reported at the column just past it. Inside a string the byte
  // counts as a control character, also reported just past it.
  for (const Case& c : cases) EXPECT_EQ(parse_error(c.text), c.message) << debug_quote(c.text);
  // Escaped, it is an ordinary character.
  EXPECT_EQ(*parse_ok(R"(["a\u0000b"])").items()[0].get_string(), std::string("a\0b", 3));
}

TEST(JsonRead, LoneSurrogatesRepairedOnRequest) {
  ParseOptions repair;
  repair.repair_lone_surrogates = true;
  const std::string pair = "\xF0\x9F\x8E\xB8";  // U+1F3B8 GUITAR
  const std::string fffd = "\xEF\xBF\xBD";
  struct Case {
    const char* text;
    std::string repaired;
  } cases[] = {
      {R"(["a\ud83cb"])", "a" + fffd + "b"},                      // high half alone
      {R"(["a\udfb8"])", "a" + fffd},                             // low half alone
      {R"(["\udfb8\ud83c"])", fffd + fffd},                       // the halves reversed
      {R"(["x\ud83c"])", "x" + fffd},                             // a pair cut after its high half
      {R"(["\ud83c\ud83c\udfb8"])", fffd + pair},                 // a high half, then a whole pair
      {R"(["\ud83c\u0041"])", fffd + "A"},                        // a high half before another escape
      {R"(["\ud83c\n"])", fffd + "\n"},                           // ... before a short escape
      {R"(["\ud83c\udfb8"])", pair},                              // a whole pair stays
      {R"(["\\ud83c"])", "\\ud83c"},                              // an escaped backslash, no escape
      {R"(["\ud83c", "\udfb8"])", fffd},                          // halves in two strings never pair
  };
  for (const Case& c : cases) {
    // With repair_lone_surrogates, each unpaired half becomes U+FFFD (bytes EF BF BD), while a
    // high half followed by a low half still decodes to one four-byte character.
    const Value v = parse_ok(c.text, repair);
    ASSERT_TRUE(v.is_array() && !v.items().empty()) << c.text;
    EXPECT_EQ(*v.items()[0].get_string(), c.repaired) << c.text;
  }
  // Keys are strings too, and positions keep matching the caller's text.
  const Value object = parse_ok("{\"k\\udc00\": [\"\\ud800\", true]}", repair);
  EXPECT_EQ(*object.find("k\xEF\xBF\xBD")->items()[0].get_string(), "\xEF\xBF\xBD");
  // Column 27 is just past the ']' after tru, counted in the caller's text with both six-byte
  // escapes as written.
  EXPECT_EQ(parse_error("{\"k\\udc00\": [\"\\ud800\", tru]}", repair), "expected ident at line 1 column 27");
  // Without the option the text is refused as before.
  EXPECT_EQ(parse_error(R"(["\ud83c"])"), "lone leading surrogate in hex escape at line 1 column 9");
}

// Columns point just past the byte where reading failed, or at the line's length on EOF. An empty
// text, or one ending in a newline, gives column 0 of the last line.
TEST(JsonRead, SyntaxErrorTexts) {
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   \n", "EOF while parsing a value at line 2 column 0"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
      {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
      {"{\"a\": \"xy", "EOF while parsing a string at line 1 column 9"},
      {"{\"a\": 1,}", "trailing comma at line 1 column 9"},
      {"[1,\n 2,\n]", "trailing comma at line 3 column 1"},
      {"{\"a\": 1 \"b\": 2}", "expected `,` or `}` at line 1 column 9"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{1: 2}", "key must be a string at line 1 column 2"},
      {"{\"a\": }", "expected value at line 1 column 7"},
      {"[}", "expected value at line 1 column 2"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"[x]", "expected value at line 1 column 2"},
      {"{} 1", "trailing characters at line 1 column 4"},
      {"[tru]", "expected ident at line 1 column 5"},
      {"[-]", "invalid number at line 1 column 3"},
      {"[1e400]", "number out of range at line 1 column 6"},
      {"[\"a\\q\"]", "invalid escape at line 1 column 5"},
      {"[\"a\x01\"]", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 4"},
      {"[\"\xff\"]", "invalid unicode code point at line 1 column 3"},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_error(c.text), c.message) << "input: " << c.text;
}

TEST(JsonRead, StringsAreDecoded) {
  // Escapes decode to their bytes, a surrogate pair combines into one four-byte UTF-8 character,
  // and raw UTF-8 passes through unchanged.
  Value v = parse_ok(R"(["a\"b\\c\n", "\u00e9\ud83c\udfb8", "ẞ"])");
  EXPECT_EQ(v.items()[0].as_string(), "a\"b\\c\n");
  EXPECT_EQ(v.items()[1].as_string(), "\xc3\xa9\xf0\x9f\x8e\xb8");
  EXPECT_EQ(v.items()[2].as_string(), "ẞ");
}

TEST(JsonRead, EditingAnObject) {
  Value doc = parse_ok(R"({"a": 1, "b": {"c": 2}, "a": 3})");
  // set on a repeated key changes the last occurrence, the one find returns.
  doc.set("a", Value(4.5));
  EXPECT_EQ(doc.members()[0].value.as_unsigned(), 1u);  // the earlier repeat is shadowed
  EXPECT_EQ(doc.find("a")->as_float(), 4.5);
  doc.set("z", Value("new"));
  EXPECT_EQ(doc.members().back().key, "z");
  // erase leaves no member with the key, so contains is false although two "a" members existed. A
  // second erase finds nothing and returns false.
  EXPECT_TRUE(doc.erase("a"));
  EXPECT_FALSE(doc.contains("a"));
  EXPECT_FALSE(doc.erase("a"));
  doc.find("b")->set("c", Value(nullptr));
  EXPECT_TRUE(doc.find("b")->find("c")->is_null());
}

TEST(JsonRead, EqualityComparesContentAsMaps) {
  // Objects compare as maps: member order is ignored and repeats count by their last value. Number
  // kinds must match, so 1 and 1.0 differ, and arrays compare in order.
  EXPECT_EQ(parse_ok(R"({"a": 1, "b": [true, null]})"), parse_ok(R"({"b":[true,null],"a":1})"));
  EXPECT_EQ(parse_ok(R"({"a": 0, "a": 1})"), parse_ok(R"({"a": 1})"));
  EXPECT_FALSE(parse_ok("1") == parse_ok("1.0"));
  EXPECT_FALSE(parse_ok(R"({"a": 1})") == parse_ok(R"({"a": 1, "b": 2})"));
  EXPECT_FALSE(parse_ok("[1, 2]") == parse_ok("[2, 1]"));
  EXPECT_EQ(Value(-3), parse_ok("-3"));
  EXPECT_EQ(Value(3), parse_ok("3"));  // a positive int is an unsigned integer
}

TEST(JsonRead, TypedReadErrorTexts) {
  Value doc = parse_ok(R"({"coreTone": "300", "a": 65536, "b": -1, "c": 300.0, "d": null, "e": [1], "f": {}, "g": true, "h": 1e21, "i": 0.5, "j": "q\"\n"})");
  // msg turns a result into its error message, or into "ok" when the read succeeded, so a wrong
  // success shows in the failure output.
  auto msg = [&](auto result) { return result.ok() ? std::string("ok") : result.error().message; };
  // Each typed read error ends with the position just past the value. The string "300" ends at
  // byte 17, giving column 18, and 65536 ends at column 30.
  EXPECT_EQ(msg(read_u16(*doc.find("coreTone"))), "invalid type: string \"300\", expected u16 at line 1 column 18");
  EXPECT_EQ(msg(read_u16(*doc.find("a"))), "invalid value: integer `65536`, expected u16 at line 1 column 30");
  EXPECT_EQ(msg(read_u32(*doc.find("b"))), "invalid value: integer `-1`, expected u32 at line 1 column 39");
  EXPECT_EQ(msg(read_u16(*doc.find("c"))), "invalid type: floating point `300.0`, expected u16 at line 1 column 51");
  EXPECT_EQ(msg(read_bool(*doc.find("d"))), "invalid type: null, expected a boolean at line 1 column 62");
  EXPECT_EQ(msg(read_string(*doc.find("e"))), "invalid type: sequence, expected a string at line 1 column 69");
  EXPECT_EQ(msg(read_f32(*doc.find("f"))), "invalid type: map, expected f32 at line 1 column 79");
  EXPECT_EQ(msg(read_u64(*doc.find("g"))), "invalid type: boolean `true`, expected u64 at line 1 column 92");
  // describe writes 1e21 with all its integer digits and a ".0" rather than an exponent.
  EXPECT_EQ(describe(*doc.find("h")), "floating point `1000000000000000000000.0`");
  EXPECT_EQ(describe(*doc.find("i")), "floating point `0.5`");
  EXPECT_EQ(describe(*doc.find("j")), "string \"q\\\"\\n\"");
  EXPECT_EQ(describe(Value("\x01\x7f\xc2\x85\xc3\xa9")), R"(string "\u{1}\u{7f}\u{85}é")");  // C0, DEL, C1 escaped
  // duplicate_field points just past the key's closing quote (byte 22), and missing_field points
  // past the object, since {} ends at column 2. invalid_type on a Value made in code carries no
  // position.
  EXPECT_EQ(duplicate_field(doc.members()[1]).message, "duplicate field `a` at line 1 column 23");
  EXPECT_EQ(missing_field("x", parse_ok("{}")).message, "missing field `x` at line 1 column 2");
  EXPECT_EQ(invalid_type(Value(1), "a string").message, "invalid type: integer `1`, expected a string");
}

TEST(JsonRead, TypedReadsAcceptTheirRange) {
  // The integer reads accept their type's limits and refuse one past them.
  EXPECT_EQ(*read_u16(parse_ok("65535")), 65535);
  EXPECT_EQ(*read_u32(parse_ok("4294967295")), 4294967295u);
  EXPECT_FALSE(read_u32(parse_ok("4294967296")).ok());
  EXPECT_EQ(*read_i32(parse_ok("-2147483648")), INT32_MIN);
  EXPECT_FALSE(read_i32(parse_ok("-2147483649")).ok());
  EXPECT_FALSE(read_i32(parse_ok("2147483648")).ok());
  EXPECT_EQ(*read_i64(parse_ok("9223372036854775807")), INT64_MAX);
  EXPECT_FALSE(read_i64(parse_ok("9223372036854775808")).ok());
  EXPECT_EQ(*read_f32(parse_ok("3")), 3.0f);
  EXPECT_EQ(*read_f32(parse_ok("0.1")), 0.1f);
  // read_f32 narrows rather than refusing: -1e300 lies beyond float range and becomes negative
  // infinity, and the integer 3 reads as 3.0f.
  EXPECT_EQ(*read_f32(parse_ok("-1e300")), -INFINITY);
  EXPECT_EQ(*read_f32(parse_ok("3.4028235e38")), 3.4028235e38f);
  EXPECT_EQ(*read_f64(parse_ok("-7")), -7.0);
  EXPECT_EQ(*read_string(parse_ok("\"x\"")), "x");
}

TEST(JsonRead, DisplayOfDoubles) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {{300.0, "300"}, {0.1, "0.1"}, {1e21, "1000000000000000000000"}, {1.5e-7, "0.00000015"},
               {-12.25, "-12.25"}, {0.0, "0"}, {NAN, "NaN"}, {-INFINITY, "-inf"}};
  // display_f64 writes digits without an exponent or a trailing ".0", and writes NaN and negative
  // infinity as NaN and -inf.
  for (const Case& c : cases) EXPECT_EQ(display_f64(c.value), c.text);
}

}  // namespace
}  // namespace quiravo::json
