// Repair passes 6 to 9: the releaseReverb migration table, the melody
// archetype from the loop signal of samples.json (loose and packed), and the
// strum and slide styles from the stored type word or the folder words.
#include <gtest/gtest.h>

#include "common/json_write.h"
#include "support/library_fixture.h"
#include "catalogue/sidecar_sync.h"

namespace quiravo::catalogue {
using namespace quiravo::file_access;
namespace {

namespace fs = std::filesystem;
using quiravo::testing::at;
using quiravo::testing::pack_of;
using quiravo::testing::parse_file;
using quiravo::testing::read_file;
using quiravo::testing::RecordingLogger;
using quiravo::testing::TempDir;
using quiravo::testing::write_file;

TEST(SyncReverbSchema, MigratesEveryFormOfTheOldSetting) {
  const std::pair<const char*, const char*> cases[] = {
      {"0", R"({"mode":"off"})"},
      {"-1", R"({"mode":"off"})"},
      {"\"\"", R"({"mode":"off"})"},
      {"\" \\t \"", R"({"mode":"off"})"},
      {"\" OFF \"", R"({"mode":"off"})"},
      {"\"None\"", R"({"mode":"off"})"},
      {"null", R"({"mode":"off"})"},
      {"true", R"({"mode":"off"})"},
      {"[1]", R"({"mode":"off"})"},
      {"{\"a\": 1}", R"({"mode":"off"})"},
      {"0.5", R"({"mode":"releaseOnly","size":"short"})"},
      {"0.7", R"({"mode":"releaseOnly","size":"short"})"},
      {"\"short\"", R"({"mode":"releaseOnly","size":"short"})"},
      {"\"tiny\"", R"({"mode":"releaseOnly","size":"short"})"},
      {"\"LARGE\"", R"({"mode":"releaseOnly","size":"short"})"},
      {"0.70001", R"({"mode":"releaseOnly","size":"medium"})"},
      {"1", R"({"mode":"releaseOnly","size":"medium"})"},
      {"1.5", R"({"mode":"releaseOnly","size":"medium"})"},
      {"\"MED\"", R"({"mode":"releaseOnly","size":"medium"})"},
      {"\"Medium\"", R"({"mode":"releaseOnly","size":"medium"})"},
      {"1.51", R"({"mode":"releaseOnly","size":"large"})"},
      {"2", R"({"mode":"releaseOnly","size":"large"})"},
      {"\" Long\"", R"({"mode":"releaseOnly","size":"large"})"},
  };
  // One file is rewritten on each pass, so each case starts again from its own old value.
  TempDir lib;
  const fs::path file = lib / "chords/pads/Pad/instrument.json";
  for (const auto& [old, reverb] : cases) {
    write_file(file, std::string(R"({"behavior": {"gain": 1.5, "releaseReverb": )") + old + "}}");
    RecordingLogger logger;
    sync_reverb_schema(lib.path());
    // The logger is created inside the loop, so each count covers one case only. Each pass must
    // log the migrated file exactly once.
    const json::Value behavior = at(parse_file(file), {"behavior"});
    // The gain key beside releaseReverb must survive, and releaseReverb must be replaced by reverb
    // rather than kept next to it.
    EXPECT_EQ(json::to_compact(behavior), std::string(R"({"gain":1.5,"reverb":)") + reverb + "}") << old;
    EXPECT_EQ(logger.count("[reverb-heal] migrated releaseReverb\u2192reverb for \"" + file.string() + "\""), 1u);
  }
}

TEST(SyncReverbSchema, LeavesFilesWithReverbOrWithoutBehaviorAlone) {
  TempDir lib;
  // A behavior that already has reverb, even a null one, keeps its releaseReverb. Files with no
  // behavior, with a behavior lacking releaseReverb, or with a behavior that is not an object are
  // passed over.
  const char* kept[] = {
      R"({"behavior": {"releaseReverb": "long", "reverb": null}})",
      R"({"coreTone": 5})",
      R"({"behavior": {"gain": 0}})",
      R"({"behavior": [1]})",
  };
  for (std::size_t i = 0; i < std::size(kept); ++i) {
    write_file(lib / "melody" / std::to_string(i) / "instrument.json", kept[i]);
  }
  RecordingLogger logger;
  sync_reverb_schema(lib.path());
  for (std::size_t i = 0; i < std::size(kept); ++i) {
    // Raw text is compared, not parsed JSON, so the files must not even be reformatted.
    EXPECT_EQ(read_file(lib / "melody" / std::to_string(i) / "instrument.json"), kept[i]);
  }
  EXPECT_TRUE(logger.records().empty());
}

TEST(SamplesLoopSignal, DecidedByAnyLoopStartLoopedByAnIntegerOne) {
  TempDir dir;
  // The first flag is set when any entry has a loop_start key, whatever its value. The second flag
  // is set only when some loop_start is a non-negative integer, so null, -3, 1.5 and "9" together
  // give {true, false}. Entries without loop_start, a top-level array and text that does not parse
  // give no signal.
  const std::pair<const char*, LoopSignal> cases[] = {
      {R"({"a": {"loop_start": 1200}, "b": {"loop_start": null}})", {true, true}},
      {R"({"a": {"loop_start": null}, "b": {"loop_start": -3}, "c": {"loop_start": 1.5}, "d": {"loop_start": "9"}})",
       {true, false}},
      {R"({"a": {"release_point": 5}, "b": 7})", {false, false}},
      {R"([{"loop_start": 1}])", {false, false}},
      {"{", {false, false}},
  };
  for (const auto& [text, signal] : cases) {
    write_file(dir / "samples.json", text);
    EXPECT_EQ(samples_loop_signal(dir.path()), signal) << text;
  }
  // A folder without samples.json gives the default, all-false signal.
  EXPECT_EQ(samples_loop_signal(dir / "none"), LoopSignal{});
  // With no loose samples.json, the file is read from the pack named after its folder. A
  // loop_start of 0 counts as looped.
  write_file(dir / "p/p.quiravo", pack_of({{"samples.json", R"({"a": {"loop_start": 0}})"}}));
  EXPECT_EQ(samples_loop_signal(dir / "p"), (LoopSignal{true, true}));
}

TEST(SyncMelodyArchetype, TakesTheArchetypeFromTheLoopSignal) {
  TempDir lib;
  const fs::path& r = lib.path();
  struct Case {
    const char* folder;
    const char* json;
    const char* samples;  // nullptr: no samples.json
    const char* voicing;  // the voicing afterwards; nullptr: file unchanged
  };
  // Looped samples give forceMonophonic, and unlooped ones with a loop_start key give
  // alwaysSustains. A folder is left alone if it has no loop_start key or no samples.json, if
  // either flag is already true, or if voicing is not an object. A flag already set to false is
  // kept and the other flag is added beside it. Folders outside melody are not touched.
  const Case cases[] = {
      {"melody/Looped", "{}", R"({"a": {"loop_start": 1200}, "b": {"loop_start": null}})",
       R"({"forceMonophonic":true})"},
      {"melody/Unlooped", "{}", R"({"a": {"loop_start": null}})", R"({"alwaysSustains":true})"},
      {"melody/NoKey", "{}", R"({"a": {"release_point": 1}})", nullptr},
      {"melody/NoFile", "{}", nullptr, nullptr},
      {"melody/KeepsFalse", R"({"voicing": {"alwaysSustains": false}})", R"({"a": {"loop_start": 5}})",
       R"({"alwaysSustains":false,"forceMonophonic":true})"},
      {"melody/KeepsMonoFalse", R"({"voicing": {"forceMonophonic": false}})", R"({"a": {"loop_start": null}})",
       R"({"alwaysSustains":true,"forceMonophonic":false})"},
      {"melody/AlreadyMono", R"({"voicing": {"forceMonophonic": true}})", R"({"a": {"loop_start": null}})", nullptr},
      {"melody/AlreadySustains", R"({"voicing": {"alwaysSustains": true}})", R"({"a": {"loop_start": 1}})", nullptr},
      {"melody/BadVoicing", R"({"voicing": 1})", R"({"a": {"loop_start": 1}})", nullptr},
      {"bass/Looped", "{}", R"({"a": {"loop_start": 1200}})", nullptr},  // not a melody instrument
  };
  for (const Case& c : cases) {
    write_file(r / c.folder / "instrument.json", c.json);
    if (c.samples != nullptr) write_file(r / c.folder / "samples.json", c.samples);
  }
  // A packed melody instrument's samples.json is read from its pack.
  write_file(r / "melody/Packed/instrument.json", "{}");
  write_file(r / "melody/Packed/Packed.quiravo", pack_of({{"samples.json", R"({"a": {"loop_start": 3}})"}}));

  RecordingLogger logger;
  sync_melody_archetype(r);
  for (const Case& c : cases) {
    if (c.voicing == nullptr) {
      // Unchanged files are compared as raw text, so they must not even be reformatted.
      EXPECT_EQ(read_file(r / c.folder / "instrument.json"), c.json) << c.folder;
    } else {
      EXPECT_EQ(json::to_compact(at(parse_file(r / c.folder / "instrument.json"), {"voicing"})), c.voicing) << c.folder;
    }
  }
  EXPECT_EQ(at(parse_file(r / "melody/Packed/instrument.json"), {"voicing", "forceMonophonic"}), json::Value(true));
  EXPECT_EQ(logger.count("[melody-archetype] \"" + (r / "melody/Looped/instrument.json").string() + "\" \u2192 Mono"), 1u);
  // AlwaysSustains is logged for Unlooped and KeepsMonoFalse. Mono is logged for Looped,
  // KeepsFalse and Packed.
  EXPECT_EQ(logger.count("\u2192 AlwaysSustains"), 2u);
  EXPECT_EQ(logger.count("\u2192 Mono"), 3u);
}

TEST(SyncStrumAndSlideStyle, FollowTheStoredTypeOrTheFolderWords) {
  TempDir lib;
  const fs::path& r = lib.path();
  struct Case {
    const char* folder;
    const char* json;
    const char* strum;  // voicing.strumStyle afterwards, nullptr: absent
    const char* slide;  // behavior.slideStyle afterwards, nullptr: absent
  };
  // A recognised stored type word decides first. "Guitar" with a capital is not recognised, so the
  // folder word guitars decides instead. Guitar and harp words give strum guitar and slide hop. A
  // type of piano gives no strum and slide off. bass_gtr gives hop, synth_pads and bowed strings
  // give bend, and a flute gives off. A folder with no matching word gets neither key, and values
  // already set are kept.
  const Case cases[] = {
      {"chords/guitars/Nylon", "{}", "guitar", "hop"},
      {"chords/orch/Concert Harp", "{}", "guitar", "hop"},
      {"chords/pads/Any", R"({"type": "harp"})", "guitar", "hop"},           // stored word wins
      {"chords/guitars/Capital", R"({"type": "Guitar"})", "guitar", "hop"},  // not a word: folder words
      {"chords/guitars/Keys", R"({"type": "piano"})", nullptr, "off"},
      {"bass/bass_gtr/Jazz", "{}", nullptr, "hop"},
      {"chords/synth_pads/Warm", "{}", nullptr, "bend"},
      {"chords/orch/Cello", "{}", nullptr, "bend"},
      {"chords/orch/Violin Section", "{}", nullptr, "bend"},
      {"melody/wind/Flute", "{}", nullptr, "off"},
      {"chords/pads/Plain", "{}", nullptr, nullptr},  // no type at all
      {"chords/guitars/Set", R"({"voicing": {"strumStyle": "none"}, "behavior": {"slideStyle": "bend"}})", "none",
       "bend"},
  };
  for (const Case& c : cases) write_file(r / c.folder / "instrument.json", c.json);
  // Non-object voicing and behavior values must survive both passes byte for byte.
  write_file(r / "chords/guitars/Odd/instrument.json", R"({"voicing": 2, "behavior": "x"})");

  RecordingLogger logger;
  sync_strum_style(r);
  sync_slide_style(r);
  for (const Case& c : cases) {
    const json::Value doc = parse_file(r / c.folder / "instrument.json");
    EXPECT_EQ(at(doc, {"voicing", "strumStyle"}), c.strum ? json::Value(c.strum) : json::Value()) << c.folder;
    EXPECT_EQ(at(doc, {"behavior", "slideStyle"}), c.slide ? json::Value(c.slide) : json::Value()) << c.folder;
  }
  // Raw text shows that a folder matching nothing is not rewritten.
  EXPECT_EQ(read_file(r / "chords/pads/Plain/instrument.json"), "{}");
  EXPECT_EQ(read_file(r / "chords/guitars/Odd/instrument.json"), R"({"voicing": 2, "behavior": "x"})");
  EXPECT_EQ(logger.count("[strum-style] flagged \"" + (r / "chords/guitars/Nylon/instrument.json").string() +
                         "\" strumStyle=guitar"),
            1u);
  EXPECT_EQ(logger.count("[slide-style] seeded \"" + (r / "melody/wind/Flute/instrument.json").string() +
                         "\" slideStyle=off"),
            1u);
}

}  // namespace
}  // namespace quiravo::catalogue
