// Records built from instrument.json files: the derived release-tail and
// instrument reverb (a table over the reverb, older releaseReverb and category
// cases), the chord-change release switch from patchy release-point coverage,
// type and partner conversion, duplicate tones, bad files and full paths.
#include "catalogue/registry_build.h"

#include <gtest/gtest.h>

#include "support/library_fixture.h"

namespace quiravo::catalogue {
namespace {

namespace fs = std::filesystem;
using quiravo::testing::add_samples;
using quiravo::testing::RecordingLogger;
using quiravo::testing::TempDir;
using quiravo::testing::write_file;

// Wraps the behavior text in a sidecar with tone 300 and parses it; a parse failure is reported
// with the text and yields a default behavior, so the remaining cases still run.
SidecarBehavior behavior_of(const std::string& behavior_json) {
  auto parsed = parse_sidecar_file(R"({"coreTone": 300, "behavior": )" + behavior_json + "}");
  EXPECT_TRUE(parsed.ok()) << behavior_json;
  return parsed ? parsed->behavior : SidecarBehavior{};
}

// Builds an expected value from the two release-tail fields alone, leaving the instrument reverb
// default-constructed.
DerivedReverb tail(bool on, ReleaseTailSize size = ReleaseTailSize::Short) {
  DerivedReverb d;
  d.release_tail_on = on;
  d.release_tail_size = size;
  return d;
}

// When a reverb object is present, releaseReverb is ignored even if the object has no mode;
// otherwise releaseReverb words match ignoring case (large is not a size word and gives Short,
// None and empty turn it off), and numbers map 0.5 to Short, 1 to Medium and 2.0 to Long, with -1
// off.
TEST(DeriveReverb, ReleaseTailAndInstrumentReverbFromTheBehaviourAndCategory) {
  using S = ReleaseTailSize;
  struct Case {
    const char* behavior;
    const char* category;
    DerivedReverb expected;
  };
  // Reading the table: an empty behavior turns the tail on for pianos but not for synth_pads or
  // synths; mode words match ignoring case and surrounding spaces; releaseOnly with decaySecs 0.7
  // is Short, 0.71 and 1.5 Medium, 1.6 Long, and 0 turns it off; size med and Large give Medium
  // and Long, a blank size turns it off, and an unknown word falls back to Short.
  const Case cases[] = {
      {"{}", "pianos", tail(true)},
      {"{}", "synth_pads", tail(false)},
      {"{}", "synths", tail(false)},
      {R"({"reverb": {"mode": "normal"}})", "pianos", tail(false)},
      {R"({"reverb": {"mode": " OFF "}})", "pianos", tail(false)},
      {R"({"reverb": {"mode": "none"}, "releaseReverb": "long"})", "pianos", tail(false)},
      {R"({"reverb": {"mode": "releaseOnly", "decaySecs": 0.7}})", "pianos", tail(true, S::Short)},
      {R"({"reverb": {"mode": "releaseOnly", "decaySecs": 0.71}})", "pianos", tail(true, S::Medium)},
      {R"({"reverb": {"mode": "releaseOnly", "decaySecs": 1.5}})", "pianos", tail(true, S::Medium)},
      {R"({"reverb": {"mode": "releaseOnly", "decaySecs": 1.6}})", "pianos", tail(true, S::Long)},
      {R"({"reverb": {"mode": "releaseonly", "decaySecs": 0}})", "pianos", tail(false)},
      {R"({"reverb": {"mode": "releaseOnly", "size": "med"}})", "pianos", tail(true, S::Medium)},
      {R"({"reverb": {"mode": "releaseOnly", "size": "Large"}})", "pianos", tail(true, S::Long)},
      {R"({"reverb": {"mode": "releaseOnly", "size": " "}})", "pianos", tail(false)},
      {R"({"reverb": {"mode": "releaseOnly", "size": "huge"}})", "pianos", tail(true, S::Short)},
      {R"({"reverb": {"mode": "releaseOnly"}})", "synth_x", tail(true, S::Short)},
      {R"({"reverb": {"mode": "hall"}})", "synth_x", tail(false)},
      {R"({"reverb": {}, "releaseReverb": "long"})", "pianos", tail(true)},  // reverb wins, default
      {R"({"releaseReverb": "large"})", "pianos", tail(true, S::Short)},
      {R"({"releaseReverb": "LONG"})", "synth_x", tail(true, S::Long)},
      {R"({"releaseReverb": "medium"})", "pianos", tail(true, S::Medium)},
      {R"({"releaseReverb": ""})", "pianos", tail(false)},
      {R"({"releaseReverb": "None"})", "pianos", tail(false)},
      {R"({"releaseReverb": 2.0})", "pianos", tail(true, S::Long)},
      {R"({"releaseReverb": 1})", "pianos", tail(true, S::Medium)},
      {R"({"releaseReverb": 0.5})", "pianos", tail(true, S::Short)},
      {R"({"releaseReverb": -1})", "pianos", tail(false)},
  };
  // The streamed behavior and category name the failing row.
  for (const Case& c : cases) {
    EXPECT_EQ(derive_reverb(behavior_of(c.behavior), c.category), c.expected) << c.behavior << " in " << c.category;
  }
}

// Normal mode in melody gets decay 1.8, wet 0.25 and damping 0.58 by default; given values are
// bounded, so decay 0.01 rises to 0.05 and wet 9 falls to 4, and brightness 0.9 shows up as
// damping 0.1.
TEST(DeriveReverb, NormalModeGivesMelodyInstrumentsTheirOwnReverb) {
  const DerivedReverb plain = derive_reverb(behavior_of(R"({"reverb": {"mode": "normal"}})"), "melody");
  EXPECT_FALSE(plain.release_tail_on);
  ASSERT_TRUE(plain.reverb.has_value());
  EXPECT_FLOAT_EQ(plain.reverb->decay_secs, 1.8f);
  EXPECT_FLOAT_EQ(plain.reverb->wet, 0.25f);
  EXPECT_FLOAT_EQ(plain.reverb->damping, 0.58f);

  const DerivedReverb set = derive_reverb(
      behavior_of(R"({"reverb": {"mode": "Normal", "decaySecs": 0.01, "wet": 9, "brightness": 0.9}})"), "melody");
  ASSERT_TRUE(set.reverb.has_value());
  EXPECT_FLOAT_EQ(set.reverb->decay_secs, 0.05f);
  EXPECT_FLOAT_EQ(set.reverb->wet, 4.0f);
  EXPECT_NEAR(set.reverb->damping, 0.1f, 1e-6);
  // Negative wet is raised to 0, and brightness 3 gives damping 0 rather than a negative value.
  const DerivedReverb clamped =
      derive_reverb(behavior_of(R"({"reverb": {"mode": "normal", "wet": -1, "brightness": 3}})"), "melody");
  EXPECT_FLOAT_EQ(clamped.reverb->wet, 0.0f);
  EXPECT_FLOAT_EQ(clamped.reverb->damping, 0.0f);
  // "melody" must be the whole category word.
  EXPECT_FALSE(derive_reverb(behavior_of(R"({"reverb": {"mode": "normal"}})"), "melodyx").reverb.has_value());
}

// Writes instrument.json into a folder under the temporary library and looks records up by raw id,
// returning a copy or nullopt so absence can be asserted.
class RegistryBuild : public ::testing::Test {
 protected:
  void instrument(const fs::path& rel, const std::string& text) { write_file(lib / rel / "instrument.json", text); }
  std::optional<InstrumentRecord> record(const RecordMap& map, std::uint16_t id) {
    auto it = map.find(tone_from_id(id));
    if (it == map.end()) return std::nullopt;
    return it->second;
  }
  TempDir lib;
};

TEST_F(RegistryBuild, CopiesTheBehaviourAndDerivesTypeFolderAndPartner) {
  instrument("chords/pianos/Grand", R"({"coreTone": 300, "behavior": {"gain": -3, "gain2": 1.5, "pan4": -0.5,
    "minHoldMsLow": 300, "layerSplitPartner": 301, "mpe": {"press": true, "pressDb": 12}, "slideStyle": "hop",
    "extendLoops": true, "reverb": {"mode": "releaseOnly", "size": "long"}}})");
  instrument("melody/wind/Flute", R"({"coreTone": 22, "type": "organ"})");
  instrument("melody/wind/Oboe", R"({"coreTone": 302, "type": "nonsense"})");

  // With false, the stored folders stay relative to the library; the call with true further down
  // stores them joined to the library path.
  const auto map = build_registry_from_disk(lib.path(), {"chords/pianos/Grand", "melody/wind/Flute", "melody/wind/Oboe"},
                                            false);
  ASSERT_EQ(map.size(), 3u);
  const auto grand = record(map, 300);
  ASSERT_TRUE(grand.has_value());
  EXPECT_EQ(grand->folder, fs::path("chords/pianos/Grand"));
  EXPECT_EQ(grand->category, "pianos");
  EXPECT_EQ(grand->instrument_type, InstrumentType::Piano);
  EXPECT_FLOAT_EQ(grand->gain, -3.0f);
  EXPECT_EQ(grand->gain2, 1.5f);
  // Optional fields absent from the behavior, such as gain1 here and glide below, stay nullopt
  // rather than taking a default.
  EXPECT_EQ(grand->gain1, std::nullopt);
  EXPECT_EQ(grand->pan4, -0.5f);
  EXPECT_EQ(grand->min_hold_ms_low, 300u);
  EXPECT_EQ(grand->layer_split_partner, tone_from_id(301));
  EXPECT_EQ(grand->press, true);
  EXPECT_EQ(grand->glide, std::nullopt);
  EXPECT_EQ(grand->press_db, 12.0f);
  EXPECT_EQ(grand->slide_style, "hop");
  EXPECT_TRUE(grand->extend_loops);
  // The sidecar's releaseOnly reverb with size long is carried into the record's tail fields.
  EXPECT_TRUE(grand->release_tail_on);
  EXPECT_EQ(grand->release_tail_size, ReleaseTailSize::Long);
  EXPECT_FALSE(grand->suppress_release_on_chord_change);

  const auto flute = record(map, 22);  // Harp kind; the stored type word wins over the folder words
  ASSERT_TRUE(flute.has_value());
  EXPECT_EQ(flute->instrument_type, InstrumentType::Organ);
  EXPECT_TRUE(flute->layer_split_partner.is_none());
  // An unrecognised type word falls back to the type the folder path gives.
  EXPECT_EQ(record(map, 302)->instrument_type, instrument_type_for_folder("melody", "melody/wind/Oboe"));

  const auto full = build_registry_from_disk(lib.path(), {"melody/wind/Flute"}, true);
  EXPECT_EQ(full.at(tone_from_id(22)).folder, lib.path() / "melody/wind/Flute");
}

// One and Two share tone 400, and Two, listed later, wins; Off35 and Off36 collapse onto one key
// that Off36 holds; NoTone, Broken and BadKind each log once; Empty, which has no instrument.json,
// and Missing are passed over silently, which leaves two records.
TEST_F(RegistryBuild, LaterFolderWinsAnEqualKeyAndBadFilesArePassedOver) {
  RecordingLogger logs;
  instrument("bass/One", R"({"coreTone": 400})");
  instrument("bass/Two", R"({"coreTone": 400})");
  instrument("bass/Off35", R"({"coreTone": 35})");
  instrument("bass/Off36", R"({"coreTone": 36})");
  instrument("bass/NoTone", R"({"id": "x"})");
  instrument("bass/Broken", R"({"coreTone": 401,)");
  instrument("bass/BadKind", R"({"coreTone": 402, "behavior": {"pianoFamily": 1}})");
  fs::create_directories(lib / "bass/Empty");

  const auto map = build_registry_from_disk(
      lib.path(), {"bass/One", "bass/Two", "bass/Off35", "bass/Off36", "bass/NoTone", "bass/Broken", "bass/BadKind",
                   "bass/Empty", "bass/Missing"},
      false);
  ASSERT_EQ(map.size(), 2u);
  EXPECT_EQ(record(map, 400)->folder, fs::path("bass/Two"));
  // Unlisted ids below 200 share the key Off; the later folder holds it.
  EXPECT_EQ(record(map, 0)->folder, fs::path("bass/Off36"));
  // The shared key still carries the winning raw id.
  EXPECT_EQ(map.find(tone_from_id(0))->first.custom_index, 36);

  // Counting the shared prefix shows exactly three bad files were logged; the next lines tie two
  // of them to their reasons.
  EXPECT_EQ(logs.count("[discovery] bad instrument.json at "), 3u);
  EXPECT_EQ(logs.count((lib / "bass/NoTone/instrument.json").string() + ": missing field `coreTone`"), 1u);
  EXPECT_EQ(logs.count((lib / "bass/BadKind/instrument.json").string() + ": invalid type"), 1u);
  EXPECT_EQ(logs.count("Empty"), 0u);
}

TEST_F(RegistryBuild, PatchyReleaseCoverageSuppressesTheChordChangeRelease) {
  RecordingLogger logs;
  // Each folder gets the same three samples plus a non-audio file, its own samples.json, and an
  // instrument.json with the given tone.
  const auto folder_with = [&](const char* name, const std::string& samples_json, const char* tone) {
    const fs::path rel = fs::path("chords/pianos") / name;
    add_samples(lib / rel, {"048_C3.wav", "050_D3.wav", "052_E3_rel.wav", "notes.txt"});
    write_file(lib / rel / "samples.json", samples_json);
    instrument(rel, std::string(R"({"coreTone": )") + tone + "}");
    return rel;
  };
  // Patchy: 048_C3 and the release sample have release points but 050_D3 does not, so coverage is
  // partial.
  const auto patchy = folder_with("Patchy", R"({"048_C3": {"release_point": 10}, "052_E3_rel": {"release_point": 5}})",
                                  "500");
  // Skipped: with the skip_folder marker no suppression is derived, despite partial release
  // points.
  const auto skipped = folder_with(
      "Skipped", R"({"skip_folder": "has_rel_samples", "048_C3": {"release_point": 10}})", "501");
  // Full: both plain samples are covered, one keyed with its .wav extension, and the missing
  // release point on 052_E3_rel does not make it patchy.
  const auto full = folder_with("Full", R"({"048_C3.wav": {"release_point": 1}, "050_D3": {"release_point": 2}})",
                                "502");
  // None: no release points at all, which is not treated as patchy.
  const auto none = folder_with("None", R"({"048_C3": {"start_trim": 1}})", "503");
  const fs::path keyed = folder_with("Keyed", R"({"048_C3": {"release_point": 10}})", "504");
  // Rewrites Keyed's instrument.json so an explicit false overrides what its patchy coverage would
  // derive.
  instrument(keyed, R"({"coreTone": 504, "behavior": {"suppressReleaseOnChordChange": false}})");

  const auto map = build_registry_from_disk(lib.path(), {patchy, skipped, full, none, keyed}, false);
  EXPECT_TRUE(record(map, 500)->suppress_release_on_chord_change);
  EXPECT_FALSE(record(map, 501)->suppress_release_on_chord_change);
  EXPECT_FALSE(record(map, 502)->suppress_release_on_chord_change);
  EXPECT_FALSE(record(map, 503)->suppress_release_on_chord_change);
  EXPECT_FALSE(record(map, 504)->suppress_release_on_chord_change);
  // Only Patchy produces an instrument-load message.
  EXPECT_EQ(logs.count("[instrument-load] "), 1u);
  EXPECT_EQ(logs.count((lib / patchy).string() +
                       ": auto-suppressing chord-change release (patchy release_point coverage)"),
            1u);
}

// The samples and samples.json come from a .quiravo pack rather than loose files; only 060_C4 has
// a release point, so coverage is patchy and suppression is derived.
TEST_F(RegistryBuild, CoverageCountsPackedSamples) {
  const fs::path rel = "melody/Packed";
  write_file(lib / rel / "Packed.quiravo",
             quiravo::testing::pack_of({{"060_C4.wav", "RIFF"},
                                        {"062_D4.wav", "RIFF"},
                                        {"samples.json", R"({"060_C4": {"release_point": 7}})"}}));
  instrument(rel, R"({"coreTone": 600})");
  const auto map = build_registry_from_disk(lib.path(), {rel}, false);
  EXPECT_TRUE(record(map, 600)->suppress_release_on_chord_change);
}

}  // namespace
}  // namespace quiravo::catalogue
