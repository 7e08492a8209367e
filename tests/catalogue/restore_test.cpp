// Restoring instrument.json and _credit.txt from packs: byte-identical copies
// when tone and id are free, reallocation of a single instrument's tone or id,
// all-or-nothing for hi/lo and S/A/T/B sets, credits into the instrument
// folder, broken members left to generation, existing files never touched.
#include "catalogue/pack_restore.h"

#include <gtest/gtest.h>

#include "support/library_fixture.h"
#include "catalogue/sidecar_generation.h"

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
using quiravo::testing::TempDir;
using quiravo::testing::write_file;

// Each test keeps one UsedIdentities set and one next_tone counter across its restore calls. A
// tone or id taken by an earlier restore is therefore seen by the later ones.
class PackRestore : public ::testing::Test {
 protected:
  // Writes F/<name of F>.quiravo with the given members.
  void pack(const fs::path& folder, const std::vector<std::pair<std::string, std::string>>& members) {
    write_file(folder / (folder.filename().string() + ".quiravo"), pack_of(members));
  }
  // The category defaults to melody and becomes the id suffix when an id is already taken.
  void restore(const std::vector<fs::path>& folders, const char* category = "melody") {
    restore_sidecars_from_pack(folders, category, used, next_tone);
  }
  RecordingLogger logs;
  TempDir lib;
  UsedIdentities used;
  std::uint64_t next_tone = kFirstGeneratedTone;
};

TEST_F(PackRestore, FreeToneAndIdRestoreBothFilesAsTheyAre) {
  const fs::path f = lib / "melody/Oboe";
  // The odd spacing checks that a free tone and id restore the exact bytes, not a reformatted
  // copy.
  const std::string member = "{\"id\":\"Oboe\",  \"coreTone\": 300}";  // any layout survives
  pack(f, {{"instrument.json", member}, {"_credit.txt", "by someone\n"}, {"060_C4.wav", "x"}});
  restore({f});
  EXPECT_EQ(read_file(f / "instrument.json"), member);
  EXPECT_EQ(read_file(f / "_credit.txt"), "by someone\n");
  // The restored tone and id are recorded as used. next_tone stays at its start, 256, because no
  // tone had to be allocated.
  EXPECT_EQ(used.tones, (std::set<std::uint64_t>{300}));
  EXPECT_EQ(used.ids.count("Oboe"), 1u);
  EXPECT_EQ(next_tone, 256u);
  EXPECT_EQ(logs.count("[pack] restored " + (f / "instrument.json").string() + " from the pack (tone 300)"), 1u);
  EXPECT_EQ(logs.count("[pack] restored " + (f / "_credit.txt").string() + " from " +
                       (f / "Oboe.quiravo").string()),
            1u);

  // Present files are never replaced, and nothing is logged for them.
  write_file(f / "instrument.json", "mine");
  write_file(f / "_credit.txt", "my credit");
  // Clearing the log makes the empty check below cover only the second restore.
  logs.clear();
  restore({f});
  EXPECT_EQ(read_file(f / "instrument.json"), "mine");
  EXPECT_EQ(read_file(f / "_credit.txt"), "my credit");
  EXPECT_TRUE(logs.records().empty());
}

TEST_F(PackRestore, CreditOfASubFolderPackGoesIntoTheInstrumentFolder) {
  const fs::path f = lib / "chords/pianos/Split";
  // Neither sub folder pack holds an instrument.json, so only their credits matter here.
  pack(f / "hi", {{"_credit.txt", "hi credit"}, {"060_C4.wav", "x"}});
  pack(f / "lo", {{"_credit.txt", "lo credit"}, {"036_C2.wav", "x"}});
  restore({f, f / "hi", f / "lo"});
  // Credits go to the instrument folder, not the sub folders. The hi folder is listed first and
  // its credit lands; lo's credit does not replace it.
  EXPECT_EQ(read_file(f / "_credit.txt"), "hi credit");
  EXPECT_FALSE(fs::exists(f / "hi/_credit.txt"));
  EXPECT_FALSE(fs::exists(f / "lo/_credit.txt"));
}

// 256 and 300 are taken and next_tone starts at 256, so allocation skips 256, gives 257, and
// leaves next_tone at 258.
TEST_F(PackRestore, SingleInstrumentWithATakenToneGetsTheNextFreeTone) {
  used.tones = {256, 300};
  const fs::path f = lib / "melody/Harp";
  pack(f, {{"instrument.json", R"({"zeta": 1, "coreTone": 300, "id": "Harp", "behavior": {"b": 2, "a": 1.0}})"}});
  restore({f});
  // A reallocated file is rewritten rather than copied: keys are sorted at every level, indented
  // by two spaces, and followed by a trailing newline. The value 1.0 keeps its written form.
  EXPECT_EQ(read_file(f / "instrument.json"), R"({
  "behavior": {
    "a": 1.0,
    "b": 2
  },
  "coreTone": 257,
  "id": "Harp",
  "zeta": 1
}
)");
  EXPECT_EQ(next_tone, 258u);
  EXPECT_EQ(used.tones.count(257), 1u);
  EXPECT_EQ(used.ids.count("Harp"), 1u);
  EXPECT_EQ(logs.count("[pack] restored " + (f / "instrument.json").string() +
                       " from the pack, but its tone/id was already in use here \u2014 reallocated to tone 257 "
                       "(the pack itself is unchanged)"),
            1u);
}

// Harp's id is taken but its tone 300 is free, so it keeps 300 and its id gains the category
// suffix. Organ has neither tone nor id. Since Harp allocated nothing, Organ gets the first
// generated tone, 256. With Organ taken, its id becomes Organ-organs, and other keys such as name
// are kept.
TEST_F(PackRestore, TakenIdOrMissingToneAndId) {
  used.ids = {"Harp", "Organ"};
  const fs::path harp = lib / "melody/Harp";
  pack(harp, {{"instrument.json", R"({"coreTone": 300, "id": "Harp"})"}});
  const fs::path organ = lib / "chords/organs/Organ";
  pack(organ, {{"instrument.json", R"({"name": "x"})"}});
  restore({harp});
  restore({organ}, "organs");
  const json::Value h = parse_file(harp / "instrument.json");
  EXPECT_EQ(at(h, {"coreTone"}), json::Value(300));  // its own tone, a new id
  EXPECT_EQ(at(h, {"id"}), json::Value("Harp-melody"));
  // The reallocation log names the tone even when only the id changed.
  EXPECT_EQ(logs.count("reallocated to tone 300 "), 1u);
  const json::Value o = parse_file(organ / "instrument.json");
  EXPECT_EQ(at(o, {"coreTone"}), json::Value(256));
  EXPECT_EQ(at(o, {"id"}), json::Value("Organ-organs"));
  EXPECT_EQ(at(o, {"name"}), json::Value("x"));
}

TEST_F(PackRestore, PairIsRestoredWholeOrNotAtAll) {
  const fs::path f = lib / "chords/pianos/Split";
  // The halves name each other through layerSplitPartner, which marks them as a hi/lo set.
  const std::string hi = R"({"coreTone": 300, "id": "Split", "behavior": {"layerSplitPartner": 301}})";
  const std::string lo = R"({"coreTone": 301, "id": "Split-lo", "behavior": {"layerSplitPartner": 300}})";
  pack(f / "hi", {{"instrument.json", hi}, {"060_C4.wav", "x"}});
  pack(f / "lo", {{"instrument.json", lo}, {"036_C2.wav", "x"}});

  // Only lo's tone is taken, yet neither half is restored, and a single log line names the
  // instrument folder.
  used.tones = {301};
  restore({f, f / "hi", f / "lo"}, "pianos");
  EXPECT_FALSE(fs::exists(f / "hi/instrument.json"));
  EXPECT_FALSE(fs::exists(f / "lo/instrument.json"));
  EXPECT_EQ(logs.count("[pack] " + f.string() +
                       ": the packed default instrument.json of this hi/lo or SATB set carries a tone or id already "
                       "in use \u2014 none of the set is restored; a fresh set will be generated"),
            1u);

  used.tones.clear();
  // With the clash gone, both halves come back byte for byte.
  restore({f, f / "hi", f / "lo"}, "pianos");
  EXPECT_EQ(read_file(f / "hi/instrument.json"), hi);
  EXPECT_EQ(read_file(f / "lo/instrument.json"), lo);
}

TEST_F(PackRestore, SetMemberByAnyNonNullMarker) {
  // "satb": false still marks a set member; an id clash then blocks the set.
  used.ids = {"Choir-A"};
  const fs::path f = lib / "chords/choir/Choir";
  // S's false marker makes this a set, so A's clash on Choir-A keeps both files from being
  // restored.
  pack(f / "S", {{"instrument.json", R"({"coreTone": 400, "id": "Choir", "voicing": {"satb": false}})"}});
  pack(f / "A", {{"instrument.json", R"({"coreTone": 401, "id": "Choir-A", "voicing": {"satb": null}})"}});
  restore({f, f / "S", f / "A"}, "choir");
  EXPECT_FALSE(fs::exists(f / "S/instrument.json"));
  EXPECT_FALSE(fs::exists(f / "A/instrument.json"));
}

TEST_F(PackRestore, BrokenMembersAreNotRestoredAndGenerationFillsIn) {
  const fs::path broken = lib / "melody/Broken";
  pack(broken, {{"instrument.json", R"({"coreTone": 300,)"}, {"060_C4.wav", "x"}});
  const fs::path list = lib / "melody/List";
  pack(list, {{"instrument.json", "[1]"}, {"060_C4.wav", "x"}});
  // The pass restores from packs and then generates whatever is still missing. Here the generated
  // defaults take their folder names as ids.
  ensure_instrument_sidecars(lib.path(), false);
  // The parse-failure line ends with the parser's message, so only its start is matched.
  EXPECT_EQ(logs.count("[pack] " + (broken / "Broken.quiravo").string() + ": packed instrument.json does not parse ("),
            1u);
  EXPECT_EQ(logs.count("[pack] " + (list / "List.quiravo").string() +
                       ": packed instrument.json is not a JSON object \u2014 not restored, a default will be generated"),
            1u);
  EXPECT_EQ(at(parse_file(broken / "instrument.json"), {"id"}), json::Value("Broken"));
  EXPECT_EQ(at(parse_file(list / "instrument.json"), {"id"}), json::Value("List"));
}

TEST_F(PackRestore, BlockedPackedPairIsGeneratedFresh) {
  // A loose file already holds tone 300, so the packed pair clashes and is blocked as a whole.
  write_file(lib / "bass/Other/instrument.json", R"({"coreTone": 300, "id": "Other"})");
  const fs::path f = lib / "chords/pianos/Split";
  add_samples(f / "hi", {"060_C4.wav"});
  add_samples(f / "lo", {"036_C2.wav"});
  pack(f / "hi", {{"instrument.json", R"({"coreTone": 300, "id": "Split", "behavior": {"layerSplitPartner": 301}})"}});
  pack(f / "lo", {{"instrument.json", R"({"coreTone": 301, "id": "Split-lo", "behavior": {"layerSplitPartner": 300}})"}});
  ensure_instrument_sidecars(lib.path(), false);
  EXPECT_EQ(logs.count("none of the set is restored"), 1u);
  // The blocked pair is generated fresh from the first generated tone: lo gets 256 and hi gets
  // 257.
  EXPECT_EQ(at(parse_file(f / "lo/instrument.json"), {"coreTone"}), json::Value(256));
  EXPECT_EQ(at(parse_file(f / "hi/instrument.json"), {"coreTone"}), json::Value(257));
}

}  // namespace
}  // namespace quiravo::catalogue
