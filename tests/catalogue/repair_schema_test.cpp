// Repair passes 2 to 5 over small libraries: the type stamp (absent, wrong
// form, kept word, the harmonica re-stamp, sub-instrument files), the piano
// hold and family heal, the mono-section seed, the tuning variation by
// category, that every rewrite keeps unknown keys in sorted form, that a pass
// waits for the sidecar edit lock, and that the read memo the pipeline opens
// never hides another writer's change.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "common/json_write.h"
#include "support/library_fixture.h"
#include "common/atomic_file.h"
#include "common/json_read.h"
#include "catalogue/sidecar_edit.h"
#include "catalogue/sidecar_sync.h"
#include "catalogue/sidecar_sync_rewrite.h"

namespace quiravo::catalogue {
using namespace quiravo::file_access;
namespace {

namespace fs = std::filesystem;
using quiravo::testing::add_samples;
using quiravo::testing::at;
using quiravo::testing::parse_file;
using quiravo::testing::read_file;
using quiravo::testing::RecordingLogger;
using quiravo::testing::snapshot;
using quiravo::testing::TempDir;
using quiravo::testing::write_file;

std::string quoted(const fs::path& p) { return "\"" + p.string() + "\""; }

TEST(SyncInstrumentType, StampsMissingOrWrongFormTypesOnly) {
  TempDir lib;
  const fs::path& r = lib.path();
  write_file(r / "chords/orch/Harp Solo/instrument.json", R"({"type": "guitar"})");
  write_file(r / "melody/Blues Harmonica/instrument.json", R"({"type": "wind", "z": {"b": 1, "a": 2.5}})");
  write_file(r / "chords/guitars/Nylon/instrument.json", R"({"type": 3})");
  write_file(r / "chords/pianos/Grand/instrument.json", R"({"coreTone": 1})");
  write_file(r / "chords/pianos/Grand/hi/instrument.json", "{}");
  write_file(r / "chords/orch/Timpani/instrument.json", "{}");  // no type from its words or parent
  write_file(r / "melody/Broken/instrument.json", "{\"type\": ");

  RecordingLogger logger;
  sync_instrument_type(r);
  EXPECT_EQ(at(parse_file(r / "chords/orch/Harp Solo/instrument.json"), {"type"}), json::Value("guitar"));
  EXPECT_EQ(read_file(r / "melody/Blues Harmonica/instrument.json"),
            "{\n  \"type\": \"harmonica\",\n  \"z\": {\n    \"a\": 2.5,\n    \"b\": 1\n  }\n}\n");
  const fs::path harmonica = r / "melody/Blues Harmonica/instrument.json";
  EXPECT_EQ(logger.count("[inst-type] re-stamped " + quoted(harmonica) + " wind\u2192harmonica"), 1u);
  EXPECT_EQ(logger.count("[inst-type] stamped " + quoted(harmonica) + " type=harmonica"), 1u);
  EXPECT_EQ(at(parse_file(r / "chords/guitars/Nylon/instrument.json"), {"type"}), json::Value("guitar"));
  EXPECT_EQ(at(parse_file(r / "chords/pianos/Grand/instrument.json"), {"type"}), json::Value("piano"));
  EXPECT_EQ(at(parse_file(r / "chords/pianos/Grand/hi/instrument.json"), {"type"}), json::Value("piano"));
  EXPECT_FALSE(fs::exists(r / "chords/pianos/Grand/lo"));
  EXPECT_EQ(read_file(r / "chords/orch/Timpani/instrument.json"), "{}");
  EXPECT_EQ(read_file(r / "melody/Broken/instrument.json"), "{\"type\": ");
  EXPECT_EQ(logger.count("stamped"), 5u);  // re-stamp, harmonica, Nylon, Grand, Grand/hi
}

TEST(SyncPianoBehavior, HealsFamilyAndHoldTimes) {
  TempDir lib;
  const fs::path& r = lib.path();
  write_file(r / "chords/pianos/Grand/instrument.json", R"({"coreTone": 1})");
  write_file(r / "chords/pianos/Upright/instrument.json",
             R"({"behavior": {"pianoFamily": false, "minHoldMsLow": 250, "minHoldMsHigh": 250.5}})");
  write_file(r / "chords/pianos/Rhodes Mk1/instrument.json", R"({"behavior": {"minHoldMsLow": -1}})");
  write_file(r / "chords/e-piano/Wurli/instrument.json", R"({"behavior": {"minHoldMsLow": 1e2}})");
  write_file(r / "chords/pianos/Odd/instrument.json", R"({"behavior": 5})");
  write_file(r / "chords/pianos/Done/instrument.json",
             R"({"behavior": {"pianoFamily": true, "minHoldMsLow": 99999999999, "minHoldMsHigh": 0}})");
  write_file(r / "chords/guitars/Nylon/instrument.json", "{}");

  RecordingLogger logger;
  sync_piano_behavior(r);
  EXPECT_EQ(read_file(r / "chords/pianos/Grand/instrument.json"),
            "{\n  \"behavior\": {\n    \"minHoldMsHigh\": 100,\n    \"minHoldMsLow\": 300,\n    \"pianoFamily\": true\n"
            "  },\n  \"coreTone\": 1\n}\n");
  const json::Value upright = parse_file(r / "chords/pianos/Upright/instrument.json");
  EXPECT_EQ(at(upright, {"behavior", "pianoFamily"}), json::Value(true));
  EXPECT_EQ(at(upright, {"behavior", "minHoldMsLow"}), json::Value(250));
  EXPECT_EQ(at(upright, {"behavior", "minHoldMsHigh"}), json::Value(100));
  // A word of an electric piano inside the pianos category: electric hold times, still the piano family.
  const json::Value rhodes = parse_file(r / "chords/pianos/Rhodes Mk1/instrument.json");
  EXPECT_EQ(at(rhodes, {"behavior", "minHoldMsLow"}), json::Value(150));
  EXPECT_EQ(at(rhodes, {"behavior", "pianoFamily"}), json::Value(true));
  const json::Value wurli = parse_file(r / "chords/e-piano/Wurli/instrument.json");
  EXPECT_EQ(at(wurli, {"behavior", "minHoldMsLow"}), json::Value(150));
  EXPECT_EQ(at(wurli, {"behavior", "pianoFamily"}), json::Value());
  EXPECT_EQ(read_file(r / "chords/pianos/Odd/instrument.json"), R"({"behavior": 5})");
  EXPECT_EQ(read_file(r / "chords/pianos/Done/instrument.json"),
            R"({"behavior": {"pianoFamily": true, "minHoldMsLow": 99999999999, "minHoldMsHigh": 0}})");
  EXPECT_EQ(read_file(r / "chords/guitars/Nylon/instrument.json"), "{}");
  EXPECT_EQ(logger.count("[piano-heal] fixed pianoFamily/minHold for "), 4u);
}

TEST(SyncMonoSection, SeedsTheBuiltInSectionsOnce) {
  TempDir lib;
  const fs::path& r = lib.path();
  write_file(r / "chords/strings/Quartet/instrument.json", R"({"id": "strquartet"})");
  write_file(r / "chords/strings/Quartet/hi/instrument.json", R"({"id": "horns", "behavior": {}})");
  write_file(r / "chords/strings/Cello/instrument.json", R"({"id": "cello", "behavior": {"monoSection": false}})");
  write_file(r / "chords/strings/Other/instrument.json", R"({"id": "Cello"})");

  RecordingLogger logger;
  sync_mono_section(r);
  EXPECT_EQ(at(parse_file(r / "chords/strings/Quartet/instrument.json"), {"behavior", "monoSection"}), json::Value(true));
  EXPECT_EQ(at(parse_file(r / "chords/strings/Quartet/hi/instrument.json"), {"behavior", "monoSection"}),
            json::Value(true));
  EXPECT_EQ(at(parse_file(r / "chords/strings/Cello/instrument.json"), {"behavior", "monoSection"}), json::Value(false));
  EXPECT_EQ(read_file(r / "chords/strings/Other/instrument.json"), R"({"id": "Cello"})");
  EXPECT_EQ(logger.count("[mono-section] seeded monoSection=true for "), 2u);
}

TEST(SyncTuningVariation, FillsTheCategoryDefaultWhereAbsent) {
  TempDir lib;
  const fs::path& r = lib.path();
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"chords/pianos/A", "2.0"},    {"chords/e-piano/A", "2.0"}, {"chords/guitars/A", "8.0"},
      {"chords/synth_pads/A", "3.0"}, {"chords/orch/Gong", "8.0"}, {"chords/organs/A", std::nullopt},
      {"melody/Flute", std::nullopt}, {"chords/synths/A", std::nullopt},
  };
  for (const auto& [folder, cents] : cases) write_file(r / folder / "instrument.json", "{}");
  write_file(r / "chords/guitars/B/instrument.json", R"({"behavior": {"varyTuneCents": 0}})");

  RecordingLogger logger;
  sync_tuning_variation(r);
  for (const auto& [folder, cents] : cases) {
    const std::string text = read_file(r / folder / "instrument.json");
    if (cents) {
      EXPECT_EQ(text, "{\n  \"behavior\": {\n    \"varyTuneCents\": " + *cents + "\n  }\n}\n") << folder;
    } else {
      EXPECT_EQ(text, "{}") << folder;
    }
  }
  EXPECT_EQ(read_file(r / "chords/guitars/B/instrument.json"), R"({"behavior": {"varyTuneCents": 0}})");
  EXPECT_EQ(logger.count("[tune-vary-heal] seeded varyTuneCents=8 for " + quoted(r / "chords/orch/Gong/instrument.json")),
            1u);
  EXPECT_EQ(logger.count("[tune-vary-heal] seeded varyTuneCents=3 for "), 1u);
}

// With a memo open the passes read an unchanged file once; a file replaced or
// rewritten by anyone else meanwhile is read again, so no edit is lost.
TEST(RewriteMemo, ReadsAFileAgainOnceSomeoneChangedIt) {
  TempDir lib;
  const fs::path path = lib.path() / "instrument.json";
  write_file(path, R"({"a": 1})");
  sidecar_sync::RewriteMemo memo;
  const auto value_of_a = [&] {
    std::int64_t seen = -1;
    sidecar_sync::rewrite_instrument_json(path, "", [&](json::Value& root) {
      seen = static_cast<std::int64_t>(root.find("a")->as_unsigned());
      return false;
    });
    return seen;
  };
  EXPECT_EQ(value_of_a(), 1);
  EXPECT_EQ(value_of_a(), 1);
  ASSERT_TRUE(write_file_atomic(path, R"({"a": 2})"));  // replaced: a new inode
  EXPECT_EQ(value_of_a(), 2);
  write_file(path, R"({"a": 345})");  // rewritten in place, another size
  EXPECT_EQ(value_of_a(), 345);
  // A pass's own write is read back too.
  EXPECT_TRUE(sidecar_sync::rewrite_instrument_json(path, "", [](json::Value& root) {
    root.set("a", std::uint64_t{6});
    return true;
  }));
  EXPECT_EQ(value_of_a(), 6);
  fs::remove(path);
  EXPECT_EQ(value_of_a(), -1);
}

TEST(RepairPasses, WaitForTheSidecarEditLock) {
  // A pass may run while the application runs: it must not write between
  // another editor's read and write of the same file.
  TempDir lib;
  const fs::path file = lib / "chords/pianos/Grand/instrument.json";
  write_file(file, "{}");
  std::thread pass;
  {
    std::lock_guard editing(sidecar_edit_lock());
    pass = std::thread([&] { sync_instrument_type(lib.path()); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(read_file(file), "{}");
  }
  pass.join();
  EXPECT_EQ(at(parse_file(file), {"type"}), json::Value("piano"));
}

}  // namespace
}  // namespace quiravo::catalogue

namespace quiravo::catalogue {
namespace {

// Deferred, the passes' changes to one file are written once, together; a
// file that someone else changed in the meantime is not written over (its
// changes would be lost), and is left for the next run.
TEST(RewriteMemo, DeferredChangesAreWrittenOnceAndNeverOverSomeoneElses) {
  TempDir lib;
  const fs::path kept = lib.path() / "Kept" / "instrument.json";
  const fs::path changed = lib.path() / "Changed" / "instrument.json";
  write_file(kept, R"({"a": 1})");
  write_file(changed, R"({"a": 1})");
  {
    sidecar_sync::RewriteMemo memo(sidecar_sync::RewriteMemo::Writes::Deferred);
    for (const fs::path& path : {kept, changed}) {
      sync_name_file(path, "Name");
      sync_library_path_file(path, "chords/x");
    }
    EXPECT_EQ(read_file(kept), R"({"a": 1})") << "written before the memo was told to";
    write_file(changed, R"({"a": 2})");
    memo.write_deferred();
  }
  EXPECT_EQ(read_file(kept), "{\n  \"a\": 1,\n  \"libraryPath\": \"chords/x\",\n  \"name\": \"Name\"\n}\n");
  EXPECT_EQ(read_file(changed), R"({"a": 2})");
  sync_name_file(changed, "Name");
  EXPECT_EQ(at(parse_file(changed), {"name"}).as_string(), "Name");
}

}  // namespace
}  // namespace quiravo::catalogue
