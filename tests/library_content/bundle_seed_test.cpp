// Seeding the shipped instruments into the user's library: what is copied,
// what is left alone (existing items, the same instrument under another name,
// a target that appears during the copy), leftovers of an interrupted run, and
// the acoustic-piano noise folder kept in step with its shipped pack, and a
// user library on a disk too small for what ships. Both
// libraries are generated in a scratch folder by each test.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "library_content/bundle_seed.h"
#include "support/library_fixture.h"
#include "support/tiny_fs.h"

namespace quiravo::library_content::bundle_seed {
namespace {

namespace fs = std::filesystem;
using testing::pack_of;
using testing::read_file;
using testing::RecordingLogger;
using testing::snapshot;
using testing::TempDir;
using testing::write_file;

// The fixed start of the run summary line. Counting it shows whether a run logged a summary at
// all, whatever its numbers.
constexpr std::string_view kSummary = "[bundle-seed] copied ";

// A shipped library and a user library side by side in one scratch folder. dir is declared first
// because the two path members are built from it.
struct Libraries {
  TempDir dir;
  fs::path shipped = dir / "shipped/audio";
  fs::path user = dir / "Quiravo/audio";

  Libraries() {
    fs::create_directories(shipped);
    fs::create_directories(user);
  }
  // The sample's bytes name the instrument's path, so a copied sample shows which shipped folder
  // it came from.
  void ship_instrument(const fs::path& rel, std::string_view json) {
    write_file(shipped / rel / "instrument.json", json);
    write_file(shipped / rel / "060_dyn1.flac", "shipped samples of " + rel.string());
  }
  // The user's own instrument has only its instrument.json and no samples.
  void own_instrument(const fs::path& rel, std::string_view json) { write_file(user / rel / "instrument.json", json); }
  SeedStats seed() { return seed_library(shipped, user); }
};

// The tests do not fix the order of the copied lists, so they are compared sorted.
std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// The first run copies four items. IR is copied as one item and Grand/_order.txt as another. The
// hidden file, the shipped "_quiravo_seeding_" folder and the folder symlink are skipped. The
// user's Mine stays.
TEST(BundleSeed, CopiesWhatIsMissingOnceAndASecondRunCopiesNothing) {
  Libraries libs;
  libs.ship_instrument("chords/pianos/Grand", R"({"coreTone":13,"id":"grand"})");
  libs.ship_instrument("chords/organs/Rock", R"({"coreTone":45,"id":"rock"})");
  write_file(libs.shipped / "chords/pianos/_order.txt", "Grand\n");
  write_file(libs.shipped / "IR/cab/12inch.wav", "cabinet");  // reserved: copied whole, no instrument.json
  write_file(libs.shipped / ".DS_Store", "hidden");
  write_file(libs.shipped / "chords/_quiravo_seeding_Old/instrument.json", R"({"coreTone":1})");
  fs::create_directory_symlink(libs.shipped / "chords/organs", libs.shipped / "chords/linked");
  libs.own_instrument("chords/pianos/Mine", R"({"coreTone":300,"id":"mine"})");

  RecordingLogger logger;
  const SeedStats first = libs.seed();
  EXPECT_EQ(sorted(first.copied), (std::vector<std::string>{"IR", "chords/organs/Rock", "chords/pianos/Grand",
                                                            "chords/pianos/_order.txt"}));
  EXPECT_TRUE(first.failed.empty());
  EXPECT_EQ(read_file(libs.user / "chords/pianos/Grand/060_dyn1.flac"), "shipped samples of chords/pianos/Grand");
  EXPECT_EQ(read_file(libs.user / "chords/organs/Rock/instrument.json"), R"({"coreTone":45,"id":"rock"})");
  EXPECT_EQ(read_file(libs.user / "IR/cab/12inch.wav"), "cabinet");
  EXPECT_TRUE(fs::exists(libs.user / "chords/pianos/Mine/instrument.json"));
  // symlink_status makes even a dangling link left in the user library count as present.
  for (const char* absent : {".DS_Store", "chords/_quiravo_seeding_Old", "chords/linked"}) {
    EXPECT_FALSE(fs::exists(fs::symlink_status(libs.user / absent))) << absent;
  }
  // No entry anywhere in the user library may keep the temporary prefix after a run.
  for (const auto& [path, state] : snapshot(libs.user)) {
    EXPECT_EQ(path.string().find("_quiravo_seeding_"), std::string::npos) << path;
  }
  EXPECT_EQ(logger.count(kSummary), 1u);
  EXPECT_EQ(logger.count("[bundle-seed] copied 4 missing bundled item(s) into " + libs.user.string() +
                         " (0 failed, 0 already there under another name, 0 loose copies"),
            1u);

  // The second run must find everything already there: nothing copied, no summary line, and the
  // user tree unchanged.
  logger.clear();
  const auto before = snapshot(libs.user);
  const SeedStats second = libs.seed();
  EXPECT_TRUE(second.copied.empty() && second.failed.empty() && second.moved.empty() && second.elsewhere.empty());
  EXPECT_EQ(logger.count(kSummary), 0u);
  EXPECT_EQ(snapshot(libs.user), before);
}

TEST(BundleSeed, TheSameInstrumentUnderAnotherNameIsNotBroughtBack) {
  struct Case {
    const char* user_json;
    const char* shipped_json;
    bool elsewhere;
  };
  // Identity rules as the cases state them. Two instruments match on an equal non-negative integer
  // coreTone, or on an equal id when the tones differ. 13.0, -13 and "13" give no tone. With
  // coreTone -1 only the id can match. Unreadable JSON or a non-object on either side gives no
  // identity.
  const Case cases[] = {
      {R"({"coreTone":13})", R"({"coreTone":13})", true},
      {R"({"coreTone":300,"id":"grand"})", R"({"coreTone":13,"id":"grand"})", true},
      {R"({"coreTone":13.0})", R"({"coreTone":13})", false},    // a fraction is no tone number
      {R"({"coreTone":-13})", R"({"coreTone":-13})", false},    // nor is a negative one
      {R"({"coreTone":"13"})", R"({"coreTone":13})", false},
      {R"({"coreTone":-1,"id":"x"})", R"({"coreTone":-1,"id":"x"})", true},  // only the id can match
      {R"({"id":"x"})", R"({"id":"y"})", false},
      {R"({"coreTone":13)", R"({"coreTone":13})", false},      // unreadable: no identity
      {R"([13])", R"({"coreTone":13})", false},
      {R"({"coreTone":13})", R"({"coreTone":13)", false},      // unreadable on the shipped side too
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.user_json) + " / " + c.shipped_json);
    Libraries libs;
    libs.own_instrument("chords/pianos/MyPiano", c.user_json);
    libs.ship_instrument("chords/pianos/Grand", c.shipped_json);
    RecordingLogger logger;
    const SeedStats stats = libs.seed();
    // The shipped Grand is copied exactly when no user instrument matched it.
    EXPECT_EQ(fs::exists(libs.user / "chords/pianos/Grand"), !c.elsewhere);
    EXPECT_EQ(stats.elsewhere.size(), c.elsewhere ? 1u : 0u);
    const std::size_t lines =
        logger.count("[bundle-seed] chords/pianos/Grand: the same instrument is already in the library elsewhere");
    EXPECT_EQ(lines, c.elsewhere ? 1u : 0u);
    // A run in which only that grew logs no summary.
    EXPECT_EQ(logger.count(kSummary), c.elsewhere ? 0u : 1u);
  }
}

// A and B share coreTone 13, so only A is copied and B is reported as elsewhere.
TEST(BundleSeed, TwoShippedFoldersOfOneInstrumentBringOnlyTheFirst) {
  Libraries libs;
  libs.ship_instrument("chords/pianos/A", R"({"coreTone":13})");
  libs.ship_instrument("chords/pianos/B", R"({"coreTone":13})");
  // An instrument nested in a reserved folder carries its identity too.
  libs.ship_instrument("chords/pianos/C", R"({"coreTone":40})");
  // "_pack" is an underscore folder, so it is judged whole. Its nested coreTone 40 matches C, so
  // the whole "_pack" is reported as elsewhere.
  libs.ship_instrument("chords/pianos/_pack/inner", R"({"coreTone":40})");
  const SeedStats stats = libs.seed();
  EXPECT_EQ(sorted(stats.copied), (std::vector<std::string>{"chords/pianos/A", "chords/pianos/C"}));
  EXPECT_EQ(sorted(stats.elsewhere), (std::vector<std::string>{"chords/pianos/B", "chords/pianos/_pack"}));
}

TEST(BundleSeed, ExistingItemsAreNeverOverwrittenOrMerged) {
  Libraries libs;
  libs.ship_instrument("chords/pianos/Grand", R"({"coreTone":13})");
  write_file(libs.shipped / "chords/pianos/Grand/extra.flac", "new");
  // The user's Grand holds only user.txt, yet the shipped extra.flac and samples must not be
  // merged into it.
  write_file(libs.user / "chords/pianos/Grand/user.txt", "the user's");  // no instrument.json: still not merged
  write_file(libs.shipped / "chords/_order.txt", "shipped order\n");
  write_file(libs.user / "chords/_order.txt", "user order\n");
  // A plain shipped folder whose target is a file: nothing below it is copied.
  write_file(libs.shipped / "melody/Flute/instrument.json", R"({"coreTone":500})");
  write_file(libs.user / "melody", "a file");
  // A plain shipped folder whose target is a link to a folder is left alone too.
  write_file(libs.shipped / "bass/Upright/instrument.json", R"({"coreTone":181})");
  fs::create_directories(libs.dir / "elsewhere");
  fs::create_directory_symlink(libs.dir / "elsewhere", libs.user / "bass");

  const auto before = snapshot(libs.user);
  RecordingLogger logger;
  const SeedStats stats = libs.seed();
  EXPECT_TRUE(stats.copied.empty());
  EXPECT_TRUE(stats.elsewhere.empty());
  EXPECT_EQ(snapshot(libs.user), before);
  EXPECT_FALSE(fs::exists(libs.dir / "elsewhere/Upright"));
  EXPECT_EQ(logger.count(kSummary), 0u);
}

TEST(BundleSeed, ALeftoverTemporaryCopyIsReplacedNotMergedInto) {
  Libraries libs;
  libs.ship_instrument("chords/pianos/Grand", R"({"coreTone":13})");
  write_file(libs.user / "chords/pianos/_quiravo_seeding_Grand/stale_old.flac", "from an interrupted run");
  write_file(libs.user / "chords/pianos/_quiravo_seeding_Grand/060_dyn1.flac", "older bytes");
  write_file(libs.shipped / "top.txt", "shipped");
  write_file(libs.user / "_quiravo_seeding_top.txt", "half a file");

  const SeedStats stats = libs.seed();
  EXPECT_EQ(sorted(stats.copied), (std::vector<std::string>{"chords/pianos/Grand", "top.txt"}));
  EXPECT_FALSE(fs::exists(libs.user / "chords/pianos/Grand/stale_old.flac"));
  EXPECT_EQ(read_file(libs.user / "chords/pianos/Grand/060_dyn1.flac"), "shipped samples of chords/pianos/Grand");
  EXPECT_FALSE(fs::exists(libs.user / "chords/pianos/_quiravo_seeding_Grand"));
  EXPECT_EQ(read_file(libs.user / "top.txt"), "shipped");
  EXPECT_FALSE(fs::exists(libs.user / "_quiravo_seeding_top.txt"));
}

// Calls place_without_replacing directly, with the target already made as a file and then as an
// empty folder. Both times the call fails, and the temporary copy and the target stay as they
// were.
TEST(BundleSeed, ATargetCreatedBetweenCopyAndRenameSurvives) {
  TempDir dir;
  struct Case {
    const char* name;
    bool target_is_folder;
  };
  for (const Case c : {Case{"file-target", false}, Case{"folder-target", true}}) {
    SCOPED_TRACE(c.name);
    const fs::path temporary = dir / c.name / "_quiravo_seeding_Grand";
    const fs::path target = dir / c.name / "Grand";
    write_file(temporary / "060_dyn1.flac", "shipped");
    if (c.target_is_folder) fs::create_directories(target);  // an empty folder is not replaced either
    else write_file(target, "the other start's");

    // A Result<void> converts to false on failure. Its error message names the target.
    const Result<void> placed = place_without_replacing(temporary, target);
    ASSERT_FALSE(placed);
    EXPECT_EQ(placed.error().message, target.string() + " appeared during the copy — left as it is");
    EXPECT_TRUE(fs::exists(temporary / "060_dyn1.flac"));
    if (c.target_is_folder) EXPECT_TRUE(fs::is_empty(target));
    else EXPECT_EQ(read_file(target), "the other start's");
  }
  // With the name free, the copy takes it.
  write_file(dir / "free/_quiravo_seeding_x.txt", "x");
  // With no target present, the temporary file is moved to its final name.
  ASSERT_TRUE(place_without_replacing(dir / "free/_quiravo_seeding_x.txt", dir / "free/x.txt"));
  EXPECT_EQ(read_file(dir / "free/x.txt"), "x");
}

TEST(BundleSeed, AFailedCopyIsLoggedAndTheRestGoesOn) {
  Libraries libs;
  // The temporary name is 17 bytes longer than the item's: too long for the file system.
  const std::string long_name(245, 'x');
  libs.ship_instrument("chords/pianos/" + long_name, R"({"coreTone":13})");
  libs.ship_instrument("chords/organs/Rock", R"({"coreTone":45})");
  RecordingLogger logger;
  const SeedStats stats = libs.seed();
  // The failing item is the only one in failed, and Rock is still copied after it. The summary
  // then reports one failure.
  EXPECT_EQ(stats.failed, (std::vector<std::string>{"chords/pianos/" + long_name}));
  EXPECT_EQ(stats.copied, (std::vector<std::string>{"chords/organs/Rock"}));
  EXPECT_EQ(logger.count("[bundle-seed] could not copy bundled chords/pianos/" + long_name + " into "), 1u);
  EXPECT_EQ(logger.count("(1 failed, 0 already there under another name, 0 loose copies"), 1u);
  // Its identity stays free: nothing of it reached the library.
  EXPECT_FALSE(fs::exists(libs.user / "chords/pianos" / long_name));
}

// Seeding is refused when the two roots are the same, when either lies inside the other, or when
// the user root is missing. All of these log nothing.
TEST(BundleSeed, OverlappingOrMissingFoldersSeedNothing) {
  Libraries libs;
  libs.ship_instrument("chords/pianos/Grand", R"({"coreTone":13})");
  RecordingLogger logger;
  EXPECT_TRUE(seed_library(libs.shipped, libs.shipped).copied.empty());
  EXPECT_TRUE(seed_library(libs.shipped, libs.shipped / "chords").copied.empty());
  EXPECT_TRUE(seed_library(libs.shipped / "chords", libs.shipped).copied.empty());
  EXPECT_TRUE(seed_library(libs.shipped, libs.dir / "missing").copied.empty());
  EXPECT_TRUE(logger.records().empty());
  // A sibling whose name merely begins like the other is no overlap.
  fs::create_directories(libs.dir / "shipped/audio2");
  // "audio2" only shares a name prefix with "audio", so this pair seeds and Grand is the one item
  // copied.
  EXPECT_EQ(seed_library(libs.shipped, libs.dir / "shipped/audio2").copied.size(), 1u);
}

// A tone of 18446744073709551615 (the largest 64-bit unsigned value) is accepted. The exponent
// form 1e2 gives no tone, a numeric id gives no id, and a missing folder gives no identity.
TEST(BundleSeed, ReadsIdentityOnlyFromWellFormedValues) {
  TempDir dir;
  write_file(dir / "a/instrument.json", R"({"coreTone":18446744073709551615,"id":"p"})");
  write_file(dir / "b/instrument.json", R"({"coreTone":1e2,"id":7})");
  const InstrumentIdentity a = read_instrument_identity(dir / "a");
  EXPECT_EQ(a.core_tone, 18446744073709551615ull);
  EXPECT_EQ(a.id, "p");
  const InstrumentIdentity b = read_instrument_identity(dir / "b");
  EXPECT_FALSE(b.core_tone.has_value());
  EXPECT_FALSE(b.id.has_value());
  EXPECT_FALSE(read_instrument_identity(dir / "missing").core_tone.has_value());
}

// ---- the acoustic-piano noise folder --------------------------------------------

struct NoiseLibraries : Libraries {
  // The noise folder sits under kPianoNoiseFolder in both libraries. The user's pack sits inside
  // it.
  fs::path user_noises = user / kPianoNoiseFolder;
  fs::path shipped_noises = shipped / kPianoNoiseFolder;
  fs::path user_pack = user_noises / "_acoustic-piano-noises.quiravo";
  // Loose copies that are moved aside go under Quiravo/.deleted/audio at the same relative folder.
  fs::path deleted = dir / "Quiravo/.deleted/audio" / kPianoNoiseFolder;

  // Ships a pack with two members. "up bytes!" and "up bytes?" have the same length but different
  // bytes.
  NoiseLibraries() {
    write_file(shipped_noises / "_acoustic-piano-noises.quiravo",
               pack_of({{"pedalDown.wav", "down bytes"}, {"pedalUp.wav", "up bytes!"}}));
  }
};

TEST(BundleSeedNoises, ThePackComesInAndItsLooseCopiesMoveAside) {
  NoiseLibraries libs;
  // Only pedalDown.wav matches a pack member byte for byte, so it alone is moved. pedalUp.wav,
  // release.wav and notes.txt stay.
  write_file(libs.user_noises / "pedalDown.wav", "down bytes");  // byte-identical to the member
  write_file(libs.user_noises / "pedalUp.wav", "up bytes?");     // same name and size, other bytes
  write_file(libs.user_noises / "release.wav", "not packed");
  write_file(libs.user_noises / "notes.txt", "not audio");
  write_file(libs.deleted / "pedalDown.wav", "moved before");
  // pedalDown.wav and "pedalDown (2).wav" are already taken in the deleted folder, so the moved
  // file must become "pedalDown (3).wav" without touching either.
  write_file(libs.deleted / "pedalDown (2).wav", "moved before that");

  RecordingLogger logger;
  const SeedStats stats = libs.seed();
  EXPECT_EQ(stats.copied, (std::vector<std::string>{std::string(kPianoNoiseFolder) + "/_acoustic-piano-noises.quiravo"}));
  EXPECT_EQ(stats.moved, (std::vector<std::string>{std::string(kPianoNoiseFolder) + "/pedalDown.wav"}));
  EXPECT_EQ(read_file(libs.user_pack), read_file(libs.shipped_noises / "_acoustic-piano-noises.quiravo"));
  EXPECT_FALSE(fs::exists(libs.user_noises / "pedalDown.wav"));
  EXPECT_EQ(read_file(libs.deleted / "pedalDown (3).wav"), "down bytes");
  EXPECT_EQ(read_file(libs.deleted / "pedalDown.wav"), "moved before");
  EXPECT_EQ(read_file(libs.user_noises / "pedalUp.wav"), "up bytes?");
  EXPECT_TRUE(fs::exists(libs.user_noises / "release.wav"));
  // No ".seeding" temporary of the pack may remain next to it.
  EXPECT_FALSE(fs::exists(libs.user_noises / "_acoustic-piano-noises.quiravo.seeding"));
  EXPECT_EQ(logger.count("(0 failed, 0 already there under another name, 1 loose copies of packed files moved"), 1u);

  // Once the pack is in and the copy moved, a second run changes nothing under Quiravo and logs no
  // summary.
  logger.clear();
  const auto before = snapshot(libs.dir / "Quiravo");
  EXPECT_TRUE(libs.seed().moved.empty());
  EXPECT_EQ(snapshot(libs.dir / "Quiravo"), before);
  EXPECT_EQ(logger.count(kSummary), 0u);
}

TEST(BundleSeedNoises, WithoutLooseCopiesThePackStaysOut) {
  struct Case {
    const char* name;
    const char* loose_file;  // nullptr: none
    const char* bytes;
  };
  // The pack is copied only when a loose audio file equals a member. Here there is no file, a
  // same-length file with one byte different, and matching bytes under a non-audio name. None of
  // the three brings the pack in.
  for (const Case c : {Case{"no loose audio", nullptr, ""}, Case{"only other bytes", "pedalDown.wav", "down bytez"},
                       Case{"not audio", "pedalDown.txt", "down bytes"}}) {
    SCOPED_TRACE(c.name);
    NoiseLibraries libs;
    fs::create_directories(libs.user_noises);
    if (c.loose_file) write_file(libs.user_noises / c.loose_file, c.bytes);
    const SeedStats stats = libs.seed();
    EXPECT_TRUE(stats.copied.empty());
    EXPECT_FALSE(fs::exists(libs.user_pack));
  }
}

TEST(BundleSeedNoises, AnUnreadablePackLeavesTheLooseFilesInPlace) {
  NoiseLibraries libs;
  write_file(libs.user_noises / "pedalDown.wav", "down bytes");
  // A user pack that exists but cannot be read stops the move, so the matching pedalDown.wav
  // stays.
  write_file(libs.user_pack, "QUIRAVO1 but nothing after");
  RecordingLogger logger;
  const SeedStats stats = libs.seed();
  EXPECT_TRUE(stats.moved.empty());
  EXPECT_TRUE(fs::exists(libs.user_noises / "pedalDown.wav"));
  EXPECT_EQ(logger.count("is unreadable — its loose files stay"), 1u);

  // A shipped pack that cannot be read: nothing copied, a warning.
  NoiseLibraries broken;
  write_file(broken.shipped_noises / "_acoustic-piano-noises.quiravo", "not a pack");
  write_file(broken.user_noises / "pedalDown.wav", "down bytes");
  logger.clear();
  EXPECT_TRUE(broken.seed().copied.empty());
  EXPECT_EQ(logger.count("[bundle-seed] bundled "), 1u);
  EXPECT_EQ(logger.count("is unreadable: "), 1u);
}

// loose_audio_files keeps regular, non-hidden files with an audio extension, matched without
// regard to case (b.WAV). It drops a folder named folder.wav and the link link.wav. The expected
// list is sorted by name.
TEST(BundleSeedNoises, LooseAudioFilesAreRegularVisibleAudioFiles) {
  TempDir dir;
  for (const char* name : {"b.WAV", "a.flac", ".hidden.wav", "c.txt", "d.mp3"}) write_file(dir / name, "x");
  fs::create_directories(dir / "folder.wav");
  fs::create_symlink(dir / "a.flac", dir / "link.wav");
  const std::vector<fs::path> expected{dir / "a.flac", dir / "b.WAV", dir / "d.mp3"};
  EXPECT_EQ(loose_audio_files(dir.path()), expected);
}

TEST(BundleSeed, AFullDiskStopsTheSeedingAndLeavesNoPartialCopies) {
  // A 256 KiB tmpfs stands in for a small disk. The test is skipped when none can be mounted.
  testing::TinyFs disk(256 * 1024);
  if (disk.path().empty()) GTEST_SKIP() << "no tmpfs could be mounted here";
  TempDir dir;
  const fs::path shipped = dir / "shipped/audio";
  const fs::path user = disk.path() / "audio";
  fs::create_directories(user / "chords");
  // Thirteen instruments of 96 KiB each: two fit, the third fills the disk.
  for (int i = 0; i < 13; ++i) {
    // Numbering from 10 keeps every name at two digits, so the names sort in numeric order.
    // Distinct coreTones and fill bytes keep each instrument separate and its copy checkable.
    const fs::path folder = shipped / "chords/pianos" / ("Piano" + std::to_string(10 + i));
    write_file(folder / "instrument.json", "{\"coreTone\":" + std::to_string(500 + i) + "}");
    write_file(folder / "060_dyn1.flac", std::string(96 * 1024, static_cast<char>('a' + i)));
  }
  // The run is repeated to check that the next start fails the same way: one failure, one no-space
  // message and no I/O error.
  for (int start = 0; start < 2; ++start) {
    SCOPED_TRACE(start == 0 ? "first start" : "next start");
    RecordingLogger log;
    const SeedStats stats = seed_library(shipped, user);
    EXPECT_EQ(stats.failed.size(), 1u) << "no copy is tried once the disk is full";
    EXPECT_EQ(log.count("No space left on device"), 1u);
    EXPECT_EQ(log.count("Input/output error"), 0u);
    EXPECT_EQ(log.count("no space left in"), 1u);
    std::size_t leftovers = 0;
    for (const auto& entry : fs::recursive_directory_iterator(user))
      leftovers += entry.path().filename().string().starts_with(kTemporaryPrefix);
    EXPECT_EQ(leftovers, 0u);
    // Free space above zero shows that the part-way copy of the failed instrument was removed
    // rather than left filling the disk.
    EXPECT_GT(disk.free_bytes(), 0u) << "a part-way copy keeps no space";
    // What was copied is whole.
    for (const std::string& copied : stats.copied) {
      // Every copied instrument's sample must match its shipped bytes in full.
      EXPECT_EQ(read_file(user / copied / "060_dyn1.flac"), read_file(shipped / copied / "060_dyn1.flac")) << copied;
    }
  }
}

}  // namespace
}  // namespace quiravo::library_content::bundle_seed
