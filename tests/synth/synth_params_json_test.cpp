// The synth patch record and its JSON form: defaults, the lenient reader's
// conversions (rounding, saturation, enumeration fallbacks, repeated keys),
// the values it refuses, the array form, EQ bands, both writers' layouts and
// round trips.
#include "synth/synth_params_json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <vector>

namespace quiravo::synth {
namespace {

// A JSON syntax error is recorded as a test failure and its error returned, so conversion errors
// reach the caller only for well-formed text.
Result<SynthParams> read(std::string_view text) {
  auto doc = json::parse(text);
  EXPECT_TRUE(doc.ok()) << text;
  if (!doc) return std::move(doc).error();
  return synth_params_from_json(*doc);
}

// On failure the error message is recorded and the defaults are returned, so the test goes on to
// its remaining checks.
SynthParams read_ok(std::string_view text) {
  auto params = read(text);
  EXPECT_TRUE(params.ok()) << text << ": " << (params ? "" : params.error().message);
  return params.ok() ? *params : SynthParams{};
}

// A record whose every field differs from its default, bands included.
SynthParams every_field_changed() {
  SynthParams p;
  int index = 0;
  // visit_synth_fields hands over each field with its key, and index counts the calls from 1, so
  // every field gets its own value. Bools flip, signed fields take -index and unsigned ones index.
  // Strings take the key plus quotes, "é" and a newline, so the writers' escaping is exercised.
  visit_synth_fields(p, [&](std::string_view key, auto& field) {
    using T = std::remove_reference_t<decltype(field)>;
    ++index;
    if constexpr (std::is_same_v<T, bool>) field = !field;
    else if constexpr (std::is_same_v<T, float>) field = field * -3.0f + 0.125f * static_cast<float>(index) + 1e-7f;
    else if constexpr (std::is_same_v<T, std::int32_t>) field = -index;
    else if constexpr (std::is_same_v<T, std::uint8_t> || std::is_same_v<T, std::uint32_t>) field = static_cast<T>(index);
    else if constexpr (std::is_same_v<T, std::string>) field = std::string(key) + " \"é\"\n";
    else if constexpr (std::is_same_v<T, std::vector<SynthEqBand>>) {
      // One default band and one whose every member differs from the default.
      field = {SynthEqBand{}, SynthEqBand{"hpf", 80.5f, -3.0f, 0.7f, "shelf", "side", false, true}};
    } else {
      field = static_cast<T>(0);  // the first variant is never the default
    }
  });
  return p;
}

// Collects the top-level keys of the object synth_params_to_value builds, in the order they are
// written.
std::vector<std::string> written_keys(const SynthParams& p) {
  std::vector<std::string> keys;
  const json::Value document = synth_params_to_value(p);
  for (const json::Member& m : document.members()) keys.push_back(m.key);
  return keys;
}

TEST(SynthParams, DefaultRecord) {
  const SynthParams p;
  EXPECT_EQ(p.schema_version, 0u);
  EXPECT_EQ(p.osc1_level, 1.0f);
  EXPECT_EQ(p.osc2_detune, 25.0f);
  EXPECT_EQ(p.sub_octave, -1);
  EXPECT_EQ(p.unison_voices, 1);
  EXPECT_EQ(p.filter_cutoff, 632.0f);
  EXPECT_EQ(p.ott_xover_lo, 350.0f);
  EXPECT_EQ(p.ott_xover_hi, 1000.0f);
  EXPECT_EQ(p.osc1_waveform, SynthWaveform::Saw);
  EXPECT_EQ(p.osc2_waveform, SynthWaveform::Triangle);
  EXPECT_EQ(p.lfo1_shape, LfoShape::Sine);
  EXPECT_EQ(p.filter_type, SynthFilterType::Lp24);
  EXPECT_TRUE(p.eq_bands.empty());
  EXPECT_TRUE(p.noise_sample.empty() && p.delay_note.empty());
  // Switches: rows 1 to 3 and 7 to 15 on, 4 to 6 off.
  const std::vector<bool> switches = {p.osc1_enabled,   p.osc2_enabled,      p.filter_enabled,   p.distortion_enabled,
                                      p.chorus_enabled, p.delay_enabled,     p.reverb_enabled,   p.sub_enabled,
                                      p.noise_enabled,  p.filt_env_enabled,  p.lfo1_enabled,     p.lfo2_enabled,
                                      p.analog_enabled, p.mod_env1_enabled,  p.mod_env2_enabled};
  // In the same order as switches above.
  const std::vector<bool> expected = {true, true, true, false, false, false, true, true,
                                      true, true, true, true, true, true, true};
  EXPECT_EQ(switches, expected);
}

// The key count equals kSynthFieldCount and the set size equals the list size, so no key is
// written twice.
TEST(SynthParams, KeysInRecordOrder) {
  const auto keys = written_keys(SynthParams{});
  ASSERT_EQ(keys.size(), kSynthFieldCount);
  EXPECT_EQ(keys.front(), "schema_version");
  EXPECT_EQ(keys[16], "osc1_waveform");
  EXPECT_EQ(keys[95], "glide_enabled");
  EXPECT_EQ(keys[147], "eq_bands");
  EXPECT_EQ(keys.back(), "auto_gain_db");
  EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()).size(), keys.size());
}

// Missing fields take their defaults, whether the record is read from an object or from an array.
TEST(SynthParamsJson, EmptyObjectAndArrayGiveTheDefaults) {
  EXPECT_EQ(read_ok("{}"), SynthParams{});
  EXPECT_EQ(read_ok("[]"), SynthParams{});
}

// Halves round away from zero (2.5 to 3, -2.5 to -3) and values outside a field's range clamp to
// its ends. osc1_oct clamps to the i32 range, unison_voices to 0..255 and schema_version to
// 0..4294967295.
TEST(SynthParamsJson, NumbersRoundAndSaturateIntoIntegerFields) {
  struct Case {
    const char* text;
    std::int64_t expected;
    std::int64_t (*field)(const SynthParams&);
  };
  // Each accessor widens its field to int64, so signed and unsigned fields fit in one table.
  auto oct = [](const SynthParams& p) -> std::int64_t { return p.osc1_oct; };
  auto voices = [](const SynthParams& p) -> std::int64_t { return p.unison_voices; };
  auto schema = [](const SynthParams& p) -> std::int64_t { return p.schema_version; };
  const Case cases[] = {
      {R"({"osc1_oct": 1.5})", 2, oct},
      {R"({"osc1_oct": -1.5})", -2, oct},
      {R"({"osc1_oct": 2.5})", 3, oct},
      {R"({"osc1_oct": -2.5})", -3, oct},
      {R"({"osc1_oct": 1e12})", 2147483647, oct},
      {R"({"osc1_oct": -1e12})", -2147483648LL, oct},
      {R"({"unison_voices": 300})", 255, voices},
      {R"({"unison_voices": -3})", 0, voices},
      {R"({"unison_voices": 4.4})", 4, voices},
      {R"({"schema_version": -1})", 0, schema},
      {R"({"schema_version": 2.6})", 3, schema},
      {R"({"schema_version": 1e10})", 4294967295LL, schema},
  };
  for (const Case& c : cases) EXPECT_EQ(c.field(read_ok(c.text)), c.expected) << c.text;
}

TEST(SynthParamsJson, EnumerationWordsAndFallbacks) {
  // Words are case-sensitive, and an unknown word takes a fixed fallback rather than an error:
  // Saw, Sine, White and Lp24 here.
  EXPECT_EQ(read_ok(R"({"osc1_waveform": "Square"})").osc1_waveform, SynthWaveform::Saw);
  EXPECT_EQ(read_ok(R"({"osc1_waveform": "square"})").osc1_waveform, SynthWaveform::Square);
  EXPECT_EQ(read_ok(R"({"sub_waveform": "triangle"})").sub_waveform, SubWaveform::Sine);
  EXPECT_EQ(read_ok(R"({"sub_waveform": "square"})").sub_waveform, SubWaveform::Square);
  EXPECT_EQ(read_ok(R"({"noise_type": "brown"})").noise_type, NoiseType::White);
  EXPECT_EQ(read_ok(R"({"noise_type": "pink"})").noise_type, NoiseType::Pink);
  EXPECT_EQ(read_ok(R"({"filter_type": "bp12"})").filter_type, SynthFilterType::Lp24);
  EXPECT_EQ(read_ok(R"({"filter_type": "hp48"})").filter_type, SynthFilterType::Hp48);
  EXPECT_EQ(read_ok(R"({"distortion_style": "fold"})").distortion_style, DistortionStyle::Fold);
  EXPECT_EQ(read_ok(R"({"modfx_mode": "phaser"})").modfx_mode, ModFxMode::Phaser);
  // The object form: one key, the word, with null.
  EXPECT_EQ(read_ok(R"({"osc2_waveform": {"sine": null}})").osc2_waveform, SynthWaveform::Sine);
  // The waveform fallback is Saw even for osc2, whose default is Triangle.
  EXPECT_EQ(read_ok(R"({"osc2_waveform": {"nope": null}})").osc2_waveform, SynthWaveform::Saw);

  // "saw" is read as RampUp and written back as "ramp_up", so that word does not survive a round
  // trip as written.
  const SynthParams saw = read_ok(R"({"lfo1_shape": "saw", "lfo2_shape": "sh"})");
  EXPECT_EQ(saw.lfo1_shape, LfoShape::RampUp);
  EXPECT_EQ(saw.lfo2_shape, LfoShape::Sh);
  const std::string text = synth_params_to_json(saw);
  EXPECT_NE(text.find(R"("lfo1_shape":"ramp_up")"), std::string::npos);
  EXPECT_NE(text.find(R"("lfo2_shape":"sh")"), std::string::npos);
}

TEST(SynthParamsJson, WrongTypesFailTheWholeRead) {
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {R"({"osc1_level": null})", "invalid type: null, expected f32"},
      {R"({"osc1_enabled": 1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"noise_sample": 5})", "invalid type: integer `5`, expected a string"},
      {R"({"eq_bands": {}})", "invalid type: map, expected a sequence"},
      {R"({"osc1_oct": "2"})", "invalid type: string \"2\", expected i32"},
      {R"({"osc1_waveform": 3})", "invalid type: integer `3`, expected variant identifier"},
      {R"({"osc1_waveform": {}})", "invalid value: map, expected map with a single key"},
      {R"({"osc1_waveform": {"saw": null, "sine": null}})", "invalid value: map, expected map with a single key"},
      {R"({"osc1_waveform": {"saw": 1}})", "invalid type: integer `1`, expected unit variant"},
      {R"({"eq_bands": [{"freq": "x"}]})", "invalid type: string \"x\", expected f32"},
      {R"({"eq_bands": [{"enabled": null}]})", "invalid type: null, expected a boolean"},
      {R"({"eq_bands": [7]})", "invalid type: integer `7`, expected struct SynthEqBand"},
      {R"(null)", "invalid type: null, expected struct SynthParams"},
      {R"("pad")", "invalid type: string \"pad\", expected struct SynthParams"},
      {R"(true)", "invalid type: boolean `true`, expected struct SynthParams"},
  };
  // Only the start of each message is compared, so anything after the expected text is not
  // checked.
  for (const Case& c : cases) {
    auto params = read(c.text);
    ASSERT_FALSE(params.ok()) << c.text;
    EXPECT_EQ(params.error().message.substr(0, std::string(c.message).size()), c.message) << c.text;
  }
  // The first bad value in document order is the one reported.
  auto both = read(R"({"osc1_enabled": "x", "osc1_level": null})");
  ASSERT_FALSE(both.ok());
  EXPECT_NE(both.error().message.find("expected a boolean"), std::string::npos);
}

// "chorus_rate" and "OSC1_LEVEL" are not keys of the record and are skipped whatever their values.
// Of the two osc1_level entries, only the later one is converted, so the earlier null does no
// harm.
TEST(SynthParamsJson, UnknownKeysAreSkippedAndRepeatedKeysTakeTheLaterValue) {
  const SynthParams p = read_ok(R"({"chorus_rate": 2.5, "whatever": {"x": [null]}, "osc1_level": null,
                                    "osc1_level": 0.25, "OSC1_LEVEL": "loud"})");
  EXPECT_EQ(p.chorus_speed, 0.5f);
  EXPECT_EQ(p.osc1_level, 0.25f);
  SynthParams expected;
  expected.osc1_level = 0.25f;
  EXPECT_EQ(p, expected);
  // With the order reversed, the null comes last and fails the read.
  EXPECT_FALSE(read(R"({"osc1_level": 0.25, "osc1_level": null})").ok());
}

// 1e40 is beyond float range and reads as infinity. The writer emits null for it, and the reader
// refuses null for a float field, so such a record cannot be read back.
TEST(SynthParamsJson, HugeFloatsReadAsInfinityAndAreWrittenNull) {
  const SynthParams p = read_ok(R"({"osc1_level": 1e40, "osc2_level": -1e40})");
  EXPECT_EQ(p.osc1_level, std::numeric_limits<float>::infinity());
  EXPECT_EQ(p.osc2_level, -std::numeric_limits<float>::infinity());
  const std::string text = synth_params_to_json(p);
  EXPECT_NE(text.find(R"("osc1_level":null)"), std::string::npos);
  EXPECT_NE(text.find(R"("osc2_level":null)"), std::string::npos);
  auto doc = json::parse(text);
  ASSERT_TRUE(doc.ok());
  EXPECT_FALSE(synth_params_from_json(*doc).ok());
}

// Position i fills the i-th field in record order: the schema version, the fifteen switches at 1
// to 15, then osc1_waveform at 16. Fields past the end of the array keep their defaults.
TEST(SynthParamsJson, ArrayFormFillsFieldsByPosition) {
  std::string seventeen = "[7, false, false, false, true, true, true, false, false, false, false, false, false, "
                          "false, false, false, \"square\"]";
  const SynthParams p = read_ok(seventeen);
  EXPECT_EQ(p.schema_version, 7u);
  EXPECT_FALSE(p.osc1_enabled);
  EXPECT_TRUE(p.distortion_enabled);
  EXPECT_FALSE(p.mod_env2_enabled);
  EXPECT_EQ(p.osc1_waveform, SynthWaveform::Square);
  EXPECT_EQ(p.osc1_detune, 0.0f);
  EXPECT_EQ(p.osc2_waveform, SynthWaveform::Triangle);

  // Every value of a written record, as an array, reads back to it.
  const SynthParams changed = every_field_changed();
  json::Value array = json::Value::array();
  json::Value document = synth_params_to_value(changed);
  // The object's values are moved into the array in written order, giving the array form of the
  // same record.
  for (json::Member& m : document.members()) array.items().push_back(std::move(m.value));
  auto from_array = synth_params_from_json(array);
  ASSERT_TRUE(from_array.ok());
  EXPECT_EQ(*from_array, changed);

  // One item past the field count makes 164 items, so kSynthFieldCount is 163.
  array.items().push_back(json::Value(1));
  auto too_long = synth_params_from_json(array);
  ASSERT_FALSE(too_long.ok());
  EXPECT_EQ(too_long.error().message, "invalid length 164, expected fewer elements in array");
}

// A band may be an object or an array. Missing members take the band defaults shown for the first
// band: 1000, 0, 1, "filter", "stereo", enabled, not hidden. The array form fills members by
// position, so five items set type through mode.
TEST(SynthParamsJson, EqBands) {
  const SynthParams hpf = read_ok(R"({"eq_bands": [{"type": "hpf"}, {}, ["lpf", 90, -2, 3, "shelf"], []]})");
  ASSERT_EQ(hpf.eq_bands.size(), 4u);
  EXPECT_EQ(hpf.eq_bands[0], (SynthEqBand{"hpf", 1000.0f, 0.0f, 1.0f, "filter", "stereo", true, false}));
  EXPECT_EQ(hpf.eq_bands[1], SynthEqBand{});
  EXPECT_EQ(hpf.eq_bands[2], (SynthEqBand{"lpf", 90.0f, -2.0f, 3.0f, "shelf", "stereo", true, false}));
  EXPECT_EQ(hpf.eq_bands[3], SynthEqBand{});
  // Any word is kept as given; the sanitiser repairs it.
  EXPECT_EQ(read_ok(R"({"eq_bands": [{"type": "notch", "color": 1}]})").eq_bands.at(0).type, "notch");

  // A band has eight members, so a ninth item fails the whole read.
  auto nine = read(R"({"eq_bands": [["peak", 1, 2, 3, "filter", "mid", true, false, 9]]})");
  ASSERT_FALSE(nine.ok());
  EXPECT_EQ(nine.error().message.rfind("invalid length 9, expected fewer elements in array", 0), 0u);
}

// Both writers, on the defaults and on every field changed, must read back equal, including the
// escaped strings and the bands.
TEST(SynthParamsJson, WrittenRecordsReadBackEqual) {
  for (const SynthParams& p : {SynthParams{}, every_field_changed()}) {
    for (const std::string& text : {synth_params_to_json(p), synth_params_to_pretty_json(p)}) {
      EXPECT_EQ(read_ok(text), p) << text;
    }
  }
}

TEST(SynthParamsJson, Layouts) {
  SynthParams p;
  p.eq_bands = {SynthEqBand{"hpf", 80.5f, -3.0f, 0.7f, "shelf", "side", false, true}};
  p.osc1_detune = 0.000015315138f;
  p.filter_cutoff = 2.5e13f;
  // The compact form has no whitespace at all, since no string here contains a space or newline.
  // Floats are written in shortest form, with an exponent only where it is shorter, and whole
  // values get ".0".
  const std::string compact = synth_params_to_json(p);
  EXPECT_EQ(compact.find_first_of(" \n"), std::string::npos);
  EXPECT_EQ(compact.rfind(R"({"schema_version":0,"osc1_enabled":true,)", 0), 0u);
  EXPECT_NE(compact.find(R"("osc1_detune":0.000015315138,)"), std::string::npos);
  EXPECT_NE(compact.find(R"("filter_cutoff":2.5e13,)"), std::string::npos);
  EXPECT_NE(compact.find(R"("eq_bands":[{"type":"hpf","freq":80.5,"gain":-3.0,"q":0.7,"mode":"shelf",)"
                         R"("channel":"side","enabled":false,"hidden":true}],)"),
            std::string::npos);
  EXPECT_TRUE(compact.ends_with(R"("tape_trim":0.0,"analog":0.25,"auto_gain_db":0.0})")) << compact;

  // The pretty form indents two spaces per level and writes ": " after each key. Its bands are
  // indented to four and six spaces, and an empty band list stays "[]".
  const std::string pretty = synth_params_to_pretty_json(p);
  EXPECT_EQ(pretty.rfind("{\n  \"schema_version\": 0,\n  \"osc1_enabled\": true,\n", 0), 0u);
  EXPECT_NE(pretty.find("  \"eq_bands\": [\n    {\n      \"type\": \"hpf\",\n      \"freq\": 80.5,\n"
                        "      \"gain\": -3.0,\n      \"q\": 0.7,\n      \"mode\": \"shelf\",\n"
                        "      \"channel\": \"side\",\n      \"enabled\": false,\n      \"hidden\": true\n"
                        "    }\n  ],\n  \"eq_trim\": 0.0,\n"),
            std::string::npos);
  EXPECT_TRUE(pretty.ends_with(",\n  \"auto_gain_db\": 0.0\n}")) << pretty;
  EXPECT_NE(synth_params_to_pretty_json(SynthParams{}).find("  \"eq_bands\": [],\n"), std::string::npos);
}

}  // namespace
}  // namespace quiravo::synth
