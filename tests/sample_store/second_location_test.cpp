// The second audio location: the scan's pipeline, merge counts and analysis
// jobs; setting, clearing and refusing locations; restoring the stored one at
// start-up with its log lines; and the start-up timing lines.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "support/analysis_fixture.h"
#include "support/library_fixture.h"
#include "paths_log/app_paths.h"
#include "common/json_read.h"
#include "catalogue/instrument_registry.h"
#include "sample_store/second_location.h"
#include "catalogue/tone_id.h"

namespace quiravo::sample_store {
using namespace quiravo::catalogue;
namespace {

namespace fs = std::filesystem;
using testing::float_wav;
using testing::read_file;
using testing::RecordingLogger;
using testing::square_of_rms;
using testing::TempDir;
using testing::write_file;

// A primary library under a writable root, and a second location beside it.
class SecondLocation : public ::testing::Test {
 protected:
  SecondLocation() {
    paths_log::app_paths::testing::reset_for_tests();
    paths_log::app_paths::set_writable_root(writable);
    instrument(primary / "chords" / "pianos" / "Grand", R"({"coreTone": 1, "id": "grand"})");
    instrument(primary / "melody" / "Mine", R"({"coreTone": 256, "id": "mine"})");
    replace_registry({});
    LibraryBootMarks marks;
    queue = run_startup_library_pipeline(primary, marks);
    queue->wait_until_drained();
  }
  ~SecondLocation() override {
    queue->wait_until_drained();
    paths_log::app_paths::testing::reset_for_tests();
  }

  static void instrument(const fs::path& folder, std::string_view json) {
    write_file(folder / "instrument.json", json);
    write_file(folder / "060_a.wav", float_wav(square_of_rms(0.01f)));
  }
  std::string log_path(const fs::path& p) const { return p.string(); }

  TempDir dir;
  fs::path writable = dir / "Quiravo";
  fs::path primary = writable / "audio";
  fs::path second = dir / "drive" / "library";
  std::shared_ptr<AnalysisQueue> queue;
};

TEST_F(SecondLocation, ScanMergesCountsAndKeepsTonesApart) {
  // A copy of a built-in instrument (same tone) and a new folder without instrument.json.
  instrument(second / "melody" / "GrandCopy", R"({"coreTone": 1, "id": "grand-copy"})");
  write_file(second / "bass" / "Fresh" / "048_a.wav", float_wav(square_of_rms(0.01f)));
  write_file(second / "bass" / "Fresh" / "060_a.wav", float_wav(square_of_rms(0.01f)));
  // Outside the category folders: neither repaired, registered nor analysed.
  instrument(second / "elsewhere" / "Stray", R"({"coreTone": 900, "id": "stray"})");

  RecordingLogger log;
  ASSERT_TRUE(set_audio_second_location("  " + second.string() + " \t", LibraryState{queue}));
  queue->wait_until_drained();
  EXPECT_EQ(paths_log::app_paths::second_audio_root(), second);
  EXPECT_EQ(log.count("[audio-2nd] scanning 2nd audio location \"" + second.string() + "\""), 1u);
  EXPECT_EQ(log.count("[audio-2nd] 2nd location: 1 new + 1 overriding an App Support copy"), 1u);

  // The built-in tone now plays the second location's copy, from its full path.
  EXPECT_EQ(lookup_instrument_record(tone_from_id(1))->folder, second / "melody" / "GrandCopy");
  // The generated instrument never takes the primary library's custom tone 256.
  auto generated = json::parse(read_file(second / "bass" / "Fresh" / "instrument.json"));
  ASSERT_TRUE(generated && generated->is_object());
  const auto tone = generated->find("coreTone")->get_u64();
  ASSERT_TRUE(tone);
  EXPECT_GE(*tone, 257u);
  EXPECT_EQ(lookup_instrument_record(tone_from_id(256))->folder, "melody/Mine");
  EXPECT_EQ(lookup_instrument_record(tone_from_id(static_cast<std::uint16_t>(*tone)))->folder, second / "bass" / "Fresh");
  EXPECT_FALSE(lookup_instrument_record(tone_from_id(900)));
  EXPECT_EQ(read_file(second / "elsewhere" / "Stray" / "instrument.json"), R"({"coreTone": 900, "id": "stray"})");

  // Analysis: gains for the location's instruments, no timbre, nothing for the stray folder.
  EXPECT_EQ(log.count("[loudness] " + (second / "melody" / "GrandCopy").string() + " \u2192"), 1u);
  EXPECT_EQ(log.count("[loudness] " + (second / "bass" / "Fresh").string() + " \u2192"), 1u);
  EXPECT_EQ(log.count("[loudness] " + (second / "elsewhere" / "Stray").string()), 0u);
  EXPECT_EQ(log.count("[timbre] "), 0u);
  EXPECT_EQ(lookup_instrument_record(tone_from_id(1))->gain, 22.0f);

  // Set again: scanned again, every record now overriding.
  log.clear();
  ASSERT_TRUE(set_audio_second_location(second.string(), LibraryState{queue}));
  EXPECT_EQ(log.count("[audio-2nd] 2nd location: 0 new + 2 overriding an App Support copy"), 1u);
}

// The second location may be a folder of the user's documents with a
// "chords" folder in it. Another program's folders beside it, some holding an
// instrument.json, a pack or a temporary file named like ours, are its own:
// every scan, set by the page or restored at a start, leaves each of their
// files as it was, while the instruments below "chords" are repaired as ever.
TEST_F(SecondLocation, ScansLeaveFoldersBesideTheCategoryFoldersAsTheyAre) {
  instrument(second / "chords" / "guitars" / "Nylon", R"({"coreTone": 720, "id": "nylon"})");
  const fs::path other = second / "Projects" / "other";
  write_file(other / "instrument.json",
             R"({"name": "My amp sim preset", "libraryPath": "Projects/amp", "behavior": {"releaseReverb": "long"}})");
  write_file(other / "preset.quiravo", testing::pack_of({{"instrument.json", "{}"}}));
  // Named like a temporary of ours whose writer is long gone.
  const fs::path stale = other / ".instrument.json.tmp-2147483647-0";
  write_file(stale, "{\"half\": ");
  fs::last_write_time(stale, fs::file_time_type::clock::now() - std::chrono::hours(72));
  instrument(second / "Projects" / "backup" / "grand", R"({"name": "grand backup", "type": "Piano"})");
  write_file(second / "solfege" / "voice.quiravo", testing::pack_of({{"060_a.wav", "RIFF"}}));
  write_file(second / "Documents" / "notes.txt", "mine");
  const auto outside = [&] {
    std::map<std::string, std::map<std::string, std::string>> trees;
    for (const char* folder : {"Projects", "solfege", "Documents"}) trees[folder] = testing::tree_snapshot(second / folder);
    return trees;
  };
  const auto before = outside();

  ASSERT_TRUE(set_audio_second_location(second.string(), LibraryState{queue}));
  queue->wait_until_drained();
  EXPECT_EQ(outside(), before);
  const json::Value nylon = testing::parse_file(second / "chords" / "guitars" / "Nylon" / "instrument.json");
  EXPECT_EQ(testing::at(nylon, {"name"}), json::Value("Nylon"));
  EXPECT_EQ(testing::at(nylon, {"libraryPath"}), json::Value("chords/guitars/Nylon"));
  EXPECT_EQ(testing::at(nylon, {"type"}), json::Value("guitar"));
  EXPECT_EQ(lookup_instrument_record(tone_from_id(720))->folder, second / "chords" / "guitars" / "Nylon");

  // The same at a start that restores the stored location.
  write_file(writable / ".data-free" / "menu_settings.json", R"({"audioSecondLocation": ")" + second.string() + "\"}");
  RecordingLogger log;
  restore_second_audio_location(LibraryState{queue});
  queue->wait_until_drained();
  EXPECT_EQ(log.count("[audio-2nd] scanning 2nd audio location"), 1u);
  EXPECT_EQ(outside(), before);
}

TEST_F(SecondLocation, RefusedAndClearedLocations) {
  instrument(dir / "outer" / "audio" / "chords" / "x" / "Inst", R"({"coreTone": 700, "id": "inst"})");
  fs::create_directories(dir / "empty");
  struct Case {
    std::string path;
    bool library;
    bool scanned;
    std::optional<fs::path> stored;
  };
  const Case cases[] = {
      {(dir / "outer").string(), true, true, dir / "outer" / "audio"},  // its "audio" subfolder
      {"   ", true, false, std::nullopt},                               // blank clears
      {(dir / "empty").string(), true, false, std::nullopt},           // no category folders
      {primary.string(), true, false, std::nullopt},                   // the primary library itself
      {writable.string(), true, false, std::nullopt},                  // its parent resolves to it
      {(dir / "outer").string(), false, false, dir / "outer" / "audio"},  // no library yet: stored only
  };
  for (const Case& c : cases) {
    const std::optional<LibraryState> library = c.library ? std::optional<LibraryState>(LibraryState{queue})
                                                          : std::nullopt;
    EXPECT_EQ(set_audio_second_location(c.path, library), c.scanned) << c.path;
    EXPECT_EQ(paths_log::app_paths::second_audio_root(), c.stored) << c.path;
    queue->wait_until_drained();
  }
  // Clearing removed nothing from the registry.
  EXPECT_EQ(lookup_instrument_record(tone_from_id(700))->folder, dir / "outer" / "audio" / "chords" / "x" / "Inst");
}

TEST_F(SecondLocation, RestoreReadsTheStoredSetting) {
  instrument(second / "chords" / "keys" / "Far", R"({"coreTone": 701, "id": "far"})");
  const fs::path settings = writable / ".data-free" / "menu_settings.json";
  const std::string primary_shown = "Some(\"" + primary.string() + "\")";
  struct Case {
    std::optional<std::string> file;  // none: no settings file
    std::string decision;             // the line that names the decision
    bool active;
  };
  const Case cases[] = {
      {std::nullopt, "[audio-2nd] DROPPED: no audioSecondLocation in menu_settings.json (key absent or empty)", false},
      {R"({"audioSecondLocation": "   "})", "[audio-2nd] DROPPED: no audioSecondLocation", false},
      {R"({"audioSecondLocation": 5})", "[audio-2nd] DROPPED: no audioSecondLocation", false},
      {"[1]", "[audio-2nd] DROPPED: no audioSecondLocation", false},
      {R"({"audioSecondLocation": ")" + (dir / "gone").string() + "\"}",
       "[audio-2nd] DROPPED: \"" + (dir / "gone").string() + "\" did not resolve \u2014 exists=false, has chords/bass/melody here or in ./audio = no",
       false},
      {R"({"audioSecondLocation": ")" + dir.path().string() + "\"}",
       "[audio-2nd] DROPPED: \"" + dir.path().string() + "\" did not resolve \u2014 exists=true", false},
      {R"({"audioSecondLocation": ")" + writable.string() + "\"}",
       "[audio-2nd] DROPPED: resolved root \"" + primary.string() + "\" IS the primary audio tree " + primary_shown +
           " (self-collision",
       false},
      {R"({"audioSecondLocation": " )" + second.string() + " \"}",
       "[audio-2nd] 2nd audio location active: \"" + second.string() + "\"", true},
  };
  for (const Case& c : cases) {
    fs::remove(settings);
    if (c.file) write_file(settings, *c.file);
    RecordingLogger log;
    restore_second_audio_location(LibraryState{queue});
    queue->wait_until_drained();
    EXPECT_EQ(log.count("[audio-2nd] settings file key = "), 1u);
    EXPECT_EQ(log.count("(menu_settings.json at Some(\"" + settings.string() + "\")); primary audio tree = " + primary_shown),
              1u);
    EXPECT_EQ(log.count(c.decision), 1u) << c.decision;
    EXPECT_EQ(log.count("[audio-2nd] no usable 2nd audio location configured"), c.active ? 0u : 1u);
    EXPECT_EQ(log.count("[audio-2nd] scanning 2nd audio location"), c.active ? 1u : 0u);
    EXPECT_EQ(paths_log::app_paths::second_audio_root().has_value(), c.active);
  }
  EXPECT_EQ(lookup_instrument_record(tone_from_id(701))->folder, second / "chords" / "keys" / "Far");

  // Without a sample library the location is stored but not scanned.
  RecordingLogger log;
  restore_second_audio_location(std::nullopt);
  EXPECT_EQ(log.count("[audio-2nd] 2nd location set but no sample library / primary audio path resolved \u2014 "
                      "skipping scan"),
            1u);
  EXPECT_EQ(paths_log::app_paths::second_audio_root(), second);
}

TEST(LibraryBootMark, LineFormat) {
  EXPECT_EQ(library_boot_mark_text(42, 7, "sync_pack_names (<folder>.quiravo self-heal)"),
            "[boot]   library:    42ms (+7ms) sync_pack_names (<folder>.quiravo self-heal)");
  EXPECT_EQ(library_boot_mark_text(123456, 0, "x"), "[boot]   library: 123456ms (+0ms) x");
  EXPECT_EQ(library_boot_mark_text(5, 5, "y"), "[boot]   library:     5ms (+5ms) y");
}

// Info off: nothing is written, yet the mark moves on.
TEST(LibraryBootMark, MovesTheLastMarkEvenWhenInfoIsOff) {
  const BootClock::time_point start = BootClock::now() - std::chrono::seconds(3);
  BootClock::time_point last = start;
  {
    RecordingLogger quiet(log::Level::Warn);
    library_boot_mark(start, last, "quiet step");
    EXPECT_TRUE(quiet.records().empty());
  }
  EXPECT_GE(last, start + std::chrono::seconds(3));
  RecordingLogger log;
  library_boot_mark(start, last, "next step");
  ASSERT_EQ(log.records().size(), 1u);
  const std::string line = log.records()[0].message;
  long total = 0, delta = 0;
  char label[32] = {};
  ASSERT_EQ(std::sscanf(line.c_str(), "[boot]   library: %ldms (+%ldms) %31[^\n]", &total, &delta, label), 3) << line;
  EXPECT_GE(total, 3000) << line;
  EXPECT_LT(delta, 1000) << "measured from the quiet mark, not from the start: " << line;
  EXPECT_STREQ(label, "next step");
}

}  // namespace
}  // namespace quiravo::sample_store
