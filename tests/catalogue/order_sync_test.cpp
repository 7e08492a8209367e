// Order-file synchronisation over fixture libraries: which folders get a file
// and with which names (nested instruments, reserved folders, links, empty
// categories), the fixed row of the chords file, the timbre order of the
// "synth" categories with measurement of stale records and the forcing
// variable, the worker count, and a second run that writes nothing.
#include "catalogue/order_sync.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/audio_fixtures.h"
#include "support/library_fixture.h"
#include "catalogue/preset_order.h"

namespace quiravo::catalogue {
using namespace quiravo::file_access;
namespace {

namespace fs = std::filesystem;
using catalogue::preset_order::ORDER_FILE_HEADER;
using quiravo::testing::add_samples;
using quiravo::testing::at;
using quiravo::testing::parse_file;
using quiravo::testing::read_file;
using quiravo::testing::RecordingLogger;
using quiravo::testing::snapshot;
using quiravo::testing::TempDir;
using quiravo::testing::write_file;

// The header line and blank line that start every order file the sync writes from scratch. A file
// the user already has keeps its own first lines and gets no header, as the expectation after the
// user's own order shows.
const std::string kHeader = "# " + std::string(ORDER_FILE_HEADER) + "\n\n";
// The last row of every chords/_order.txt, written even when the chords folder has no category
// with instruments.
const std::string kFixedRow = "synth_custom // built in synth engine presets, not sample based\n";

// Sets or clears the force variable for one test.
class ForceOrderVariable {
 public:
  // A null value removes the variable. Any other value sets it, overwriting an existing one, and
  // an empty string still counts as set.
  explicit ForceOrderVariable(const char* value) {
    if (value == nullptr) {
      ::unsetenv("QUIRAVO_TIMBRE_FORCE_ORDER");
    } else {
      ::setenv("QUIRAVO_TIMBRE_FORCE_ORDER", value, 1);
    }
  }
  // This always removes the variable and does not bring back an earlier value, so each test that
  // needs it absent starts by constructing one with nullptr.
  ~ForceOrderVariable() { ::unsetenv("QUIRAVO_TIMBRE_FORCE_ORDER"); }
};

// Builds an instrument.json text holding a version 2 timbre record with two samples.
// std::to_string prints doubles with six decimals, so 30.0 becomes 30.000000, still a JSON number.
// The version stays an int because a version written as 2.0 makes the record unusable.
std::string timbre_record(double brightness, double pluckiness, int version = 2) {
  return R"({"timbre": {"brightness": )" + std::to_string(brightness) + R"(, "pluckiness": )" +
         std::to_string(pluckiness) + R"(, "samples": 2, "version": )" + std::to_string(version) + "}}";
}

TEST(SyncAudioOrderFiles, ListsCategoriesAndInstrumentsOfEachTopFolder) {
  TempDir lib;
  const fs::path& r = lib.path();
  write_file(r / "chords/pianos/Upright/instrument.json", "{}");
  write_file(r / "chords/pianos/Upright/_credit.txt", "DESCRIPTION: Felt upright (CC BY 4.0)\nmore\n");
  add_samples(r / "chords/pianos/grand/hi", {"060_C4.wav"});  // found four levels down, listed as grand
  write_file(r / "chords/pianos/grand/hi/instrument.json", "{}");
  write_file(r / "chords/pads/Air/instrument.json", "{}");
  write_file(r / "chords/synth leads/Saw/instrument.json", "{}");
  fs::create_directories(r / "chords/empty");
  write_file(r / "bass/Fingered/Jazz/instrument.json", "{}");
  fs::create_directories(r / "bass/Unused");
  fs::create_directories(r / "bass/_reserved");
  // A folder holding only an order file: it is still listed under bass, and its vanished entry is
  // dropped together with the note that followed it.
  write_file(r / "bass/Stale/_order.txt", "Gone\n# gone's note\n");
  write_file(r / "melody/wind/Flute/instrument.json", "{}");
  fs::create_directory_symlink(r / "melody/wind", r / "melody/link");
  write_file(r / "melody/Solo/instrument.json", "{}");  // two components: listed by no category

  sync_audio_order_files(r);
  EXPECT_EQ(read_file(r / "chords/_order.txt"), kHeader + "pads\npianos\nsynth leads\n" + kFixedRow);
  // The nested folder is listed by its name under the category, and "grand" sorts before
  // "Upright", so the name order ignores case. The first DESCRIPTION line of the credit file
  // becomes a note under its instrument.
  EXPECT_EQ(read_file(r / "chords/pianos/_order.txt"), kHeader + "grand\nUpright\n# Felt upright (CC BY 4.0)\n");
  EXPECT_FALSE(fs::exists(r / "chords/empty/_order.txt"));
  // An empty folder is still listed as a category of bass but gets no order file of its own.
  EXPECT_EQ(read_file(r / "bass/_order.txt"), kHeader + "Fingered\nStale\nUnused\n");
  EXPECT_EQ(read_file(r / "bass/Fingered/_order.txt"), kHeader + "Jazz\n");
  EXPECT_FALSE(fs::exists(r / "bass/Unused/_order.txt"));
  EXPECT_FALSE(fs::exists(r / "bass/_reserved/_order.txt"));
  EXPECT_EQ(read_file(r / "bass/Stale/_order.txt"), "\n");  // keeps its file, loses every entry
  // Every real sub-folder of melody is a category, even one holding an
  // instrument directly; the link is not.
  EXPECT_EQ(read_file(r / "melody/_order.txt"), kHeader + "Solo\nwind\n");
  EXPECT_FALSE(fs::exists(r / "melody/Solo/_order.txt"));
  EXPECT_EQ(read_file(r / "melody/wind/_order.txt"), kHeader + "Flute\n");

  // A second sync over the same library must leave every file exactly as it was.
  const auto before = snapshot(r);
  sync_audio_order_files(r);
  EXPECT_EQ(snapshot(r), before);
}

// A category without instruments leaves chords/_order.txt with only the header and the fixed row.
// A library with no top folders gets no files at all.
TEST(SyncAudioOrderFiles, AChordsFolderWithoutInstrumentsGetsTheFixedRow) {
  TempDir lib;
  fs::create_directories(lib / "chords/pianos");
  sync_audio_order_files(lib.path());
  EXPECT_EQ(read_file(lib / "chords/_order.txt"), kHeader + kFixedRow);
  TempDir none;
  sync_audio_order_files(none.path());
  EXPECT_TRUE(fs::is_empty(none.path()));
}

TEST(SyncAudioOrderFiles, OrdersSynthCategoriesByStoredTimbre) {
  ForceOrderVariable unset(nullptr);
  TempDir lib;
  const fs::path cat = lib / "chords/synths";
  write_file(cat / "Bright/instrument.json", timbre_record(30.0, 0.9));
  write_file(cat / "Dull/instrument.json", timbre_record(29.9, 0.1));
  write_file(cat / "Alpha/instrument.json", timbre_record(50, 40));
  write_file(cat / "beta/instrument.json", timbre_record(50, 40));
  write_file(cat / "Snappy/instrument.json", timbre_record(50, 80));
  // Version 2 without pluckiness: not measured again, not in the timbre order.
  write_file(cat / "Partial/instrument.json", R"({"timbre": {"brightness": 10, "samples": 1, "version": 2}})");
  // The same records in a category whose name only looks like it: no timbre order.
  for (const char* name : {"Bright", "Dull"}) write_file(lib / "chords/Synths" / name / "instrument.json", timbre_record(30, 1));

  RecordingLogger logger;
  sync_audio_order_files(lib.path());
  // Dull and Bright differ by only 0.1 brightness yet keep this order. Alpha and beta have
  // identical records and fall back to name order. Partial has no usable record and comes last.
  EXPECT_EQ(read_file(cat / "_order.txt"), kHeader + "Dull\nBright\nSnappy\nAlpha\nbeta\nPartial\n");
  // The timbre order needs the exact lower-case "synth" prefix. "Synths" gets the plain name
  // order.
  EXPECT_EQ(read_file(lib / "chords/Synths/_order.txt"), kHeader + "Bright\nDull\n");
  // Every record here is version 2, including Partial without pluckiness, so nothing is measured.
  EXPECT_EQ(logger.count("[timbre] measuring"), 0u);
  EXPECT_EQ(read_file(lib / "chords/_order.txt"), kHeader + "Synths\nsynths\n" + kFixedRow);

  // The user's own order of measured instruments stays; the variable, even
  // empty, forces the timbre order back.
  write_file(cat / "_order.txt", "Bright\nDull\n");
  // The user's two lines stay as written, without a header, and the names they lack are appended
  // in name order.
  sync_audio_order_files(lib.path());
  EXPECT_EQ(read_file(cat / "_order.txt"), "Bright\nDull\nAlpha\nbeta\nPartial\nSnappy\n");
  // The empty value still sets the variable. Only its presence forces the timbre order over the
  // user's file.
  ForceOrderVariable forced("");
  sync_audio_order_files(lib.path());
  EXPECT_EQ(read_file(cat / "_order.txt"), "Dull\nBright\nSnappy\nAlpha\nbeta\nPartial\n");
}

// High carries a version 1 record and Low has none, so both get measured from one second of sine
// at 48000 Hz. Kept already holds a usable record and must not be measured or rewritten.
TEST(SyncAudioOrderFiles, MeasuresMissingAndOutdatedRecordsFirst) {
  ForceOrderVariable unset(nullptr);
  TempDir lib;
  const fs::path cat = lib / "chords/synth_keys";
  const auto add_sine = [&](const fs::path& folder, double freq) {
    test::write_file(folder / "060_C4.wav", test::wav_float(1, 48000, test::sine(48000, freq, 48000)));
  };
  write_file(cat / "High/instrument.json", R"({"timbre": {"version": 1}})");
  add_sine(cat / "High", 9000.0);
  write_file(cat / "Low/instrument.json", "{}");
  add_sine(cat / "Low", 261.6);
  write_file(cat / "Kept/instrument.json", timbre_record(50, 50));  // band 2, between the two

  RecordingLogger logger;
  sync_audio_order_files(lib.path());
  EXPECT_EQ(logger.count("[timbre] measuring 2 folder(s) across "), 1u);
  EXPECT_EQ(at(parse_file(cat / "High/instrument.json"), {"timbre", "version"}), json::Value(2));
  EXPECT_EQ(at(parse_file(cat / "Kept/instrument.json"), {"timbre", "brightness"}), json::Value(50.0));
  const auto high = read_timbre_info(cat / "High");
  const auto low = read_timbre_info(cat / "Low");
  ASSERT_TRUE(high && low);
  // Nearly all of a 9000 Hz sine counts as high frequency, and almost none of a 261.6 Hz one does,
  // which puts Low first and High last.
  EXPECT_GT(high->hf_ratio, 0.99f);
  EXPECT_LT(low->hf_ratio, 0.01f);
  EXPECT_EQ(read_file(cat / "_order.txt"), kHeader + "Low\nKept\nHigh\n");

  // The measured records are now stored, so a second run measures nothing and writes nothing.
  logger.clear();
  const auto before = snapshot(lib.path());
  sync_audio_order_files(lib.path());
  EXPECT_EQ(snapshot(lib.path()), before);
  EXPECT_EQ(logger.count("[timbre] measuring"), 0u);
}

// A usable record needs an integer version of 2 and a positive integer samples count that fits 32
// bits, so 4294967296 is rejected. It also needs a numeric brightness and an object under "timbre"
// inside an object root.
TEST(ReadTimbreInfo, UsableRecordsOnly) {
  TempDir dir;
  const std::pair<const char*, bool> cases[] = {
      {R"({"timbre": {"brightness": 40, "pluckiness": 12.5, "samples": 3, "version": 2}})", true},
      {R"({"timbre": {"brightness": 40, "pluckiness": 12.5, "samples": 3, "version": 2.0}})", false},
      {R"({"timbre": {"brightness": 40, "pluckiness": 12.5, "samples": 0, "version": 2}})", false},
      {R"({"timbre": {"brightness": 40, "pluckiness": 12.5, "samples": 4294967296, "version": 2}})", false},
      {R"({"timbre": {"brightness": 40, "pluckiness": 12.5, "samples": 1.0, "version": 2}})", false},
      {R"({"timbre": {"brightness": "40", "pluckiness": 12.5, "samples": 3, "version": 2}})", false},
      {R"({"timbre": {"pluckiness": 12.5, "samples": 3, "version": 2}})", false},
      {R"({"timbre": [1]})", false},
      {"[]", false},
  };
  for (const auto& [text, usable] : cases) {
    write_file(dir / "instrument.json", text);
    EXPECT_EQ(read_timbre_info(dir.path()).has_value(), usable) << text;
  }
  // The optional hfRatio is read when present, and a missing attack time comes back as zero.
  write_file(dir / "instrument.json",
             R"({"timbre": {"brightness": 40, "pluckiness": 12.5, "samples": 3, "version": 2, "hfRatio": 0.25}})");
  const auto info = read_timbre_info(dir.path());
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->brightness, 40.0f);
  EXPECT_EQ(info->hf_ratio, 0.25f);
  EXPECT_EQ(info->attack_ms, 0.0f);
  EXPECT_EQ(info->samples, 3u);
}

TEST(TimbreWorkerCount, AllButTwoProcessorsAtMostOnePerJob) {
  // The count is the processors minus two, at least one, and never more than the jobs. With 8
  // processors and 10 jobs that gives 6, and with 3 jobs it gives 3. With 3 processors, 3 minus 2
  // leaves 1. An unknown processor count gives one worker, and zero jobs give none.
  EXPECT_EQ(timbre_worker_count(8, 3), 3u);
  EXPECT_EQ(timbre_worker_count(8, 10), 6u);
  EXPECT_EQ(timbre_worker_count(4, 10), 2u);
  EXPECT_EQ(timbre_worker_count(3, 10), 1u);
  EXPECT_EQ(timbre_worker_count(std::nullopt, 10), 1u);
  EXPECT_EQ(timbre_worker_count(8, 0), 0u);
}

}  // namespace
}  // namespace quiravo::catalogue
