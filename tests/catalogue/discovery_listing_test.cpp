// The page's instrument listing (documents as read, raw tone ids, the second
// audio location replacing primary entries of the same tone) and the lookup
// of the shared piano-noise folder through the registry.
#include "catalogue/instrument_listing.h"

#include <gtest/gtest.h>

#include "paths_log/app_paths.h"
#include "support/library_fixture.h"
#include "catalogue/instrument_registry.h"
#include "catalogue/piano_noises.h"

namespace quiravo::catalogue {
namespace {

namespace fs = std::filesystem;
using quiravo::testing::RecordingLogger;
using quiravo::testing::TempDir;
using quiravo::testing::write_file;

// Projects each entry's tone in list order, so one EXPECT_EQ checks both which documents were kept
// and their order.
std::vector<std::uint16_t> tones_of(const std::vector<InstrumentListing>& list) {
  std::vector<std::uint16_t> out;
  for (const auto& e : list) out.push_back(e.tone);
  return out;
}

// Seven folders are named but only five entries come back: F holds truncated JSON and is dropped
// with one log line, and G has no instrument.json at all.
TEST(ReadListingSidecars, KeepsDocumentsAsReadWithTheirRawToneIds) {
  RecordingLogger logs;
  TempDir lib;
  write_file(lib / "chords/pianos/A/instrument.json", R"({"coreTone": 300, "x": [1, 2]})");
  write_file(lib / "bass/B/instrument.json", R"({"coreTone": 65836})");  // 65536 + 300
  write_file(lib / "bass/C/instrument.json", R"({"coreTone": -4})");
  write_file(lib / "bass/D/instrument.json", R"({"coreTone": 12.0})");
  write_file(lib / "melody/E/instrument.json", R"([300])");
  write_file(lib / "melody/F/instrument.json", R"({"coreTone": 1,)");
  const auto list = read_listing_sidecars(
      lib.path(), {"chords/pianos/A", "bass/B", "bass/C", "bass/D", "melody/E", "melody/F", "melody/G"});
  // A gives 300 and B's out-of-range id also reads back as 300, while the negative id, the float
  // 12.0 and E's top-level array each give 0; those documents are still kept.
  EXPECT_EQ(tones_of(list), (std::vector<std::uint16_t>{300, 300, 0, 0, 0}));
  // A chords folder is listed under its second path component, while melody/E is listed under its
  // first.
  EXPECT_EQ(list[0].category, "pianos");
  EXPECT_EQ(list[4].category, "melody");
  EXPECT_TRUE(list[4].document.is_array());
  ASSERT_NE(list[0].document.find("x"), nullptr);
  EXPECT_EQ(list[0].document.find("x")->items().size(), 2u);
  EXPECT_EQ(logs.count("[discovery] bad instrument.json at " + (lib / "melody/F/instrument.json").string()), 1u);
}

// Each test starts and ends with app paths reset, so a writable or second audio root set by one
// test cannot leak into the next; home is the writable root, and home/audio serves as the primary
// library.
class LibraryRoots : public ::testing::Test {
 protected:
  void SetUp() override {
    paths_log::app_paths::testing::reset_for_tests();
    paths_log::app_paths::set_writable_root(home.path());
  }
  void TearDown() override { paths_log::app_paths::testing::reset_for_tests(); }
  TempDir home;
  // Becomes the second audio location only once a test passes it to set_second_audio_root.
  TempDir second;
};

TEST_F(LibraryRoots, SecondLocationEntriesComeLastAndReplacePrimaryTones) {
  const fs::path primary = home / "audio";
  write_file(primary / "chords/pianos/Grand/instrument.json", R"({"coreTone": 300})");
  write_file(primary / "bass/Up/instrument.json", R"({"coreTone": 301})");
  write_file(primary / "melody/Flute/instrument.json", R"({"coreTone": 302})");
  write_file(second / "melody/Copy/instrument.json", R"({"coreTone": 300, "id": "copy"})");
  write_file(second / "other/Skipped/instrument.json", R"({"coreTone": 301})");

  // With no second location the primary entries come back in path order: bass/Up,
  // chords/pianos/Grand, melody/Flute.
  EXPECT_EQ(tones_of(collect_library_instruments()), (std::vector<std::uint16_t>{301, 300, 302}));
  paths_log::app_paths::set_second_audio_root(second.path());
  const auto both = collect_library_instruments();
  // Copy's tone 300 removes primary Grand and is appended last, while other/Skipped is not listed
  // at all, so primary bass/Up keeps tone 301.
  EXPECT_EQ(tones_of(both), (std::vector<std::uint16_t>{301, 302, 300}));
  EXPECT_EQ(both.back().document.find("id")->as_string(), "copy");

  fs::remove_all(primary);  // no primary library: only the second part
  EXPECT_EQ(tones_of(collect_library_instruments()), (std::vector<std::uint16_t>{300}));
}

TEST_F(LibraryRoots, PianoNoisesFolderOfRegisteredPianos) {
  const fs::path primary = home / "audio";
  fs::create_directories(primary / "chords/pianos/_acoustic-piano-noises");
  fs::create_directories(second / "chords/pianos/Own");
  fs::create_directories(second / "chords/pianos2/_acoustic-piano-noises");

  // Builds a record holding only a folder and a category, the two fields the noise lookup is
  // checked against here.
  const auto rec = [](fs::path folder, std::string category) {
    InstrumentRecord r;
    r.folder = std::move(folder);
    r.category = std::move(category);
    return r;
  };
  RecordMap records;
  // A relative folder: tone 300's pianos category finds the noises folder under the primary root.
  records[tone_from_id(300)] = rec("chords/pianos/Grand", "pianos");
  records[tone_from_id(301)] = rec(second / "chords/pianos/Own", "pianos");  // falls back on the primary
  records[tone_from_id(302)] = rec("chords/organs/B3", "organs");
  records[tone_from_id(303)] = rec(second / "chords/pianos2/X", "pianos");  // no "pianos" component
  replace_registry(records);

  const fs::path noises = primary / "chords/pianos/_acoustic-piano-noises";
  EXPECT_EQ(piano_noises_dir(tone_from_id(300), primary), noises);
  EXPECT_EQ(piano_noises_dir(tone_from_id(301), primary), std::nullopt);  // no second location set
  paths_log::app_paths::set_second_audio_root(second.path());
  // Once the second location is set, its pianos folder has no noises folder yet, so the primary
  // one is returned.
  EXPECT_EQ(piano_noises_dir(tone_from_id(301), primary), noises);
  fs::create_directories(second / "chords/pianos/_acoustic-piano-noises");
  // With its own noises folder in place, the second location is preferred over the primary.
  EXPECT_EQ(piano_noises_dir(tone_from_id(301), primary), second / "chords/pianos/_acoustic-piano-noises");
  EXPECT_EQ(piano_noises_dir(tone_from_id(302), primary), std::nullopt);
  EXPECT_EQ(piano_noises_dir(tone_from_id(303), primary), std::nullopt);
  EXPECT_EQ(piano_noises_dir(tone_from_id(999), primary), std::nullopt);
  // Removing the folder shows the answer depends on the folder existing on disk, not only on the
  // registry.
  fs::remove_all(noises);
  EXPECT_EQ(piano_noises_dir(tone_from_id(300), primary), std::nullopt);
  // Empties the registry again so later tests do not see these records.
  replace_registry({});
}

}  // namespace
}  // namespace quiravo::catalogue
