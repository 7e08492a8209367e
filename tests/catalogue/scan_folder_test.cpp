// Scanning instrument folders made of zero-byte files: one file per stem by
// extension rank, pack members, external samples of filemap.json (resolved,
// missing, invalid, shadowed by local files, healed by path rebases), the
// classification into the main set with note ownership, and muted strings.
#include "catalogue/scan.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>

#include <algorithm>

#include "common/json_read.h"
#include "catalogue/filemap.h"
#include "catalogue/relink.h"
#include "support/pack_writer.h"
#include "file_access/vfs.h"

namespace quiravo::catalogue {
using namespace quiravo::file_access;
namespace {

namespace fs = std::filesystem;
using quiravo::testing::RecordingLogger;
using quiravo::testing::TempDir;
using quiravo::testing::write_file;

// Creates an empty file. Tests touch files in folders they never create first, such as ext /
// "a.wav", and the scans below still find them, so write_file must make the missing parent
// folders.
void touch(const fs::path& path) { write_file(path, ""); }

// Returns only the file names, in the scan's entry order, so each expectation checks the order as
// well as the content.
std::vector<std::string> names_of(const SampleScan& scan) {
  std::vector<std::string> out;
  for (const auto& e : scan.entries) out.push_back(e.path.filename().string());
  return out;
}

// Each test starts with no path rebase rules and no mounted virtual folders, and TearDown resets
// the rebase cache, so rules set by one test cannot heal paths in another.
class ScanFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    relink::set_path_rebases({});
    file_access::vfs::vfs_clear_mounts();
  }
  void TearDown() override { relink::testing::reset_path_rebase_cache(); }
  TempDir dir;
  // Collects log records so tests can check that a warning appears exactly once, or not at all.
  RecordingLogger logger;
};

// Traced per stem: 060 has flac and wav, and wav wins (rank 0 beats 3); 061 has mp3 (4) and ogg
// (5); 063.ncw and 064.txt have rank 6, which does not count as audio; ".wav" has no extension at
// all; 065 has aiff (1) and aif (2); 066 has Flac (3) and OGG (5).
TEST_F(ScanFolder, KeepsOneAudioFilePerStemByExtensionRank) {
  for (const char* name : {"060_dyn1.flac", "060_dyn1.wav", "061_dyn1.ogg", "061_dyn1.mp3", "062_dyn1.WAV",
                           "063_dyn1.ncw", "064_dyn1.txt", ".wav", "065_dyn1.aif", "065_dyn1.aiff", "066.Flac",
                           "066.OGG"})
    touch(dir / name);
  fs::create_directories(dir / "067_dyn1.wav");  // a folder is not a file

  const auto scan = scan_instrument_samples(dir.path());
  // The survivors come out sorted by stem, whatever order the folder lists them in.
  EXPECT_EQ(names_of(scan), (std::vector<std::string>{"060_dyn1.wav", "061_dyn1.mp3", "062_dyn1.WAV",
                                                      "065_dyn1.aiff", "066.Flac"}));
  EXPECT_EQ(scan.entries[0].stem, "060_dyn1");
  EXPECT_FALSE(scan.entries[0].external.has_value());
  // With no filemap.json, resolved stays an empty optional. An empty list would mean a map was
  // read and had no keys.
  EXPECT_FALSE(scan.resolved.has_value());
  EXPECT_TRUE(scan.missing.empty());
  EXPECT_TRUE(scan.invalid.empty());
}

// Both names have rank 0, so the tie goes to the name that sorts first in byte order.
TEST_F(ScanFolder, EqualRankKeepsTheFirstListed) {
  touch(dir / "060.WAV");
  touch(dir / "060.wav");
  const auto scan = scan_instrument_samples(dir.path());
  ASSERT_EQ(scan.entries.size(), 1u);
  EXPECT_EQ(scan.entries[0].path.filename(), "060.WAV");  // "W" sorts before "w"
}

TEST_F(ScanFolder, SkipsStemsThatAreNotUtf8AndMissingFolders) {
  touch(dir / "060.wav");
  // The stem contains a byte that is not valid UTF-8, so the scan drops the file instead of
  // listing it.
  touch(dir / std::string("06\xff.wav"));
  EXPECT_EQ(names_of(scan_instrument_samples(dir.path())), std::vector<std::string>{"060.wav"});
  // A folder that does not exist gives an empty scan, not an error.
  EXPECT_TRUE(scan_instrument_samples(dir / "absent").entries.empty());
}

TEST_F(ScanFolder, ListsPackMembersLikeLooseFiles) {
  // A pack named after its folder lists its members like loose files. The ogg member loses to the
  // wav member of the same stem. "2/061_dyn2.wav" sits in a subfolder, so the top-level scan
  // leaves it out.
  write_file(dir / "Keys" / "Keys.quiravo",
             quiravo::testing::pack_of({{"060_dyn1.wav", ""}, {"060_dyn1.ogg", ""}, {"2/061_dyn2.wav", ""}}));
  touch(dir / "Keys" / "059.wav");
  const auto scan = scan_instrument_samples(dir / "Keys");
  EXPECT_EQ(names_of(scan), (std::vector<std::string>{"059.wav", "060_dyn1.wav"}));
  // The layer folders are the folder itself, then the numbered subfolder "2", which exists only
  // inside the pack.
  EXPECT_EQ(instrument_layer_dirs(dir / "Keys"), (std::vector<fs::path>{dir / "Keys", dir / "Keys" / "2"}));
}

TEST_F(ScanFolder, AddsExternalSamplesAfterLocalOnesAndLocalStemsWin) {
  const fs::path ext = dir / "elsewhere";
  touch(ext / "a.wav");
  touch(ext / "b.wav");
  touch(ext / "c.flac");
  const fs::path inst = dir / "inst";
  touch(inst / "060_C4.wav");
  // The "_comment" key is not listed as a sample. The keys appear out of stem order, to show that
  // the scan sorts them.
  write_file(inst / "filemap.json", R"({
    "_comment": "kept for people",
    "062_D4": ")" + (ext / "b.wav").string() + R"(",
    "060_C4": ")" + (ext / "a.wav").string() + R"(",
    "061_Cs4": ")" + (ext / "c.flac").string() + R"("
  })");

  const auto scan = scan_instrument_samples(inst);
  ASSERT_EQ(scan.entries.size(), 3u);
  // Local files come first. The local 060_C4.wav hides map key 060_C4, so that key's external
  // a.wav is not listed.
  EXPECT_EQ(scan.entries[0].path, inst / "060_C4.wav");
  EXPECT_EQ(scan.entries[1].stem, "061_Cs4");
  EXPECT_EQ(scan.entries[1].path, ext / "c.flac");
  // An external entry records the instrument folder and the map key, not the folder that holds the
  // file.
  EXPECT_EQ(scan.entries[1].external, (ExternalSampleRef{inst, "061_Cs4"}));
  EXPECT_EQ(scan.entries[2].stem, "062_D4");
  ASSERT_TRUE(scan.resolved.has_value());
  EXPECT_EQ(scan.resolved->size(), 3u);  // the shadowed key still counts
  // The front is 060_C4 even though the map lists 062_D4 first, so resolved does not keep file
  // order.
  EXPECT_EQ(scan.resolved->front().first, "060_C4");
  // No warning is logged when every key resolves.
  EXPECT_EQ(logger.records().size(), 0u);
}

TEST_F(ScanFolder, CountsMissingAndInvalidKeysAndWarnsOnce) {
  const fs::path ext = dir / "ext";
  touch(ext / "a.wav");
  // Outcomes: 060_C4 resolves. 061_Cs4 names an absent file and 062_D4 a relative path, so both
  // count as missing. 063_H4, 064_E4 (a number, not a string) and 065_F4 (a .txt target) count as
  // invalid.
  write_file(dir / "filemap.json", R"({
    "060_C4": ")" + (ext / "a.wav").string() + R"(",
    "061_Cs4": ")" + (ext / "gone.wav").string() + R"(",
    "062_D4": "relative.wav",
    "063_H4": "/x.wav",
    "064_E4": 5,
    "065_F4": "/x.txt"
  })");
  const auto scan = scan_instrument_samples(dir.path());
  EXPECT_EQ(scan.missing, (std::vector<std::string>{"061_Cs4", "062_D4"}));
  EXPECT_EQ(scan.invalid, (std::vector<std::string>{"063_H4", "064_E4", "065_F4"}));
  ASSERT_EQ(scan.entries.size(), 1u);
  const auto records = logger.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, log::Level::Warn);
  EXPECT_EQ(records[0].target, "quiravo::sample_loader::scan");
  // A single summary warning gives both counts out of all 6 keys, instead of one warning per key.
  EXPECT_EQ(records[0].message, "[filemap] " + dir.path().string() + ": 2 missing, 3 invalid of 6 entries");
}

TEST_F(ScanFolder, MalformedOrNonObjectMapsAreIgnoredWithAWarning) {
  touch(dir / "060.wav");
  // A map that parses but is an array is ignored. The warning comes from the filemap reader's
  // target, and the local file is still listed.
  write_file(dir / "filemap.json", R"(["/a.wav"])");
  auto scan = scan_instrument_samples(dir.path());
  EXPECT_EQ(scan.entries.size(), 1u);
  EXPECT_FALSE(scan.resolved.has_value());
  ASSERT_EQ(logger.records().size(), 1u);
  EXPECT_EQ(logger.records()[0].target, "quiravo::filemap");
  EXPECT_EQ(logger.records()[0].message,
            "[filemap] " + (dir / "filemap.json").string() + " is not a JSON object; ignoring");

  logger.clear();
  // Truncated JSON fails to parse. Only the message prefix is checked, because the parser's own
  // detail follows it.
  write_file(dir / "filemap.json", "{\"060_C4\": ");
  scan = scan_instrument_samples(dir.path());
  EXPECT_EQ(scan.entries.size(), 1u);
  ASSERT_EQ(logger.records().size(), 1u);
  // rfind with position 0 returns 0 only when the message starts with the prefix.
  EXPECT_EQ(logger.records()[0].message.rfind("[filemap] parse failed for " + (dir / "filemap.json").string() + ": ", 0),
            0u);
}

TEST_F(ScanFolder, UnreadableMapIsSilent) {
  touch(dir / "060.wav");
  // A folder named filemap.json cannot be read as a map. That case stays silent and leaves
  // resolved empty.
  fs::create_directories(dir / "filemap.json");
  const auto scan = scan_instrument_samples(dir.path());
  EXPECT_EQ(scan.entries.size(), 1u);
  EXPECT_FALSE(scan.resolved.has_value());
  EXPECT_TRUE(logger.records().empty());
}

TEST_F(ScanFolder, RebaseRulesHealAMovedFolderAndRewriteTheMap) {
  const fs::path old_root = dir / "OldDrive";
  const fs::path new_root = dir / "NewDrive";
  touch(new_root / "Keys" / "060.wav");
  touch(new_root / "Keys" / "061.wav");
  const fs::path inst = dir / "inst";
  fs::create_directories(inst);
  write_file(inst / "filemap.json", R"({
    "_note": "moved",
    "060_C4": ")" + (old_root / "Keys/060.wav").string() + R"(",
    "061_Cs4": ")" + (old_root / "Keys/061.wav").string() + R"(",
    "062_D4": ")" + (old_root / "Keys/062.wav").string() + R"("
  })");
  // The first rule's prefix is a string prefix of every old path (".../Old" inside ".../OldDrive")
  // and points to a folder that does not exist. The expected healing comes from the second rule,
  // so the first rule is not the one that applies.
  relink::set_path_rebases({{(dir / "Old").string(), (dir / "Nowhere").string()},
                            {old_root.string(), new_root.string()}});

  const auto scan = scan_instrument_samples(inst);
  ASSERT_EQ(scan.entries.size(), 2u);
  EXPECT_EQ(scan.entries[0].path, new_root / "Keys" / "060.wav");
  // 062.wav does not exist under the new root either, so 062_D4 stays missing and keeps its old
  // path in the rewritten map.
  EXPECT_EQ(scan.missing, std::vector<std::string>{"062_D4"});
  // One message covers both healed paths (060 and 061).
  EXPECT_EQ(logger.count("[relink] silently healed 2 paths in " + inst.string()), 1u);

  const auto rewritten = catalogue::filemap::read_filemap(inst);
  ASSERT_TRUE(rewritten.has_value());
  EXPECT_EQ(rewritten->find("060_C4")->as_string(), (new_root / "Keys" / "060.wav").string());
  EXPECT_EQ(rewritten->find("062_D4")->as_string(), (old_root / "Keys" / "062.wav").string());
  // Keys that are not samples survive the rewrite unchanged.
  EXPECT_EQ(rewritten->find("_note")->as_string(), "moved");
  for (const auto& entry : fs::directory_iterator(inst))  // no temporary file left behind
    EXPECT_EQ(entry.path().filename(), "filemap.json");

  // The healed map needs no healing the next time.
  logger.clear();
  EXPECT_EQ(scan_instrument_samples(inst).entries.size(), 2u);
  // The second scan logs nothing from relink, because the map already points at the new root.
  EXPECT_EQ(logger.count("[relink]"), 0u);
}

// Refuses every file write beyond a few bytes while it lives (root included).
class FileSizeLimit {
 public:
  // Saves the current limits, then ignores SIGXFSZ so that an oversized write fails with an error
  // instead of ending the process. It lowers only the soft limit, to 8 bytes, and keeps the hard
  // limit, so the destructor can raise it again.
  FileSizeLimit() {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    previous_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small{8, saved_.rlim_max};
    ::setrlimit(RLIMIT_FSIZE, &small);
  }
  // Restores the saved limit and the previous SIGXFSZ handler.
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, previous_);
  }

 private:
  // The limits in force before construction.
  rlimit saved_{};
  // The SIGXFSZ handler in force before construction.
  void (*previous_)(int) = nullptr;
};

TEST_F(ScanFolder, HealedPathsServeTheScanWhenTheMapCannotBeRewritten) {
  touch(dir / "new" / "060.wav");
  const fs::path inst = dir / "inst";
  fs::create_directories(inst);
  const std::string original = "{\"060_C4\": \"" + (dir / "old" / "060.wav").string() + "\"}";
  write_file(inst / "filemap.json", original);
  relink::set_path_rebases({{(dir / "old").string(), (dir / "new").string()}});
  SampleScan scan;
  {
    FileSizeLimit limit;
    scan = scan_instrument_samples(inst);
  }
  ASSERT_EQ(scan.entries.size(), 1u);
  EXPECT_EQ(scan.entries[0].path, dir / "new" / "060.wav");
  EXPECT_TRUE(scan.missing.empty());
  // The scan still uses the healed path in memory when the map cannot be written back. It logs the
  // failed rewrite and does not claim that anything was healed.
  EXPECT_EQ(logger.count("[relink] could not rewrite " + (inst / "filemap.json").string() + ": "), 1u);
  EXPECT_EQ(logger.count("[relink] silently healed"), 0u);
  // The failed rewrite leaves the original map byte for byte.
  EXPECT_EQ(quiravo::testing::read_file(inst / "filemap.json"), original);
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(inst)) ++files;
  EXPECT_EQ(files, 1u);  // the failed temporary file is gone
}

// Files that drop out of the set: the palm mutes (060_pm, 060_pm_a), note 256 (over 255), the
// muted string s3x, pedalUp1, and ab.wav (no note). Results are sorted by file name in byte order,
// so "+61" comes before "060".
TEST(ScanClassify, GrammarTable) {
  TempDir dir;
  const char* files[] = {
      "060_dyn1.wav", "060_dyn2_rr3.wav", "060_dyn3_b.wav", "060_dyn4_rel.wav", "060_rel2.wav", "060_stab.wav",
      "060_pm.wav",   "060_pm_a.wav",     "+61_dyn2.wav",   "256_dyn1.wav",     "s3x.wav",      "pedalDown1.wav",
      "pedalUp1.wav", "ab.wav",           "062_a.wav",      "063_dyn2_rr.wav",  "064_rel.wav",  "065.wav",
  };
  for (const char* f : files) touch(dir / f);
  const auto set = classify_instrument_samples(dir.path(), std::nullopt);

  struct Expect {
    const char* file;
    std::uint8_t note;
    std::optional<std::uint8_t> layer;
    const char* kind;
  };
  // Layers are zero-based: dynN gives N-1, so dyn4 gives 3. 063_dyn2_rr, with no number after
  // "_rr", is plain and has no layer.
  const Expect expected[] = {
      {"+61_dyn2.wav", 61, 1, "plain"},       {"060_dyn1.wav", 60, 0, "plain"},
      {"060_dyn2_rr3.wav", 60, 1, "rr"},      {"060_dyn3_b.wav", 60, 2, "letter"},
      {"060_dyn4_rel.wav", 60, 3, "release"}, {"060_rel2.wav", 60, {}, "release_rr"},
      {"060_stab.wav", 60, {}, "stab"},       {"062_a.wav", 62, {}, "plain"},
      {"063_dyn2_rr.wav", 63, {}, "plain"},   {"064_rel.wav", 64, {}, "release"},
      {"065.wav", 65, {}, "plain"},           {"pedalDown1.wav", 0, {}, "pedal"},
  };
  ASSERT_EQ(set.size(), std::size(expected));
  for (std::size_t i = 0; i < set.size(); ++i) {
    const auto& s = set[i];
    const auto& e = expected[i];
    SCOPED_TRACE(e.file);
    EXPECT_EQ(s.path.filename(), e.file);
    EXPECT_EQ(s.note, e.note);
    EXPECT_EQ(s.layer, e.layer);
    // Turns the flags into one name. The order of the checks only matters if several flags are
    // set, and the check below rules that out.
    const std::string kind = s.pedal_down            ? "pedal"
                             : s.release_round_robin ? "release_rr"
                             : s.release             ? "release"
                             : s.stab                ? "stab"
                             : s.round_robin         ? "rr"
                             : s.letter_variant      ? "letter"
                                                     : "plain";
    EXPECT_EQ(kind, e.kind);
    // Adding the bools proves that each sample has at most one kind flag.
    EXPECT_LE(s.pedal_down + s.release_round_robin + s.release + s.stab + s.round_robin + s.letter_variant, 1);
  }
}

// A note belongs to the first folder, in folder order, that has a non-release sample of it. 059
// lives in the instrument folder, so 2/059_dyn2 is dropped. Folder 1 owns 60, so 2/060_dyn2 and
// 2/060_rel are dropped. Only a release of 61 is in folder 1, so 2/061_dyn2 stays.
TEST(ScanClassify, FirstLayerFolderOwnsANote) {
  TempDir dir;
  touch(dir / "059_dyn1.wav");
  touch(dir / "1" / "060_dyn1.wav");
  touch(dir / "1" / "060_rel.wav");
  touch(dir / "1" / "061_rel.wav");  // a release claims nothing
  touch(dir / "2" / "060_dyn2.wav");
  touch(dir / "2" / "060_rel.wav");
  touch(dir / "2" / "061_dyn2.wav");
  touch(dir / "2" / "pedalDown.wav");
  touch(dir / "2" / "059_dyn2.wav");  // the instrument folder owns 59
  touch(dir / "10" / "062_dyn1.wav");
  touch(dir / "x" / "063_dyn1.wav");  // not a layer folder
  const auto set = classify_instrument_samples(dir.path(), std::nullopt);
  std::vector<fs::path> paths;
  for (const auto& s : set) paths.push_back(fs::relative(s.path, dir.path()));
  // The folders come out in name order: "10" sorts before "2". The folder "x" is not numbered and
  // adds nothing.
  EXPECT_EQ(paths, (std::vector<fs::path>{"059_dyn1.wav", "1/060_dyn1.wav", "1/060_rel.wav", "1/061_rel.wav",
                                          "10/062_dyn1.wav", "2/061_dyn2.wav", "2/pedalDown.wav"}));
}

// The extra folder's samples come before the instrument's. An extra folder that does not exist is
// skipped, leaving just the two piano samples.
TEST(ScanClassify, ExtraFolderComesFirstWhenItExists) {
  TempDir dir;
  touch(dir / "noises" / "060_rel.wav");
  touch(dir / "noises" / "pedalDown.wav");
  touch(dir / "piano" / "060_dyn1.wav");
  touch(dir / "piano" / "060_rel.wav");
  auto set = classify_instrument_samples(dir / "piano", dir / "noises");
  ASSERT_EQ(set.size(), 4u);
  EXPECT_EQ(set[0].path, dir / "noises" / "060_rel.wav");
  EXPECT_EQ(set[1].path, dir / "noises" / "pedalDown.wav");
  set = classify_instrument_samples(dir / "piano", dir / "absent");
  EXPECT_EQ(set.size(), 2u);
}

// Key "060_C4_dyn2" gives note 60 and layer 1. sample_location returns the map's folder and key,
// not the external file's folder.
TEST(ScanClassify, ExternalSamplesKeepTheirMapReference) {
  TempDir dir;
  touch(dir / "ext" / "take1.wav");
  write_file(dir / "inst" / "filemap.json", "{\"060_C4_dyn2\": \"" + (dir / "ext" / "take1.wav").string() + "\"}");
  const auto set = classify_instrument_samples(dir / "inst", std::nullopt);
  ASSERT_EQ(set.size(), 1u);
  EXPECT_EQ(set[0].note, 60);
  EXPECT_EQ(set[0].layer, std::optional<std::uint8_t>(1));
  EXPECT_EQ(set[0].path, dir / "ext" / "take1.wav");
  const auto location = sample_location(set[0]);
  ASSERT_TRUE(location.has_value());
  EXPECT_EQ(location->folder, dir / "inst");
  EXPECT_EQ(location->stem, "060_C4_dyn2");
}

// Traced: s3x and s3x_2 give 3 (listed once), S2X_03 gives 2, and 1/s6x.flac gives 6 from a layer
// folder. s0x and s7x are out of range, and x/s1x is not in a layer folder. The result is sorted
// and has no duplicates.
TEST(ScanMutedStrings, ListsStringNumbersOfEveryLayerFolder) {
  TempDir dir;
  for (const char* f : {"s3x.wav", "S2X_03.wav", "s3x_2.wav", "s0x.wav", "s7x.wav", "060_dyn1.wav"}) touch(dir / f);
  touch(dir / "1" / "s6x.flac");
  touch(dir / "x" / "s1x.wav");
  EXPECT_EQ(list_muted_string_numbers(dir.path()), (std::vector<std::uint8_t>{2, 3, 6}));
}

}  // namespace
}  // namespace quiravo::catalogue
