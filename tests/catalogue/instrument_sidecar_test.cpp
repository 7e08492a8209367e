// Typed reading of instrument.json: defaults of absent keys, the accepted form
// of every kind, nested views, and the error texts of wrong forms, repeated
// fields and a missing coreTone, wherever they stand.
#include "catalogue/instrument_sidecar.h"

#include <gtest/gtest.h>

namespace quiravo::catalogue {
namespace {

// Reports a failed parse as a non-fatal failure carrying the input and the error text, then
// returns a default SidecarFile so the test runs on; error() is read only when the parse failed.
SidecarFile read_ok(const std::string& text) {
  auto r = parse_sidecar_file(text);
  EXPECT_TRUE(r.ok()) << text << ": " << (r.ok() ? "" : r.error().message);
  return r.ok() ? *r : SidecarFile{};
}

// Wraps the given keys in a behavior object after a fixed 29-character prefix, so the error
// columns below are easy to count: in the pianoFamily case, "pianoFamily": 1 puts the 1 at column
// 29 + 16 = 45, which is the reported column.
std::string behavior(const std::string& inner) { return R"({"coreTone": 1, "behavior": {)" + inner + "}}"; }

// Only coreTone is required; every other key falls back to the defaults of SidecarFile and
// SidecarBehavior.
TEST(InstrumentSidecar, OnlyCoreToneGivesAllDefaults) {
  const SidecarFile f = read_ok(R"({"coreTone": 300})");
  EXPECT_EQ(f.core_tone, 300);
  EXPECT_EQ(f.type, std::nullopt);
  EXPECT_EQ(f.behavior, SidecarBehavior{});
  // A null type reads the same as an absent one, and 0 is accepted as the lowest u16.
  EXPECT_EQ(read_ok(R"({"type": null, "coreTone": 0})").type, std::nullopt);
  // 65535, the top of the u16 range, is accepted; the next value fails in
  // WrongFormsFailTheWholeDocument.
  EXPECT_EQ(read_ok(R"({"type": "piano", "coreTone": 65535})").type, "piano");
}

TEST(InstrumentSidecar, EveryKindReadsItsForm) {
  // Null is accepted here for suppressReleaseOnChordChange, gain2 and pan3, but a null gain or
  // pianoFamily fails below; keys the test never checks, such as other with its nested array, do
  // not stop the parse.
  const SidecarFile f = read_ok(behavior(R"(
    "pianoFamily": true, "tailNotSmooth": true, "supportsPedalDown": true, "usesPhraseStartDyn1": true,
    "dyn1Staccato": true, "suppressReleaseOnChordChange": null, "gain": 3, "gain1": -1.5, "gain2": null,
    "gain3": 2, "gain4": 1e2, "pan1": -1, "pan2": 0.5, "pan3": null, "pan4": 1, "layerSplitPartner": 65535,
    "releaseReverb": "medium", "reverb": {"mode": "off"}, "minHoldMsLow": 250, "minHoldMsHigh": 4294967295,
    "varyTuneCents": 4.5, "releaseGain": -3, "muteGain": -6, "brightness": 1, "swell": false,
    "sustainCommonTonesOnChordChange": true, "bendRangeSemis": 2, "slideStyle": "hop",
    "mpe": {"press": true, "pressDb": 12}, "hammerOns": true, "extendLoops": true,
    "monoSection": true, "gainAnalyzed": true, "sampleCount": 88, "other": {"x": [1, {"y": null}]})"));
  const SidecarBehavior& b = f.behavior;
  EXPECT_TRUE(b.piano_family && b.tail_not_smooth && b.supports_pedal_down && b.uses_phrase_start_dyn1);
  EXPECT_TRUE(b.dyn1_staccato && b.sustain_common_tones_on_chord_change && b.extend_loops);
  EXPECT_EQ(b.suppress_release_on_chord_change, std::nullopt);
  EXPECT_EQ(b.gain, 3.0f);
  EXPECT_EQ(b.gain1, -1.5f);
  EXPECT_EQ(b.gain2, std::nullopt);
  // The exponent form 1e2 reads as 100.
  EXPECT_EQ(b.gain4, 100.0f);
  EXPECT_EQ(b.pan1, -1.0f);
  EXPECT_EQ(b.pan3, std::nullopt);
  EXPECT_EQ(b.layer_split_partner, 65535);
  // releaseReverb takes either a string or a number.
  EXPECT_EQ(b.release_reverb, ReleaseReverbSetting(std::string("medium")));
  EXPECT_EQ(b.reverb, (ReverbSetting{"off", std::nullopt, std::nullopt, std::nullopt, std::nullopt}));
  EXPECT_EQ(b.min_hold_ms_low, 250u);
  // 4294967295 is the largest u32, the type minHoldMsHigh is read as.
  EXPECT_EQ(b.min_hold_ms_high, 4294967295u);
  EXPECT_EQ(b.vary_tune_cents, 4.5f);
  EXPECT_EQ(b.release_gain, -3.0f);
  EXPECT_EQ(b.mute_gain, -6.0f);
  EXPECT_EQ(b.brightness, 1.0f);
  EXPECT_EQ(b.swell, false);
  EXPECT_EQ(b.bend_range_semis, 2.0f);
  EXPECT_EQ(b.slide_style, "hop");
  // Only press and pressDb were given, and they fill the third and fifth members.
  EXPECT_EQ(b.mpe, (MpeConfig{std::nullopt, std::nullopt, true, std::nullopt, 12.0f}));
  EXPECT_EQ(b.hammer_ons, true);

  EXPECT_EQ(read_ok(behavior(R"("releaseReverb": 1.2)")).behavior.release_reverb, ReleaseReverbSetting(1.2f));
  // An unknown key inside reverb is passed over and leaves every member of the setting empty.
  EXPECT_EQ(read_ok(behavior(R"("reverb": {"unknown": 1})")).behavior.reverb, ReverbSetting{});
  // Null for these nested objects yields the defaults, while a null behavior fails the whole
  // document.
  EXPECT_EQ(read_ok(behavior(R"("reverb": null, "mpe": null, "releaseReverb": null)")).behavior, SidecarBehavior{});
  // Unknown top-level keys, even one that begins with coreTone, leave coreTone as written.
  EXPECT_EQ(read_ok(R"({"coreTone": 7, "coreToneX": "x", "voicing": {"satb": null}, "id": 5})").core_tone, 7);
}

// Each message names the value read and the expected type, then the line and the column of the
// value's last character. For example, the repeated coreTone is reported at column 26, the closing
// quote of the second key. The missing field is reported at the closing brace, column 17.
TEST(InstrumentSidecar, WrongFormsFailTheWholeDocument) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"coreTone": 65536})", "invalid value: integer `65536`, expected u16 at line 1 column 18"},
      {R"({"coreTone": -1})", "invalid value: integer `-1`, expected u16 at line 1 column 15"},
      {R"({"coreTone": 300.0})", "invalid type: floating point `300.0`, expected u16 at line 1 column 18"},
      {R"({"coreTone": "300"})", "invalid type: string \"300\", expected u16 at line 1 column 18"},
      {R"({"type": "piano"})", "missing field `coreTone` at line 1 column 17"},
      {R"({"coreTone": 1, "type": 5})", "invalid type: integer `5`, expected a string at line 1 column 25"},
      {R"({"coreTone": 1, "coreTone": 2})", "duplicate field `coreTone` at line 1 column 26"},
      {R"([1])", "invalid type: sequence, expected struct SidecarFile at line 1 column 0"},
      {R"({"coreTone": 1, "behavior": null})",
       "invalid type: null, expected struct SidecarBehavior at line 1 column 32"},
      {behavior(R"("pianoFamily": 1)"), "invalid type: integer `1`, expected a boolean at line 1 column 45"},
      {behavior(R"("pianoFamily": null)"), "invalid type: null, expected a boolean at line 1 column 48"},
      {behavior(R"("gain": null)"), "invalid type: null, expected f32 at line 1 column 41"},
      {behavior(R"("minHoldMsLow": 250.5)"), "invalid type: floating point `250.5`, expected u32 at line 1 column 50"},
      {behavior(R"("layerSplitPartner": 70000)"), "invalid value: integer `70000`, expected u16 at line 1 column 55"},
      {behavior(R"("releaseReverb": true)"),
       "data did not match any variant of untagged enum ReleaseReverbSetting at line 1 column 50"},
      {behavior(R"("releaseReverb": {})"),
       "data did not match any variant of untagged enum ReleaseReverbSetting at line 1 column 48"},
      {behavior(R"("reverb": "big")"), "invalid type: string \"big\", expected struct ReverbSetting at line 1 column 44"},
      {behavior(R"("reverb": {"wet": "x"})"), "invalid type: string \"x\", expected f32 at line 1 column 50"},
      {behavior(R"("mpe": {"press": "yes"})"), "invalid type: string \"yes\", expected a boolean at line 1 column 51"},
      {behavior(R"("gain1": 1, "gain1": 2)"), "duplicate field `gain1` at line 1 column 48"},
      {behavior(R"("reverb": {"mode": "off", "mode": "off"})"), "duplicate field `mode` at line 1 column 61"},
  };
  // ASSERT_FALSE ends the test before error() would be read on a result that parsed.
  for (const auto& [text, message] : cases) {
    auto r = parse_sidecar_file(text);
    ASSERT_FALSE(r.ok()) << text;
    EXPECT_EQ(r.error().message, message) << text;
  }
  // A trailing comma and an empty text both fail; their messages are not checked.
  EXPECT_FALSE(parse_sidecar_file(R"({"coreTone": 1,})").ok());
  EXPECT_FALSE(parse_sidecar_file("").ok());
}

}  // namespace
}  // namespace quiravo::catalogue
