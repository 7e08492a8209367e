// Sidecar generation over fixture libraries: the flat document byte for byte,
// unique ids and tones from 256, hi/lo pairs fresh and healed, S/A/T/B sets
// (a soprano that cannot be read or parsed leaves the set alone), the empty
// samples.json only where a folder has no per-sample data at all, the
// category-folder restriction, and a second run that writes nothing.
#include "catalogue/sidecar_generation.h"

#include <gtest/gtest.h>

#include "support/library_fixture.h"
#include "catalogue/generated_sidecars.h"

namespace quiravo::catalogue {
using namespace quiravo::file_access;
namespace {

namespace fs = std::filesystem;
using quiravo::testing::add_samples;
using quiravo::testing::at;
using quiravo::testing::pack_of;
using quiravo::testing::parse_file;
using quiravo::testing::read_file;
using quiravo::testing::RecordingLogger;
using quiravo::testing::snapshot;
using quiravo::testing::TempDir;
using quiravo::testing::write_file;

// The exact bytes expected for a flat piano: keys sorted at every level, two-space indent and a
// closing newline. coreTone 256 is the first tone handed out. minHoldMsLow 300 and minHoldMsHigh
// 100 are the pair {300, 100} that min_hold_defaults gives for "pianos", and varyTuneCents 2.0 is
// tuning_variation_default("pianos"); both are checked in SidecarDefaults.
constexpr const char* kGrandPiano = R"({
  "behavior": {
    "gain": 0.0,
    "layerSplitPartner": null,
    "minHoldMsHigh": 100,
    "minHoldMsLow": 300,
    "pianoFamily": true,
    "supportsPedalDown": false,
    "suppressReleaseOnChordChange": false,
    "tailNotSmooth": false,
    "usesPhraseStartDyn1": false,
    "varyTuneCents": 2.0
  },
  "category": "pianos",
  "coreTone": 256,
  "id": "Grand_Piano",
  "menuHidden": false,
  "name": "Grand Piano",
  "type": "piano",
  "voicing": {
    "alwaysSustains": false,
    "disableHumanise": false,
    "forceMonophonic": false,
    "layerSplit": null,
    "lowestSampleMidi": null,
    "melodyTone": null,
    "spreadBarZoom": null,
    "spreadDefault": null,
    "spreadHighMin": null,
    "spreadLowMin": null,
    "voiceLead": null
  }
}
)";

// Yields 0 when get_u64 gives no value, so a missing or non-numeric coreTone shows up as a
// mismatch rather than a crash.
std::uint64_t tone_of(const fs::path& file) { return at(parse_file(file), {"coreTone"}).get_u64().value_or(0); }
// Any id value that is not a string, such as null, reads as the empty string.
std::string id_of(const fs::path& file) {
  const json::Value id = at(parse_file(file), {"id"});
  return id.is_string() ? id.as_string() : std::string();
}

// The category "pianos" and the name "Grand Piano" come from the folder path: its parent folder,
// and its own name with underscores turned to spaces. Each log line must appear exactly once.
TEST(SidecarGeneration, FlatPianoGetsTheFirstToneAndThePianoDefaults) {
  RecordingLogger logs;
  TempDir lib;
  const fs::path folder = lib / "chords/pianos/Grand_Piano";
  add_samples(folder, {"048_C3.wav", "060_C4.wav"});
  ensure_instrument_sidecars(lib.path(), false);
  EXPECT_EQ(read_file(folder / "instrument.json"), kGrandPiano);
  EXPECT_EQ(read_file(folder / "samples.json"), "{}\n");
  EXPECT_EQ(logs.count("[auto-sidecar] generated flat (tone 256) " + (folder / "instrument.json").string()), 1u);
  EXPECT_EQ(logs.count("[auto-sidecar] generated empty samples.json " + (folder / "samples.json").string()), 1u);
}

// Tones 256 and 257 and the ids "Grand_Piano" and "Grand_Piano-pianos" are taken before the run.
// The new piano therefore gets the next free tone, 258. Its id falls past the parent-folder suffix
// to the tone suffix, "Grand_Piano-258". The chords Strings keeps its plain id. The second
// "Strings" is told apart by its parent folder, "melody", and takes tone 260.
TEST(SidecarGeneration, IdsAndTonesAvoidWhatTheLibraryAlreadyUses) {
  TempDir lib;
  write_file(lib / "bass/Old/instrument.json", R"({"coreTone": 256, "id": "Grand_Piano"})");
  write_file(lib / "bass/Older/instrument.json", R"({"coreTone": 257, "id": "Grand_Piano-pianos"})");
  add_samples(lib / "chords/pianos/Grand_Piano", {"048_C3.wav"});
  add_samples(lib / "chords/strings/Strings", {"048_C3.wav"});
  add_samples(lib / "melody/Strings", {"048_C3.wav"});
  add_samples(lib / "melody/Strings2/1", {"060_C4.wav"});  // samples in a layer folder count
  ensure_instrument_sidecars(lib.path(), false);
  const fs::path grand = lib / "chords/pianos/Grand_Piano/instrument.json";
  EXPECT_EQ(tone_of(grand), 258u);
  EXPECT_EQ(id_of(grand), "Grand_Piano-258");
  EXPECT_EQ(id_of(lib / "chords/strings/Strings/instrument.json"), "Strings");
  EXPECT_EQ(tone_of(lib / "melody/Strings/instrument.json"), 260u);
  EXPECT_EQ(id_of(lib / "melody/Strings/instrument.json"), "Strings-melody");
  // The sidecar goes in the folder that holds the layer folder "1", not in the layer folder
  // itself.
  EXPECT_TRUE(fs::exists(lib / "melody/Strings2/instrument.json"));

  // Extra identities (the primary library's, for a second location) are taken too.
  TempDir other;
  // The true flag is the one that CategoryFoldersOnlyAndTheSolfegeRestore shows limiting a run to
  // category folders; "bass" is one of them, so this folder is still written.
  add_samples(other / "bass/Strings", {"040_E2.wav"});
  // Tones 256 and 257 count as taken, so the tone is 258. The id "Strings" counts as taken, so the
  // parent-folder suffix gives "Strings-bass".
  UsedIdentities extra;
  extra.tones = {256, 257};
  extra.ids = {"Strings"};
  ensure_instrument_sidecars(other.path(), true, extra);
  EXPECT_EQ(tone_of(other / "bass/Strings/instrument.json"), 258u);
  EXPECT_EQ(id_of(other / "bass/Strings/instrument.json"), "Strings-bass");
}

// An instrument.json anywhere below the sample folder counts as an existing definition. Neither
// sidecar is written for Kit.
TEST(SidecarGeneration, FolderWithAnInstrumentJsonBelowIsLeftAlone) {
  TempDir lib;
  add_samples(lib / "melody/Kit", {"060_C4.wav"});
  write_file(lib / "melody/Kit/part/instrument.json", R"({"coreTone": 300})");
  ensure_instrument_sidecars(lib.path(), false);
  EXPECT_FALSE(fs::exists(lib / "melody/Kit/instrument.json"));
  EXPECT_FALSE(fs::exists(lib / "melody/Kit/samples.json"));
}

// Tones 256 and 258 are taken, so the free ones are 257 and 259. The lo member takes the lower,
// 257, and hi takes 259. Only hi is visible and carries the plain id, the plain name and the
// layerSplit object. Each member names the other's tone as its partner. Pair members get no piano
// defaults even under "pianos": pianoFamily is false and neither type nor minHoldMsLow is present.
// The pair folder itself gets no instrument.json.
TEST(SidecarGeneration, FreshLayerPair) {
  TempDir lib;
  write_file(lib / "bass/A/instrument.json", R"({"coreTone": 256})");
  write_file(lib / "bass/B/instrument.json", R"({"coreTone": 258})");
  const fs::path pair = lib / "chords/pianos/Split_Keys";
  add_samples(pair / "hi", {"060_C4.wav"});
  add_samples(pair / "lo", {"036_C2.wav"});
  ensure_instrument_sidecars(lib.path(), false);

  const json::Value hi = parse_file(pair / "hi/instrument.json");
  const json::Value lo = parse_file(pair / "lo/instrument.json");
  EXPECT_EQ(at(lo, {"coreTone"}), json::Value(257));
  EXPECT_EQ(at(hi, {"coreTone"}), json::Value(259));
  EXPECT_EQ(at(hi, {"id"}), json::Value("Split_Keys"));
  EXPECT_EQ(at(lo, {"id"}), json::Value("Split_Keys-lo"));
  EXPECT_EQ(at(hi, {"name"}), json::Value("Split Keys"));
  EXPECT_EQ(at(lo, {"name"}), json::Value("Split Keys lo"));
  EXPECT_EQ(at(hi, {"menuHidden"}), json::Value(false));
  EXPECT_EQ(at(lo, {"menuHidden"}), json::Value(true));
  EXPECT_EQ(at(hi, {"behavior", "layerSplitPartner"}), json::Value(257));
  EXPECT_EQ(at(lo, {"behavior", "layerSplitPartner"}), json::Value(259));
  EXPECT_EQ(at(hi, {"voicing", "layerSplit", "loCoreTone"}), json::Value(257));
  EXPECT_EQ(at(hi, {"voicing", "layerSplit", "hiCoreTone"}), json::Value(259));
  EXPECT_EQ(at(hi, {"voicing", "layerSplit", "lowestNCount"}), json::Value(2));
  EXPECT_TRUE(lo.find("voicing")->find("layerSplit")->is_null());
  EXPECT_EQ(at(hi, {"behavior", "pianoFamily"}), json::Value(false));
  EXPECT_EQ(hi.find("type"), nullptr);
  EXPECT_EQ(hi.find("behavior")->find("minHoldMsLow"), nullptr);
  EXPECT_EQ(read_file(pair / "hi/samples.json"), "{}\n");
  EXPECT_EQ(read_file(pair / "lo/samples.json"), "{}\n");
  EXPECT_FALSE(fs::exists(pair / "instrument.json"));
}

// Healing writes only the missing member. It takes the survivor's tone as its partner and the
// visibility opposite to the survivor's. The layerSplit object goes with the visible member.
TEST(SidecarGeneration, HealedPairMemberTakesTheOppositeVisibility) {
  TempDir lib;
  const fs::path a = lib / "melody/A";  // a hidden high member survives
  add_samples(a / "hi", {"060_C4.wav"});
  add_samples(a / "lo", {"036_C2.wav"});
  write_file(a / "hi/instrument.json", R"({"coreTone": 300, "id": "A", "menuHidden": true})");
  const fs::path b = lib / "melody/B";  // a visible low member survives
  add_samples(b / "hi", {"060_C4.wav"});
  add_samples(b / "lo", {"036_C2.wav"});
  write_file(b / "lo/instrument.json", R"({"coreTone": 301, "id": "B-lo"})");
  const fs::path c = lib / "melody/C";  // survivor without an id: left incomplete
  add_samples(c / "hi", {"060_C4.wav"});
  add_samples(c / "lo", {"036_C2.wav"});
  write_file(c / "hi/instrument.json", R"({"coreTone": 302})");

  RecordingLogger logs;
  ensure_instrument_sidecars(lib.path(), false);
  const json::Value a_lo = parse_file(a / "lo/instrument.json");
  EXPECT_EQ(at(a_lo, {"coreTone"}), json::Value(256));
  EXPECT_EQ(at(a_lo, {"id"}), json::Value("A-lo"));
  EXPECT_EQ(at(a_lo, {"menuHidden"}), json::Value(false));
  EXPECT_EQ(at(a_lo, {"behavior", "layerSplitPartner"}), json::Value(300));
  EXPECT_EQ(at(a_lo, {"voicing", "layerSplit", "loCoreTone"}), json::Value(256));
  EXPECT_EQ(at(a_lo, {"voicing", "layerSplit", "hiCoreTone"}), json::Value(300));
  EXPECT_EQ(logs.count("[auto-sidecar] generated heal-lo (tone 256, partner 300) "), 1u);
  EXPECT_FALSE(fs::exists(a / "hi/samples.json"));  // only the written member's folder
  EXPECT_EQ(read_file(a / "lo/samples.json"), "{}\n");

  const json::Value b_hi = parse_file(b / "hi/instrument.json");
  // 257, not 256, because A's lo member took 256 earlier in the same run. The id "B" and the name
  // "B" come from the set folder's name.
  EXPECT_EQ(at(b_hi, {"coreTone"}), json::Value(257));
  EXPECT_EQ(at(b_hi, {"id"}), json::Value("B"));
  EXPECT_EQ(at(b_hi, {"name"}), json::Value("B"));
  EXPECT_EQ(at(b_hi, {"menuHidden"}), json::Value(true));
  EXPECT_EQ(at(b_hi, {"behavior", "layerSplitPartner"}), json::Value(301));
  EXPECT_TRUE(b_hi.find("voicing")->find("layerSplit")->is_null());
  EXPECT_EQ(logs.count("[auto-sidecar] generated heal-hi (tone 257, partner 301) "), 1u);

  // The hi survivor has no id, so no lo member is written for C.
  EXPECT_FALSE(fs::exists(c / "lo/instrument.json"));
}

// notes.txt is not a sample, so the soprano range below is 60 to 79. The tenor has one sample, so
// its low and high are equal.
class SatbGeneration : public ::testing::Test {
 protected:
  void SetUp() override {
    add_samples(set / "S", {"060_C4.wav", "079_G5.wav", "notes.txt"});
    add_samples(set / "A", {"055_G3.wav", "074_D5.wav"});
    add_samples(set / "T", {"048_C3.wav"});
    add_samples(set / "B", {"040_E2.wav", "062_D4.wav"});
  }
  TempDir lib;
  fs::path set = lib / "chords/choir/Chamber_Choir";
};

// Tones are handed out from bass upward: B 256, T 257, A 258, S 259. Only the soprano is visible,
// and only it holds the satb object. That object lists each voice's tone and its lowest and
// highest note, taken from the sample name prefixes. The overall low, 40, is the bass low, and the
// overall high, 79, is the soprano high.
TEST_F(SatbGeneration, FreshSetGetsFourVoicesWithTheirRanges) {
  ensure_instrument_sidecars(lib.path(), false);
  const json::Value s = parse_file(set / "S/instrument.json");
  EXPECT_EQ(at(s, {"coreTone"}), json::Value(259));
  EXPECT_EQ(at(s, {"id"}), json::Value("Chamber_Choir"));
  EXPECT_EQ(at(s, {"name"}), json::Value("Chamber Choir"));
  EXPECT_EQ(at(s, {"menuHidden"}), json::Value(false));
  const json::Value expected_ranges = *json::parse(R"({"s": 259, "a": 258, "t": 257, "b": 256,
    "sLow": 60, "sHigh": 79, "aLow": 55, "aHigh": 74, "tLow": 48, "tHigh": 48, "bLow": 40, "bHigh": 62,
    "low": 40, "high": 79})");
  EXPECT_EQ(at(s, {"voicing", "satb"}), expected_ranges);
  const struct {
    const char* voice;
    int tone;
    const char* id;
    const char* name;
  } others[] = {{"A", 258, "Chamber_Choir-A", "Chamber Choir alto"},
                {"T", 257, "Chamber_Choir-T", "Chamber Choir tenor"},
                {"B", 256, "Chamber_Choir-B", "Chamber Choir bass"}};
  for (const auto& v : others) {
    const json::Value doc = parse_file(set / v.voice / "instrument.json");
    EXPECT_EQ(at(doc, {"coreTone"}), json::Value(v.tone)) << v.voice;
    EXPECT_EQ(at(doc, {"id"}), json::Value(v.id));
    EXPECT_EQ(at(doc, {"name"}), json::Value(v.name));
    EXPECT_EQ(at(doc, {"menuHidden"}), json::Value(true));
    // The ASSERT proves the satb key exists, so the is_null check below tests a stored null rather
    // than a missing key.
    ASSERT_NE(doc.find("voicing")->find("satb"), nullptr);
    EXPECT_TRUE(doc.find("voicing")->find("satb")->is_null());
    EXPECT_EQ(read_file(set / v.voice / "samples.json"), "{}\n");
  }
  EXPECT_FALSE(fs::exists(set / "instrument.json"));
}

// A soprano whose satb is null counts as having no ranges. The whole set is regenerated, replacing
// the id "old" and the alto's own file as well.
TEST_F(SatbGeneration, SopranoWithoutRangesIsWrittenAnewWithTheWholeSet) {
  write_file(set / "S/instrument.json", R"({"coreTone": 400, "id": "old", "voicing": {"satb": null}})");
  write_file(set / "A/instrument.json", R"({"coreTone": 401})");
  ensure_instrument_sidecars(lib.path(), false);
  // 400 and 401 were in use when the run began, so the new tones start at 256.
  EXPECT_EQ(tone_of(set / "S/instrument.json"), 259u);
  EXPECT_EQ(tone_of(set / "A/instrument.json"), 258u);
  EXPECT_EQ(id_of(set / "S/instrument.json"), "Chamber_Choir");
}

// Any non-null satb object on the soprano, even one with only "s", freezes the set. The absent A,
// T and B files stay absent, and no byte changes.
TEST_F(SatbGeneration, SopranoWithRangesLeavesTheSetAloneEvenWithVoicesMissing) {
  const std::string soprano = R"({"coreTone": 400, "voicing": {"satb": {"s": 400}}})";
  write_file(set / "S/instrument.json", soprano);
  const auto before = snapshot(lib.path());
  ensure_instrument_sidecars(lib.path(), false);
  EXPECT_EQ(snapshot(lib.path()), before);
  EXPECT_FALSE(fs::exists(set / "A/instrument.json"));
}

// A trailing comma makes the soprano unparseable. The set, including the alto's existing file,
// must stay byte for byte, and the failure must be logged once.
TEST_F(SatbGeneration, SopranoThatCannotBeParsedOrReadLeavesTheSetAlone) {
  RecordingLogger logs;
  write_file(set / "S/instrument.json", R"({"coreTone": 400, "voicing": {"satb": {"s": 400}},)");
  write_file(set / "A/instrument.json", R"({"coreTone": 401, "gain": 3})");
  const auto before = snapshot(lib.path());
  ensure_instrument_sidecars(lib.path(), false);
  EXPECT_EQ(snapshot(lib.path()), before);
  EXPECT_EQ(logs.count("[auto-sidecar] cannot parse " + (set / "S/instrument.json").string()), 1u);

  // A soprano path that exists but cannot be read as a file.
  fs::remove(set / "S/instrument.json");
  fs::create_directories(set / "S/instrument.json");
  const auto before_unreadable = snapshot(lib.path());
  ensure_instrument_sidecars(lib.path(), false);
  EXPECT_EQ(snapshot(lib.path()), before_unreadable);
  // logs has recorded both runs, so exactly one "cannot read" line proves the second run logged it
  // once.
  EXPECT_EQ(logs.count("[auto-sidecar] cannot read " + (set / "S/instrument.json").string()), 1u);
}

// Each of these counts as per-sample data and blocks the write: a loose samples.json (kept byte
// for byte), a pack holding a samples.json, a loops.json, or a releases.json. Only the folder with
// none of them gets "{}\n".
TEST(EnsureSamplesSidecar, WritesOnlyWhereTheFolderHasNoSampleData) {
  TempDir lib;
  // Creates the folder first, so ensure_samples_sidecar sees an existing, empty directory.
  const auto folder = [&](const char* name) {
    const fs::path f = lib / name;
    fs::create_directories(f);
    return f;
  };
  const fs::path empty = folder("empty");
  const fs::path loose = folder("loose");
  write_file(loose / "samples.json", R"({"048": {"loop_start": 1}})");
  const fs::path packed = folder("packed");
  write_file(packed / "packed.quiravo", pack_of({{"samples.json", R"({"048": {"loop_start": 1}})"}, {"048_C.wav", "x"}}));
  const fs::path legacy_loops = folder("legacy_loops");
  write_file(legacy_loops / "loops.json", R"({"048": [1, 2]})");
  const fs::path legacy_releases = folder("legacy_releases");
  write_file(legacy_releases / "releases.json", R"({"048": {"release_point": 9}})");

  for (const fs::path& f : {empty, loose, packed, legacy_loops, legacy_releases}) ensure_samples_sidecar(f);
  EXPECT_EQ(read_file(empty / "samples.json"), "{}\n");
  EXPECT_EQ(read_file(loose / "samples.json"), R"({"048": {"loop_start": 1}})");
  EXPECT_FALSE(fs::exists(packed / "samples.json"));
  EXPECT_FALSE(fs::exists(legacy_loops / "samples.json"));
  EXPECT_FALSE(fs::exists(legacy_releases / "samples.json"));
}

// Names count as electric pianos by whole words such as "rhodes", "wurli" and "ep", matched
// without regard to case. Words split on space, "-", "_" and "/". The category itself must match
// case for case: "Pianos" yields nothing, while "e-piano" yields the EP pair whatever the name.
TEST(SidecarDefaults, HoldTimesAndTuningVariationByCategoryAndName) {
  using Hold = std::optional<std::pair<std::uint32_t, std::uint32_t>>;
  const Hold ep{{150u, 100u}};
  const Hold piano{{300u, 100u}};
  EXPECT_EQ(min_hold_defaults("pianos", "Rhodes Mk1"), ep);
  EXPECT_EQ(min_hold_defaults("pianos", "old-WURLI_73"), ep);
  EXPECT_EQ(min_hold_defaults("pianos", "Yamaha/EP"), ep);
  EXPECT_EQ(min_hold_defaults("pianos", "Grand"), piano);
  EXPECT_EQ(min_hold_defaults("pianos", "Deep Grand"), piano);  // "deep" is not "ep"
  EXPECT_EQ(min_hold_defaults("pianos", "Rhodes.Mk1"), piano);  // "." does not split words
  EXPECT_EQ(min_hold_defaults("e-piano", "Anything"), ep);
  EXPECT_EQ(min_hold_defaults("guitars", "Rhodes"), std::nullopt);
  EXPECT_EQ(min_hold_defaults("Pianos", "Grand"), std::nullopt);

  // Categories without a default, here "organs" and "melody", give nullopt rather than a number.
  EXPECT_EQ(tuning_variation_default("pianos"), 2.0);
  EXPECT_EQ(tuning_variation_default("e-piano"), 2.0);
  EXPECT_EQ(tuning_variation_default("synth_pads"), 3.0);
  EXPECT_EQ(tuning_variation_default("guitars"), 8.0);
  EXPECT_EQ(tuning_variation_default("orch"), 8.0);
  EXPECT_EQ(tuning_variation_default("organs"), std::nullopt);
  EXPECT_EQ(tuning_variation_default("melody"), std::nullopt);
}

// With true, only category folders are worked: melody/Flute is written, other/Thing is not, and
// the solfege pack is not unpacked. With false, other/Thing is written too. The pack's
// instrument.json and _credit.txt are restored as loose files with their packed bytes, not
// regenerated.
TEST(SidecarGeneration, CategoryFoldersOnlyAndTheSolfegeRestore) {
  TempDir lib;
  add_samples(lib / "other/Thing", {"060_C4.wav"});
  add_samples(lib / "melody/Flute", {"072_C5.wav"});
  write_file(lib / "solfege/solfege.quiravo", pack_of({{"instrument.json", R"({"coreTone": 5, "id": "solfege"})"},
                                                       {"_credit.txt", "voices"}}));
  ensure_instrument_sidecars(lib.path(), true);
  EXPECT_FALSE(fs::exists(lib / "other/Thing/instrument.json"));
  EXPECT_TRUE(fs::exists(lib / "melody/Flute/instrument.json"));
  EXPECT_FALSE(fs::exists(lib / "solfege/instrument.json"));

  ensure_instrument_sidecars(lib.path(), false);
  EXPECT_TRUE(fs::exists(lib / "other/Thing/instrument.json"));
  EXPECT_EQ(read_file(lib / "solfege/instrument.json"), R"({"coreTone": 5, "id": "solfege"})");
  EXPECT_EQ(read_file(lib / "solfege/_credit.txt"), "voices");
}

TEST(SidecarGeneration, SecondRunWritesNothing) {
  TempDir lib;
  add_samples(lib / "chords/pianos/Grand", {"048_C3.wav"});
  add_samples(lib / "chords/pianos/Pair/hi", {"060_C4.wav"});
  add_samples(lib / "chords/pianos/Pair/lo", {"036_C2.wav"});
  for (const char* v : {"S", "A", "T", "B"}) add_samples(lib / "chords/choir/Choir" / v, {"060_C4.wav"});
  write_file(lib / "melody/Packed/Packed.quiravo",
             pack_of({{"060_C4.wav", "x"}, {"instrument.json", R"({"coreTone": 256, "id": "Grand"})"}}));
  ensure_instrument_sidecars(lib.path(), false);
  const auto first = snapshot(lib.path());
  // 8 sample and pack files; 2 for Grand, 4 for Pair, 8 for Choir, the restored file of Packed.
  EXPECT_EQ(first.size(), 23u);
  ensure_instrument_sidecars(lib.path(), false);
  // Equal snapshots mean the second run neither changed a byte nor added or removed a file.
  EXPECT_EQ(snapshot(lib.path()), first);
}

}  // namespace
}  // namespace quiravo::catalogue
