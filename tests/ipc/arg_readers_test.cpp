// Argument readers: JSON kinds and ranges per catalogue type, optional and
// missing keys, the bytes payload, and the structured argument shapes.
#include "ipc/arg_readers.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace quiravo::ipc {
namespace {

// Every Invocation in these tests carries command name cmd_x and a default reply route; only the
// payload text changes.
Invocation make(std::string_view payload) { return Invocation("cmd_x", payload, ReplyRoute()); }

// The Invocation lives only inside this call, so a Result<T> is returned by value and nothing in
// it may point back into the payload.
template <class T>
Result<T> read(std::string_view payload, std::string_view key = "v") {
  Invocation inv = make(payload);
  return read_arg<T>({"cmd_x", key, inv});
}

// Records a failure if the read succeeds and returns an empty string. Otherwise it checks that the
// message starts with the standard prefix (rfind at position 0 returns 0) and returns only the
// reason after it.
template <class T>
std::string reason(std::string_view payload) {
  auto r = read<T>(payload);
  EXPECT_FALSE(r.ok()) << payload;
  if (r.ok()) return {};
  const std::string prefix = "invalid args `v` for command `cmd_x`: ";
  EXPECT_EQ(r.error().message.rfind(prefix, 0), 0u) << r.error().message;
  return r.error().message.substr(prefix.size());
}

struct IntegerCase {
  const char* payload;
  bool accepted;
};

TEST(ArgReaders, IntegerTypesRefuseFractionsExponentsAndOutOfRange) {
  // Only JSON integers are taken: 3.0 and 1e3 are written as floats and are refused even though
  // their values are whole, and 65536 is one past the u16 maximum.
  const IntegerCase u16_cases[] = {
      {R"({"v": 0})", true},        {R"({"v": 65535})", true},   {R"({"v": 65536})", false},
      {R"({"v": 70000})", false},   {R"({"v": -1})", false},     {R"({"v": 3.5})", false},
      {R"({"v": 1e3})", false},     {R"({"v": 3.0})", false},    {R"({"v": "3"})", false},
      {R"({"v": true})", false},    {R"({"v": null})", false},   {R"({"v": [3]})", false},
  };
  for (const auto& c : u16_cases) EXPECT_EQ(read<std::uint16_t>(c.payload).ok(), c.accepted) << c.payload;

  EXPECT_EQ(*read<std::uint8_t>(R"({"v": 255})"), 255);
  EXPECT_FALSE(read<std::uint8_t>(R"({"v": 256})").ok());
  EXPECT_EQ(*read<std::int8_t>(R"({"v": -128})"), -128);
  EXPECT_FALSE(read<std::int8_t>(R"({"v": 128})").ok());
  EXPECT_FALSE(read<std::int8_t>(R"({"v": -129})").ok());
  // Each width is checked at its exact edge: the largest accepted value, then one past it. The
  // signed widths are also checked at their negative end.
  EXPECT_EQ(*read<std::uint32_t>(R"({"v": 4294967295})"), 4294967295u);
  EXPECT_FALSE(read<std::uint32_t>(R"({"v": 4294967296})").ok());
  EXPECT_EQ(*read<std::int32_t>(R"({"v": -2147483648})"), INT32_MIN);
  EXPECT_FALSE(read<std::int32_t>(R"({"v": 2147483648})").ok());
  EXPECT_EQ(*read<std::uint64_t>(R"({"v": 18446744073709551615})"), UINT64_MAX);
  EXPECT_FALSE(read<std::uint64_t>(R"({"v": -1})").ok());
}

// "-0" is JSON's integer zero with a sign: every integer reader takes it as 0,
// where "-0.0" stays a fraction.
TEST(ArgReaders, MinusZeroIsTheIntegerZero) {
  // value_or(1) makes a refused read show up as 1, so each check tells an accepted 0 apart from a
  // failure.
  const char* zero = R"({"v": -0})";
  EXPECT_EQ(read<std::uint8_t>(zero).value_or(1), 0);
  EXPECT_EQ(read<std::int8_t>(zero).value_or(1), 0);
  EXPECT_EQ(read<std::uint16_t>(zero).value_or(1), 0);
  EXPECT_EQ(read<std::uint32_t>(zero).value_or(1), 0u);
  EXPECT_EQ(read<std::int32_t>(zero).value_or(1), 0);
  EXPECT_EQ(read<std::uint64_t>(zero).value_or(1), 0u);
  EXPECT_EQ(read<std::optional<std::uint16_t>>(zero).value_or(std::nullopt), std::optional<std::uint16_t>(0));
  EXPECT_EQ(read<std::vector<std::int32_t>>(R"({"v": [-0, 1]})").value_or(std::vector<std::int32_t>{}),
            (std::vector<std::int32_t>{0, 1}));
  EXPECT_EQ(read<float>(zero).value_or(1.0f), 0.0f);
  EXPECT_EQ(reason<std::uint16_t>(R"({"v": -0.0})"), "invalid type: floating point `-0.0`, expected u16");
  // A payload that arrives as the JSON library's own document reads the same.
  Invocation document("cmd_x", nlohmann::json::parse(R"({"v": -0})"), ReplyRoute());
  // The payload is given as an already parsed nlohmann::json document instead of text, and -0 must
  // still read as 0 through that path.
  EXPECT_EQ(read_arg<std::uint16_t>({"cmd_x", "v", document}).value_or(1), 0);
}

TEST(ArgReaders, MismatchReasonsNameWhatWasFoundAndWhatWasExpected) {
  EXPECT_EQ(reason<std::uint16_t>(R"({"v": 3.5})"), "invalid type: floating point `3.5`, expected u16");
  EXPECT_EQ(reason<std::uint16_t>(R"({"v": 70000})"), "invalid value: integer `70000`, expected u16");
  EXPECT_EQ(reason<std::uint8_t>(R"({"v": -1})"), "invalid value: integer `-1`, expected u8");
  EXPECT_EQ(reason<bool>(R"({"v": "yes"})"), "invalid type: string \"yes\", expected a boolean");
  EXPECT_EQ(reason<std::string>(R"({"v": null})"), "invalid type: null, expected a string");
  EXPECT_EQ(reason<float>(R"({"v": {}})"), "invalid type: map, expected f32");
  EXPECT_EQ(reason<std::vector<std::uint8_t>>(R"({"v": 4})"), "invalid type: integer `4`, expected a sequence");
  EXPECT_EQ(reason<std::vector<std::uint8_t>>(R"({"v": [1, 300]})"), "invalid value: integer `300`, expected u8");
  // The same texts as the file readers: strings in their quoted form, floats
  // written out in full with a fraction.
  EXPECT_EQ(reason<bool>(R"({"v": "a\u0001\"b"})"), R"(invalid type: string "a\u{1}\"b", expected a boolean)");
  // 1e21 is a float in JSON, so it is refused by type, and the message writes it out in full with
  // a trailing .0 instead of in exponent form.
  EXPECT_EQ(reason<std::uint16_t>(R"({"v": 1e21})"),
            "invalid type: floating point `1000000000000000000000.0`, expected u16");
  EXPECT_EQ(reason<std::uint16_t>(R"({"v": 1.5e-7})"), "invalid type: floating point `0.00000015`, expected u16");
  EXPECT_EQ(reason<std::int8_t>(R"({"v": -129})"), "invalid value: integer `-129`, expected i8");
  EXPECT_EQ(reason<bool>(R"({"v": [true]})"), "invalid type: sequence, expected a boolean");
}

TEST(ArgReaders, NumbersAcceptIntegersAndFractions) {
  EXPECT_FLOAT_EQ(*read<float>(R"({"v": 3})"), 3.0f);
  EXPECT_FLOAT_EQ(*read<float>(R"({"v": -2.25})"), -2.25f);
  EXPECT_DOUBLE_EQ(*read<double>(R"({"v": 1e3})"), 1000.0);
  // Beyond the float range: an infinity, never undefined behaviour; the largest
  // float as printed (just above it as a double) rounds to it.
  EXPECT_EQ(*read<float>(R"({"v": 1e300})"), std::numeric_limits<float>::infinity());
  EXPECT_EQ(*read<float>(R"({"v": -1e300})"), -std::numeric_limits<float>::infinity());
  // 3.4028235e38 parses as a double slightly above the largest float and rounds down to it instead
  // of to infinity.
  EXPECT_EQ(*read<float>(R"({"v": 3.4028235e38})"), std::numeric_limits<float>::max());
  EXPECT_EQ(*read<float>(R"({"v": -3.4028235e38})"), -std::numeric_limits<float>::max());
  EXPECT_FALSE(read<float>(R"({"v": "1"})").ok());
  EXPECT_FALSE(read<double>(R"({"v": false})").ok());
}

TEST(ArgReaders, RequiredOptionalAndMissingKeys) {
  // The key looked up is tone, not the default v, and it names itself in both halves of the
  // message.
  auto missing = read<std::uint16_t>(R"({"other": 1})", "tone");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message,
            "invalid args `tone` for command `cmd_x`: command cmd_x missing required key tone");
  // A payload that is not an object has no keys.
  EXPECT_FALSE(read<std::uint16_t>(R"([1, 2])", "tone").ok());
  // An empty payload cannot be parsed into an object, so the required key is reported missing or
  // unreadable either way.
  EXPECT_FALSE(read<std::uint16_t>("", "tone").ok());

  // An optional reader treats a missing key and an explicit null the same, but a value of the
  // wrong type is still an error.
  EXPECT_EQ(*read<std::optional<std::string>>(R"({})"), std::nullopt);
  EXPECT_EQ(*read<std::optional<std::string>>(R"({"v": null})"), std::nullopt);
  EXPECT_EQ(*read<std::optional<std::string>>(R"({"v": "a"})"), std::optional<std::string>("a"));
  EXPECT_FALSE(read<std::optional<std::string>>(R"({"v": 5})").ok());
}

TEST(ArgReaders, BytesPayloadIsRefusedForEveryKey) {
  // Any read against a bytes payload fails, even for an optional key that would otherwise come
  // back empty.
  Invocation inv = Invocation::with_bytes("cmd_x", {1, 2, 3}, ReplyRoute());
  auto r = read_arg<std::optional<bool>>({"cmd_x", "flag", inv});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message,
            "invalid args `flag` for command `cmd_x`: command cmd_x expected a value for key flag but the IPC "
            "call used a bytes payload");
}

// The error template's {} is replaced by the received text, NUL included, so the expected messages
// are built with explicit lengths. "gone: /real/file\0junk" is 6 + 10 + 1 + 4 = 21 bytes.
TEST(ArgReaders, PathTextsHoldingNulAreRefusedAsNotFound) {
  struct Case {
    const char* payload;
    std::optional<std::string> value;  // none: refused
    std::string error;
  } cases[] = {
      {R"({"path": "/real/file"})", "/real/file", ""},
      {R"({"path": ""})", "", ""},
      // The text received, NUL and all, follows the command's own not-found text.
      {R"({"path": "/real/file\u0000junk"})", std::nullopt, std::string("gone: /real/file\0junk", 21)},
      {R"({"path": "\u0000"})", std::nullopt, std::string("gone: \0", 7)},
      {R"({"path": 3})", std::nullopt,
       "invalid args `path` for command `cmd_x`: invalid type: integer `3`, expected a string"},
      {R"({})", std::nullopt, "invalid args `path` for command `cmd_x`: command cmd_x missing required key path"},
  };
  for (const Case& c : cases) {
    Invocation inv = make(c.payload);
    auto r = read_path_arg({"cmd_x", "path", inv}, "gone: {}");
    ASSERT_EQ(r.ok(), c.value.has_value()) << c.payload;
    if (r.ok()) EXPECT_EQ(*r, *c.value);
    else EXPECT_EQ(r.error().message, c.error);
  }
  // A null path read as optional is an empty result, not a refusal.
  Invocation absent = make(R"({"path": null})");
  EXPECT_EQ(*read_optional_path_arg({"cmd_x", "path", absent}, "gone: {}"), std::nullopt);
  Invocation nul = make(R"({"path": "a\u0000"})");
  auto refused = read_optional_path_arg({"cmd_x", "path", nul}, "'{}' is gone");
  ASSERT_FALSE(refused.ok());
  // "'a\0' is gone" is 12 bytes: the placeholder in the middle of the template takes "a" followed
  // by the NUL.
  EXPECT_EQ(refused.error().message, std::string("'a\0' is gone", 12));
  // A template without {} is returned as it stands, and the received text is left out.
  auto plain = read_path_arg({"cmd_x", "path", nul}, "search folder not found");
  ASSERT_FALSE(plain.ok());
  EXPECT_EQ(plain.error().message, "search folder not found");
}

TEST(ArgReaders, UnreadablePayloadTextNamesItsReason) {
  // Deeper than calls may nest: refused while reading, and every argument says so.
  const std::string deep = R"({"v": )" + std::string(127, '[') + std::string(127, ']') + "}";
  EXPECT_EQ(reason<std::optional<bool>>(deep),
            "the call's arguments could not be read: recursion limit exceeded at line 1 column 133");
  // One bracket fewer parses, so the failure becomes an ordinary type mismatch for the value.
  const std::string fits = R"({"v": )" + std::string(126, '[') + std::string(126, ']') + "}";
  EXPECT_EQ(reason<bool>(fits), "invalid type: sequence, expected a boolean");
  // A lone surrogate half is repaired, not refused.
  EXPECT_EQ(*read<std::string>(R"({"v": "a\ud83cb"})"), "a\xEF\xBF\xBD" "b");
}

TEST(ArgReaders, EnumeratedStringsAreCheckedAgainstTheirSet) {
  // Matching is exact and case-sensitive, so "Chord" is refused, and the message lists the allowed
  // values in set order.
  static constexpr std::string_view kGroups[] = {"chord", "melody"};
  Invocation ok = make(R"({"group": "melody"})");
  EXPECT_EQ(*read_enum_arg({"free_press", "group", ok}, kGroups), "melody");
  Invocation bad = make(R"({"group": "Chord"})");
  auto r = read_enum_arg({"free_press", "group", bad}, kGroups);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message,
            "invalid args `group` for command `free_press`: unknown variant `Chord`, expected `chord` or `melody`");
}

TEST(ArgReaders, ChordTokenAsObjectOrArray) {
  // The array lists key, chord, form, range.
  const ChordToken expected{.key = 3, .chord = 4, .range = 1, .form = 2};
  EXPECT_EQ(*read<ChordToken>(R"({"v": {"key": 3, "chord": 4, "range": 1, "form": 2}})"), expected);
  EXPECT_EQ(*read<ChordToken>(R"({"v": [3, 4, 2, 1]})"), expected);
  EXPECT_FALSE(read<ChordToken>(R"({"v": [0, 0, 1]})").ok());
  EXPECT_FALSE(read<ChordToken>(R"({"v": {"key": 0, "chord": 0, "range": 1}})").ok());
  EXPECT_FALSE(read<ChordToken>(R"({"v": [0, 0, 256, 0]})").ok());
}

TEST(ArgReaders, PressSourceIsToldApartByKind) {
  // The token array [1, 2, 3, 0] gives key 1, chord 2, form 3, range 0. The camelCase octaveUp
  // fills octave_up, and the absent high stays empty.
  auto chord = read<PressSource>(R"({"v": {"kind": "chord", "token": [1, 2, 3, 0], "pads": [0, 3], "octaveUp": true}})");
  ASSERT_TRUE(chord.ok());
  EXPECT_EQ(chord->kind, PressSource::Kind::Chord);
  EXPECT_EQ(chord->token, (ChordToken{.key = 1, .chord = 2, .range = 0, .form = 3}));
  EXPECT_EQ(chord->pads, (std::vector<std::uint8_t>{0, 3}));
  EXPECT_EQ(chord->octave_up, true);
  EXPECT_EQ(chord->high, std::nullopt);

  auto note = read<PressSource>(R"({"v": {"kind": "note", "note": 64}})");
  ASSERT_TRUE(note.ok());
  EXPECT_EQ(note->kind, PressSource::Kind::Note);
  EXPECT_EQ(note->note, 64);
  EXPECT_EQ(read<PressSource>(R"({"v": {"kind": "silent"}})")->kind, PressSource::Kind::Silent);

  // The kind field picks the variant first; an unknown kind or a missing field needed by that kind
  // fails with a reason that has no type prefix.
  EXPECT_EQ(reason<PressSource>(R"({"v": {"kind": "riff"}})"),
            "unknown variant `riff`, expected one of `chord`, `note`, `silent`");
  EXPECT_EQ(reason<PressSource>(R"({"v": {"kind": "chord"}})"), "missing field `token`");
  EXPECT_FALSE(read<PressSource>(R"({"v": {"kind": "note", "note": 256}})").ok());
}

TEST(ArgReaders, PairsAndFixedLengthArrays) {
  using Alterations = std::vector<SolfegeAlteration>;
  // Each alteration must be a two-element array; one or three elements are refused, and 200 is
  // outside the second field's range while -3 is inside it.
  EXPECT_EQ(*read<Alterations>(R"({"v": [[1, -3], [6, 2], [1, 0]]})"),
            (Alterations{{1, -3}, {6, 2}, {1, 0}}));
  EXPECT_TRUE(read<Alterations>(R"({"v": []})")->empty());
  EXPECT_FALSE(read<Alterations>(R"({"v": [[1]]})").ok());
  EXPECT_FALSE(read<Alterations>(R"({"v": [[1, 2, 3]]})").ok());
  EXPECT_FALSE(read<Alterations>(R"({"v": [[1, 200]]})").ok());

  // MinHold reads from exactly two numbers; one or three are refused even though the argument is
  // optional.
  EXPECT_EQ(*read<std::optional<MinHold>>(R"({"v": [100, 200]})"), (MinHold{100, 200}));
  EXPECT_FALSE(read<std::optional<MinHold>>(R"({"v": [100]})").ok());
  EXPECT_FALSE(read<std::optional<MinHold>>(R"({"v": [100, 200, 300]})").ok());
}

TEST(ArgReaders, StemLabelsAndLogSession) {
  // An empty object is a present StemLabels with every label empty. In array form the entries fill
  // main, melody and bass in order, null leaves a label empty, and five entries are refused.
  auto empty = read<std::optional<StemLabels>>(R"({"v": {}})");
  ASSERT_TRUE(empty.ok());
  ASSERT_TRUE(empty->has_value());
  EXPECT_EQ((*empty)->main, std::nullopt);
  auto listed = read<StemLabels>(R"({"v": ["a", null, "c"]})");
  ASSERT_TRUE(listed.ok());
  EXPECT_EQ(listed->main, "a");
  EXPECT_EQ(listed->melody, std::nullopt);
  EXPECT_EQ(listed->bass, "c");
  EXPECT_FALSE(read<StemLabels>(R"({"v": ["a", "b", "c", "d", "e"]})").ok());

  // Readable as an object with ts and userAgent or as a two-element array in that order; an object
  // missing userAgent names the JSON key in its reason.
  auto session = read<FrontendLogSession>(R"({"v": {"ts": "t", "userAgent": "ua"}})");
  ASSERT_TRUE(session.ok());
  EXPECT_EQ(session->ts, "t");
  EXPECT_EQ(session->user_agent, "ua");
  EXPECT_EQ(read<FrontendLogSession>(R"({"v": ["t2", "ua2"]})")->user_agent, "ua2");
  EXPECT_EQ(reason<FrontendLogSession>(R"({"v": {"ts": "t"}})"), "missing field `userAgent`");
}

TEST(ArgReaders, ObjectAndArrayArgumentsPassThroughAsJson) {
  auto params = read<Json>(R"({"v": {"osc1_enabled": true, "cutoff": 0.5}})");
  ASSERT_TRUE(params.ok());
  // The text is compared after parsing because key order in the re-serialised object may differ.
  // The array case shows the compact form without spaces.
  EXPECT_EQ(nlohmann::json::parse(params->text), nlohmann::json::parse(R"({"osc1_enabled": true, "cutoff": 0.5})"));
  EXPECT_EQ(read<Json>(R"({"v": [1, "a"]})")->text, R"([1,"a"])");
  EXPECT_EQ(reason<Json>(R"({"v": 5})"), "invalid type: integer `5`, expected a map or a sequence");
  EXPECT_EQ(reason<Json>(R"({"v": "x"})"), "invalid type: string \"x\", expected a map or a sequence");
}

}  // namespace
}  // namespace quiravo::ipc
