// The whole library pipeline over a library whose order files were edited by
// hand (CRLF line ends, notes, a repeated and a vanished entry, a missing
// fixed row) and whose synth category needs a timbre measurement: the order
// files and instrument.json files it leaves, a second run that changes no
// file, and an edit saved while the pass repairs a file.
#include <gtest/gtest.h>

#include "common/atomic_file.h"
#include "support/audio_fixtures.h"
#include "support/file_call_journal.h"
#include "support/library_fixture.h"
#include "catalogue/preset_order.h"
#include "catalogue/library_pipeline.h"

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

TEST(OrderFilesInThePipeline, HandEditedFilesAreRepairedOnceAndKeptAfterwards) {
  TempDir lib;
  const fs::path& r = lib.path();
  add_samples(r / "chords/pianos/Grand_Piano", {"048_C3.wav", "060_C4.wav"});
  write_file(r / "chords/pianos/Upright/instrument.json", R"({"coreTone": 25, "id": "upright"})");
  write_file(r / "chords/pianos/Upright/_credit.txt", "DESCRIPTION: Felt upright (CC BY 4.0)\r\n");
  write_file(r / "chords/pianos/_order.txt",
             "# my pianos\r\n\r\nUpright\r\n# my own words\r\nGone\r\n# about the gone one\r\nUpright\r\n"
             "Grand_Piano // favourite\r\n");
  write_file(r / "chords/_order.txt", "pianos\r\nsynth_pads\r\n");
  write_file(r / "chords/synth_pads/Warm/instrument.json", R"({"coreTone": 300, "id": "warm"})");
  test::write_file(r / "chords/synth_pads/Warm/060_C4.wav", test::wav_float(1, 48000, test::sine(48000, 261.6, 48000)));
  write_file(r / "chords/synth_pads/Glass/instrument.json",
             R"({"coreTone": 301, "id": "glass", "timbre": {"brightness": 80, "pluckiness": 10, "samples": 4, "version": 2}})");
  add_samples(r / "bass/Fingered/Jazz", {"040_E2.wav"});

  RecordingLogger logger;
  const LibraryPipelineResult first = run_library_pipeline(r);
  const std::string header = "# " + std::string(catalogue::preset_order::ORDER_FILE_HEADER) + "\n\n";

  EXPECT_EQ(read_file(r / "chords/pianos/_order.txt"), "# my pianos\n\nUpright\n# Felt upright (CC BY 4.0)\nGrand_Piano\n");
  EXPECT_EQ(read_file(r / "chords/_order.txt"),
            "pianos\nsynth_pads\nsynth_custom // built in synth engine presets, not sample based\n");
  EXPECT_EQ(read_file(r / "chords/synth_pads/_order.txt"), header + "Warm\nGlass\n");  // band 0 before band 3
  EXPECT_EQ(read_file(r / "bass/_order.txt"), header + "Fingered\n");
  EXPECT_EQ(read_file(r / "bass/Fingered/_order.txt"), header + "Jazz\n");
  EXPECT_EQ(logger.count("[timbre] measuring 1 folder(s) across "), 1u);
  EXPECT_EQ(at(parse_file(r / "chords/synth_pads/Warm/instrument.json"), {"timbre", "samples"}), json::Value(1));

  // The repair passes ran between generation and the registry build.
  const json::Value grand = parse_file(r / "chords/pianos/Grand_Piano/instrument.json");
  EXPECT_EQ(at(grand, {"coreTone"}), json::Value(257));  // bass/Fingered/Jazz comes first and takes 256
  EXPECT_EQ(at(grand, {"name"}), json::Value("Grand Piano"));
  EXPECT_EQ(at(grand, {"libraryPath"}), json::Value("chords/pianos/Grand_Piano"));
  EXPECT_EQ(at(grand, {"behavior", "slideStyle"}), json::Value("off"));
  EXPECT_EQ(at(parse_file(r / "chords/synth_pads/Warm/instrument.json"), {"behavior", "slideStyle"}), json::Value("bend"));
  EXPECT_EQ(first.records.size(), 5u);

  const auto before = snapshot(r);
  logger.clear();
  run_library_pipeline(r);
  EXPECT_EQ(snapshot(r), before);
  EXPECT_EQ(logger.count("[timbre] measuring"), 0u);
}

// Every pipeline that repairs order files (a start, a pack install, a second
// location's scan) goes through the same check: an edit the user saves while
// the pass repairs their file stays, and the next run repairs it.
TEST(OrderFilesInThePipeline, AnEditSavedDuringTheRepairStaysForTheNextRun) {
  for (const bool second_location : {false, true}) {
    SCOPED_TRACE(second_location ? "second location" : "library");
    TempDir lib;
    const fs::path& r = lib.path();
    write_file(r / "chords/pianos/Upright/instrument.json", R"({"coreTone": 25, "id": "upright"})");
    write_file(r / "chords/pianos/Grand/instrument.json", R"({"coreTone": 26, "id": "grand"})");
    const fs::path order = r / "chords/pianos/_order.txt";
    write_file(order, "Gone\nUpright\n");
    LibraryPipelineOptions options;
    options.second_location = second_location;
    {
      test_support::JournalFileCalls journal;
      journal.after_next_read_open(fs::weakly_canonical(order).string(),
                                   [&] { ASSERT_TRUE(write_file_atomic(order, "Grand\nGone\nUpright\n")); });
      run_library_pipeline(r, options);
    }
    EXPECT_EQ(read_file(order), "Grand\nGone\nUpright\n");
    run_library_pipeline(r, options);
    EXPECT_EQ(read_file(order), "Grand\nUpright\n");
  }
}

}  // namespace
}  // namespace quiravo::catalogue
