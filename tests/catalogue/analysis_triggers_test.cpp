// Loop trigger files and the folder walks around them: which names are
// triggers, which folders count as trigger folders, the walk order, links back
// to an ancestor, and which folders the loop finder may run on.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/analysis_fixture.h"
#include "catalogue/loop_triggers.h"
#include "support/pack_writer.h"

namespace quiravo::catalogue {
namespace {

namespace fs = std::filesystem;
using testing::RecordingLogger;
using testing::TempDir;
using testing::write_file;

// Matching ignores letter case and the separators space, "_" and "-", even inside the word, as "Ex
// Tend_.JSON" shows. The name must end in ".json", and a bare "extend" stem also counts.
TEST(AnalysisTriggers, TriggerNames) {
  struct Case {
    const char* name;
    std::optional<TriggerKind> kind;
  };
  const Case cases[] = {
      {"extendloops.json", TriggerKind::Extend},   {"Extend Loops.json", TriggerKind::Extend},
      {"extend_loops.json", TriggerKind::Extend},  {"Extend-Loops.json", TriggerKind::Extend},
      {"EXTEND.json", TriggerKind::Extend},        {"add_loops.json", TriggerKind::AddLoops},
      {"Add Loops.json", TriggerKind::AddLoops},   {"add-loops.JSON", TriggerKind::AddLoops},
      {"addloops.txt", std::nullopt},              {"extendloops.json.bak", std::nullopt},
      {"extend loops json", std::nullopt},         {"Ex Tend_.JSON", TriggerKind::Extend},
  };
  for (const Case& c : cases) EXPECT_EQ(trigger_kind_of(c.name), c.kind) << c.name;
}

// A directory named like a trigger is not listed. Lists are sorted by byte value, so "EXTEND.json"
// ('X') comes before "Extend Loops.json" ('x').
TEST(AnalysisTriggers, OnlyRegularFilesAreTriggersAndListsAreSorted) {
  TempDir dir;
  write_file(dir / "inst" / "Extend Loops.json", "{}");
  write_file(dir / "inst" / "EXTEND.json", "");
  write_file(dir / "inst" / "add_loops.json", "");
  fs::create_directories(dir / "inst" / "extend.json");  // a folder named like a trigger
  EXPECT_EQ(list_extend_triggers(dir / "inst"),
            (std::vector<fs::path>{dir / "inst" / "EXTEND.json", dir / "inst" / "Extend Loops.json"}));
  EXPECT_EQ(list_add_loops_triggers(dir / "inst"), std::vector<fs::path>{dir / "inst" / "add_loops.json"});
  // A folder that does not exist yields an empty list rather than an error.
  EXPECT_TRUE(list_extend_triggers(dir / "missing").empty());
}

// A folder holding filemap.json counts as external. Its extend trigger is reported false and
// logged, and the file is left where it is.
TEST(AnalysisTriggers, ExternalFoldersIgnoreTheirTriggers) {
  TempDir dir;
  write_file(dir / "ext" / "extend.json", "");
  write_file(dir / "ext" / "filemap.json", "{}");
  write_file(dir / "loose" / "addloops.json", "");
  RecordingLogger log;
  EXPECT_FALSE(has_extend_trigger(dir / "ext"));
  EXPECT_EQ(log.count("[loops] " + (dir / "ext").string() +
                      " carries an extend trigger but is an EXTERNAL (filemap) folder \u2014 ignored and kept in place"),
            1u);
  EXPECT_TRUE(fs::exists(dir / "ext" / "extend.json"));
  EXPECT_TRUE(has_add_loops_trigger(dir / "loose"));
  EXPECT_FALSE(has_extend_trigger(dir / "loose"));
}

// Only folders without instrument.json are collected. Names starting with "." or "_" are skipped,
// and so is melody/drums. The result is sorted, so bass/b comes before chords/guitars.
TEST(AnalysisTriggers, TriggerFoldersAreFoldersWithoutInstrumentJson) {
  TempDir dir;
  write_file(dir / "chords" / "guitars" / "extend.json", "");             // a category-level trigger
  write_file(dir / "chords" / "guitars" / "Nylon" / "instrument.json", "{}");
  write_file(dir / "chords" / "guitars" / "Nylon" / "extend.json", "");   // instrument folders are not listed
  write_file(dir / "bass" / "b" / "add loops.json", "");
  write_file(dir / "bass" / ".hidden" / "extend.json", "");
  write_file(dir / "bass" / "_old" / "extend.json", "");
  write_file(dir / "melody" / "drums" / "extend.json", "");                // reserved
  std::vector<fs::path> out;
  collect_trigger_folders(dir.path(), out);
  EXPECT_EQ(out, (std::vector<fs::path>{dir / "bass" / "b", dir / "chords" / "guitars"}));
}

// set/1/loop points at chords and chords/up points at the root, so following either would loop
// back to an ancestor.
TEST(AnalysisTriggers, LinksBackToAnAncestorEndTheWalks) {
  TempDir dir;
  write_file(dir / "chords" / "set" / "extend.json", "");
  write_file(dir / "chords" / "set" / "1" / "060_a.wav", "x");
  fs::create_directory_symlink(dir / "chords", dir / "chords" / "set" / "1" / "loop");
  fs::create_directory_symlink(dir.path(), dir / "chords" / "up");
  write_file(dir / "elsewhere" / "linked" / "addloops.json", "");
  fs::create_directory_symlink(dir / "elsewhere" / "linked", dir / "chords" / "linked");

  std::vector<fs::path> out;
  collect_trigger_folders(dir.path(), out);
  // The linked folder is followed once, under the first name the walk meets.
  EXPECT_EQ(out, (std::vector<fs::path>{dir / "chords" / "linked", dir / "chords" / "set"}));

  std::vector<fs::path> visited;
  walk_subfolders(dir / "chords", [&](const fs::path& p) { visited.push_back(p); });
  // The walk enters up (the root) and its elsewhere folder. It does not enter up/chords, an
  // ancestor, or up/elsewhere/linked, already seen, or set/1/loop.
  EXPECT_EQ(visited, (std::vector<fs::path>{dir / "chords" / "linked", dir / "chords" / "set",
                                            dir / "chords" / "set" / "1", dir / "chords" / "up",
                                            dir / "chords" / "up" / "elsewhere"}));
}

// Numeric names come first, ordered by value (2, 007, 10), with each folder's subfolders right
// after it. Other names follow in byte order (B, Zed, b). The remaining names, hidden folders and
// "_" folders are not visited.
TEST(AnalysisTriggers, WalkPutsNumberedFoldersFirstAndSkipsArticulations) {
  TempDir dir;
  for (const char* name : {"10", "2", "007", "b", "B", "Zed", "x", "X", "har", "Stac", "ghost", ".git", "_tmp", "IR"}) {
    fs::create_directories(dir / "inst" / name);
  }
  fs::create_directories(dir / "inst" / "2" / "1");
  std::vector<std::string> names;
  walk_subfolders(dir / "inst", [&](const fs::path& p) { names.push_back(p.lexically_relative(dir / "inst").string()); });
  EXPECT_EQ(names, (std::vector<std::string>{"2", "2/1", "007", "10", "B", "Zed", "b"}));
}

// A folder qualifies only with a loose .wav named as digits, an underscore and more, such as
// "060_a.wav". "060.wav", "piano_c4.wav", text files and a missing folder do not qualify. External
// and packed folders are refused with a log line.
TEST(AnalysisTriggers, AnalysableFoldersHoldNumberedSamples) {
  TempDir dir;
  write_file(dir / "ok" / "060_a.wav", "x");
  write_file(dir / "names" / "piano_c4.wav", "x");
  write_file(dir / "short" / "060.wav", "x");
  write_file(dir / "text" / "060_a.txt", "x");
  write_file(dir / "ext" / "060_a.wav", "x");
  write_file(dir / "ext" / "filemap.json", "{}");
  write_file(dir / "packed" / "packed.quiravo", testing::pack_of({{"060_a.wav", "x"}}));
  RecordingLogger log;
  EXPECT_TRUE(check_folder_analysable(dir / "ok"));
  EXPECT_FALSE(check_folder_analysable(dir / "names"));
  EXPECT_FALSE(check_folder_analysable(dir / "short"));
  EXPECT_FALSE(check_folder_analysable(dir / "text"));
  EXPECT_FALSE(check_folder_analysable(dir / "missing"));
  EXPECT_FALSE(check_folder_analysable(dir / "ext"));
  EXPECT_FALSE(check_folder_analysable(dir / "packed"));
  EXPECT_EQ(log.count("[loops] " + (dir / "ext").string() + " is an EXTERNAL (filemap) folder \u2014 not analyzed"), 1u);
  EXPECT_EQ(log.count("[loops] " + (dir / "packed").string() +
                      " is a PACKED (.quiravo) folder \u2014 release/loop analysis needs the loose folder: unpack, "
                      "analyse, repack"),
            1u);
}

TEST(AnalysisTriggers, KeepPointsAndConsumption) {
  TempDir dir;
  write_file(dir / "a.json", R"({"keepPoints": false})");
  write_file(dir / "b.json", "not json");
  write_file(dir / "c.json", R"({"keepPoints": "true"})");
  write_file(dir / "d.json", R"({"keepPoints": true})");
  // Only a real JSON true counts. false, text that is not JSON, the string "true" and a missing
  // file all leave the result false.
  EXPECT_FALSE(extend_triggers_keep_points(read_triggers({dir / "a.json", dir / "b.json", dir / "c.json", dir / "missing.json"})));
  // One true among the read triggers is enough to make the result true.
  EXPECT_TRUE(extend_triggers_keep_points(read_triggers({dir / "a.json", dir / "d.json"})));

  RecordingLogger log;
  consume_trigger(dir / "a.json");
  EXPECT_FALSE(fs::exists(dir / "a.json"));
  EXPECT_EQ(log.count("[loops] consumed trigger " + (dir / "a.json").string()), 1u);
  // Removing a file that is not there logs a failure line and does not throw.
  consume_trigger(dir / "gone.json");
  EXPECT_EQ(log.count("[loops] could not consume trigger " + (dir / "gone.json").string() + ": "), 1u);
}

}  // namespace
}  // namespace quiravo::catalogue
