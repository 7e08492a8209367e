// Repair passes 10 and 11 over plain, split (hi/lo) and choir (S/A/T/B)
// folders, and the eleven passes together over a mixed library: what the
// first run writes, and that a second run writes and logs nothing.
#include <gtest/gtest.h>

#include "support/library_fixture.h"
#include "catalogue/sidecar_sync.h"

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

// Parses the whole file and returns the top-level key; an absent key yields an empty json::Value,
// as the cello checks below compare against.
json::Value root_key(const fs::path& file, const char* key) { return at(parse_file(file), {key}); }

TEST(SyncNamesAndLibraryPaths, FollowTheFolderLayout) {
  TempDir lib;
  const fs::path& r = lib.path();
  const fs::path choir = r / "chords/strings/Quartet";
  // The choir's root file keeps its own name and libraryPath; only the voice subfolders are
  // rewritten.
  write_file(choir / "instrument.json", R"({"name": "mine", "libraryPath": "elsewhere"})");
  for (const char* v : {"S", "A", "T", "B"}) {
    add_samples(choir / v, {"060_C4.wav"});
    write_file(choir / v / "instrument.json", "{}");
  }
  const fs::path split = r / "chords/pianos/Grand_Piano";
  write_file(split / "instrument.json", "{}");
  add_samples(split / "hi", {"060_C4.wav"});
  add_samples(split / "lo", {"036_C2.wav"});
  // The trailing space makes the name differ from the folder-derived "Grand Piano", so it is
  // rewritten without the space.
  write_file(split / "hi/instrument.json", R"({"name": "Grand Piano "})");
  // A non-string name is replaced by the folder name with the lo suffix.
  write_file(split / "lo/instrument.json", R"({"name": 5})");
  const fs::path plain = r / "melody/wind/Alto_Sax";
  // Already matching its folder, this file must keep its exact bytes.
  write_file(plain / "instrument.json", R"({"name": "Alto Sax", "libraryPath": "melody/wind/Alto_Sax"})");

  RecordingLogger logger;
  sync_instrument_names(r);
  sync_library_paths(r);

  EXPECT_EQ(root_key(choir / "instrument.json", "name"), json::Value("mine"));
  EXPECT_EQ(root_key(choir / "instrument.json", "libraryPath"), json::Value("elsewhere"));
  const std::pair<const char*, const char*> voices[] = {
      {"S", "Quartet"}, {"A", "Quartet alto"}, {"T", "Quartet tenor"}, {"B", "Quartet bass"}};
  for (const auto& [voice, name] : voices) {
    EXPECT_EQ(root_key(choir / voice / "instrument.json", "name"), json::Value(name));
    EXPECT_EQ(root_key(choir / voice / "instrument.json", "libraryPath"),
              json::Value(std::string("chords/strings/Quartet/") + voice));
  }
  EXPECT_EQ(root_key(split / "hi/instrument.json", "name"), json::Value("Grand Piano"));
  EXPECT_EQ(root_key(split / "lo/instrument.json", "name"), json::Value("Grand Piano lo"));
  EXPECT_EQ(root_key(split / "hi/instrument.json", "libraryPath"), json::Value("chords/pianos/Grand_Piano/hi"));
  EXPECT_EQ(root_key(split / "lo/instrument.json", "libraryPath"), json::Value("chords/pianos/Grand_Piano/lo"));
  // The split root gains no name or path and keeps its bytes.
  EXPECT_EQ(read_file(split / "instrument.json"), "{}");
  EXPECT_EQ(read_file(plain / "instrument.json"), R"({"name": "Alto Sax", "libraryPath": "melody/wind/Alto_Sax"})");
  EXPECT_EQ(logger.count("[name-sync] \"" + (split / "lo/instrument.json").string() + "\" name -> \"Grand Piano lo\""),
            1u);
  EXPECT_EQ(logger.count("[path-sync] \"" + (choir / "S/instrument.json").string() +
                         "\" libraryPath -> \"chords/strings/Quartet/S\""),
            1u);
  // Names: 4 voices plus hi and lo; paths: 4 voices plus hi and lo.
  EXPECT_EQ(logger.records().size(), 12u);  // 6 names, 6 paths
}

// A library with something for every pass to repair.
void build_mixed_library(const fs::path& r) {
  // Grand is seeded for the pack rename (old.quiravo) and for the type, piano hold, tuning, name
  // and path stamps.
  write_file(r / "chords/pianos/Grand/instrument.json", R"({"id": "grand", "coreTone": 300})");
  write_file(r / "chords/pianos/Grand/old.quiravo", pack_of({{"060_C4.wav", "x"}}));
  // releaseReverb is to be replaced by behavior.reverb, while gain must be kept.
  write_file(r / "chords/strings/Cello/instrument.json",
             R"({"id": "cello", "behavior": {"releaseReverb": 1.2, "gain": -3}})");
  // A numeric type and unsorted nested keys; the rewrite must also turn Nylon_Str into the name
  // "Nylon Str".
  write_file(r / "chords/guitars/Nylon_Str/instrument.json", R"({"type": 3, "zz": [1, {"b": 2, "a": 1}]})");
  write_file(r / "chords/synth_pads/Warm/instrument.json", "{}");
  write_file(r / "melody/Lead/instrument.json", R"({"voicing": {}})");
  write_file(r / "melody/Lead/samples.json", R"({"060": {"loop_start": 10}})");
  const fs::path choir = r / "chords/vocals/Choir";
  for (const char* v : {"S", "A", "T", "B"}) {
    add_samples(choir / v, {"060_C4.wav"});
    write_file(choir / v / "instrument.json", "{}");
  }
  write_file(choir / "instrument.json", "{}");
}

TEST(RepairPasses, ElevenPassesRepairOnceThenWriteNothing) {
  TempDir lib;
  const fs::path& r = lib.path();
  build_mixed_library(r);
  const auto run_all = [&] {
    sync_pack_names(r);
    sync_instrument_type(r);
    sync_piano_behavior(r);
    sync_mono_section(r);
    sync_tuning_variation(r);
    sync_reverb_schema(r);
    sync_melody_archetype(r);
    sync_strum_style(r);
    sync_slide_style(r);
    sync_instrument_names(r);
    sync_library_paths(r);
  };
  RecordingLogger logger;
  run_all();
  EXPECT_FALSE(logger.records().empty());
  EXPECT_TRUE(fs::is_regular_file(r / "chords/pianos/Grand/Grand.quiravo"));
  // Keys are sorted at every level with two-space indentation; type piano, the 300/100 hold times
  // and varyTuneCents 2.0 follow from the pianos category.
  EXPECT_EQ(read_file(r / "chords/pianos/Grand/instrument.json"),
            "{\n"
            "  \"behavior\": {\n"
            "    \"minHoldMsHigh\": 100,\n"
            "    \"minHoldMsLow\": 300,\n"
            "    \"pianoFamily\": true,\n"
            "    \"slideStyle\": \"off\",\n"
            "    \"varyTuneCents\": 2.0\n"
            "  },\n"
            "  \"coreTone\": 300,\n"
            "  \"id\": \"grand\",\n"
            "  \"libraryPath\": \"chords/pianos/Grand\",\n"
            "  \"name\": \"Grand\",\n"
            "  \"type\": \"piano\"\n"
            "}\n");
  const json::Value cello = parse_file(r / "chords/strings/Cello/instrument.json");
  EXPECT_EQ(at(cello, {"behavior", "monoSection"}), json::Value(true));
  EXPECT_EQ(at(cello, {"behavior", "reverb", "size"}), json::Value("medium"));
  // The old key is gone from behavior after its move into reverb.
  EXPECT_EQ(at(cello, {"behavior", "releaseReverb"}), json::Value());
  EXPECT_EQ(at(cello, {"behavior", "gain"}), json::Value(-3));
  const json::Value nylon = parse_file(r / "chords/guitars/Nylon_Str/instrument.json");
  EXPECT_EQ(at(nylon, {"voicing", "strumStyle"}), json::Value("guitar"));
  EXPECT_EQ(at(nylon, {"name"}), json::Value("Nylon Str"));
  EXPECT_EQ(at(parse_file(r / "chords/synth_pads/Warm/instrument.json"), {"behavior", "slideStyle"}), json::Value("bend"));
  EXPECT_EQ(at(parse_file(r / "melody/Lead/instrument.json"), {"voicing", "forceMonophonic"}), json::Value(true));
  EXPECT_EQ(at(parse_file(r / "chords/vocals/Choir/A/instrument.json"), {"name"}), json::Value("Choir alto"));
  // The choir root receives no name, since only its voices are named.
  EXPECT_EQ(read_file(r / "chords/vocals/Choir/instrument.json").find("name"), std::string::npos);

  // The snapshot covers every file so that the second run can be shown to change no byte.
  const auto before = snapshot(r);
  logger.clear();
  run_all();
  EXPECT_EQ(snapshot(r), before);
  // Every record from the second run fails the test with its message.
  for (const auto& record : logger.records()) ADD_FAILURE() << "second run logged: " << record.message;
}

}  // namespace
}  // namespace quiravo::catalogue
