// Fret-layer loading over generated guitars: which subfolders are fret layers,
// how a folder's files are planned and in which order the jobs run, how a
// finished folder fills its layers, the six articulation sets, and when a load
// settles the tone, stops for another instrument (leaving nothing behind) or
// loses its writes to an unload.
#include "sample_store/fret_loading.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "catalogue/instrument_registry.h"
#include "file_access/sample_suffix.h"
#include "sample_store/sample_library.h"
#include "support/generated_instrument.h"
#include "support/scratch.h"

namespace quiravo::sample_store {
using namespace quiravo::file_access;
using namespace quiravo::catalogue;
namespace {

namespace fs = std::filesystem;
using quiravo::testing::record_for;
using quiravo::testing::TempDir;
using quiravo::testing::write_file;
using quiravo::testing::write_sine;

// Three tones that the fixture registers under the names guitar, piano and plain. The
// missing-folder test also builds a tone the same way and leaves it unregistered.
const ToneId kGuitar = tone_from_id(300);
const ToneId kPiano = tone_from_id(301);
const ToneId kPlain = tone_from_id(302);
using Names = std::vector<std::string>;

// Every note and articulation file is a real generated sine WAV, so the default decoder inside
// recording_decoder can load it. The only exception is folder 1's FLAC, which is plain text.
void sample_file(const fs::path& path) { write_sine(path, 60, 0.5, 64, 48000); }

// A null sample shows as "-". Expected name lists can then mark empty slots without a separate
// null check.
std::string name_of(const SharedSample& s) { return s ? s->name : "-"; }
// Keeps the round-robin order, so a comparison also checks which entry comes first.
Names names_of(const RoundRobinList& list) {
  Names out;
  for (const auto& s : list) out.push_back(name_of(s));
  return out;
}

// The guitar of the tests: fret-layer folders 1, 3, 5, 007, 7, 9 and 12 beside
// folders that are not (abc, +5, 70000, a link named 4), layered, unsuffixed and
// round-robin note files, and the articulation files of every set.
void write_guitar(const fs::path& g) {
  // Every numbered folder except 1 gets dyn1 and dyn2 of note 40. Folder 1 holds only a FLAC palm
  // mute, so its layers stay empty. "007" and "7" both parse to 7 and become two separate layers.
  for (const char* folder : {"3", "5", "007", "7", "9", "12"}) {
    sample_file(g / folder / "040_dyn1.wav");
    sample_file(g / folder / "040_dyn2.wav");
  }
  // Folder 3 adds an unsuffixed note 41 and layer-index-1 round robins of note 42. It also has a
  // muted-string file with and without a layer suffix. The stab, release and palm-mute files here
  // must not be loaded as fret notes. 041_pm still ends up in the palm-mute set.
  sample_file(g / "3" / "041.wav");
  sample_file(g / "3" / "042_dyn2_rr1.wav");
  sample_file(g / "3" / "042_dyn2_rr2.wav");
  sample_file(g / "3" / "s3x.wav");
  sample_file(g / "3" / "s3x_dyn1.wav");
  sample_file(g / "3" / "040_stab.wav");
  sample_file(g / "3" / "040_rel.wav");
  sample_file(g / "3" / "040_rel2.wav");
  sample_file(g / "3" / "041_pm.wav");
  // S3X_02 is an upper-case, numbered muted-string name that still counts for string 3. s7x and
  // s0x in this folder add nothing to the muted-string sets.
  sample_file(g / "5" / "S3X_02.wav");
  sample_file(g / "5" / "s7x.wav");
  sample_file(g / "5" / "s0x.wav");
  // These folders are not fret layers: one name is not all digits, one carries a sign, and one is
  // above 65535.
  sample_file(g / "abc" / "040_dyn1.wav");
  sample_file(g / "+5" / "040_dyn1.wav");
  sample_file(g / "70000" / "040_dyn1.wav");
  // The link named 4 points at folder 3. The expected folder list has no 4, so a linked directory
  // is not taken as a fret layer.
  fs::create_directory_symlink(g / "3", g / "4");
  // The slap mute lives in folder x. The instrument folder holds palm mutes for note 40, including
  // a letter variant. Folder 1's FLAC is text that would fail to decode, and the loading test
  // checks it is never decoded.
  sample_file(g / "x" / "s0x_dyn1.wav");
  sample_file(g / "040_pm.wav");
  sample_file(g / "040_pm_b.wav");
  write_file(g / "1" / "040_pm.flac", "not decoded: the WAV of the same stem wins");
  // har, ghost and stac feed the harmonic, ghost and staccato sets. stac/abc.wav has no note
  // number, so the staccato set ends empty.
  sample_file(g / "har" / "045_dyn1.wav");
  sample_file(g / "har" / "045_dyn3.wav");
  sample_file(g / "ghost" / "050_dyn1.wav");
  sample_file(g / "ghost" / "050_dyn4.wav");
  sample_file(g / "stac" / "abc.wav");
}

// The registry is replaced globally in the constructor and reset to empty in the destructor.
// Without the reset, later tests would still see these three records.
class FretLoading : public ::testing::Test {
 protected:
  FretLoading() {
    records[kGuitar] = record_for("guitar");
    records[kPiano] = record_for("piano");
    records[kPlain] = record_for("plain");
    replace_registry(records);
    // An existing but empty piano folder is what lets the piano settle with no layers instead of
    // counting as missing.
    fs::create_directories(dir / "piano");
  }
  ~FretLoading() override { replace_registry({}); }

  fs::path folder(const char* name) { return dir / name; }

  // Decodes for real, remembering each file's display name; `on_decode` runs first.
  FretDecoder recording_decoder() {
    // Each call records "parent/file" before decoding, so tests can check both which files were
    // attempted and in what order. The push happens under `mutex`, so calls from more than one
    // thread cannot interleave it.
    return [this](const ScannedSample& file, std::uint8_t note, const DecodeSettings& settings) {
      {
        std::lock_guard lock(mutex);
        decoded.push_back(file.path.parent_path().filename().string() + "/" + file.path.filename().string());
      }
      // The hook runs after the file is recorded but before the real decode. A hook that fires on
      // its Nth call therefore leaves exactly N entries in `decoded`.
      if (on_decode) on_decode();
      return default_fret_decoder()(file, note, settings);
    };
  }
  // Tests read the store right after this returns, so the whole load, including articulation sets,
  // must have finished by then.
  void warm(const ToneId& tone) { warm_tone_fret_layers(library, tone, recording_decoder()); }

  // Copies the tone's layers out under the read lock. The returned pointer stays valid until the
  // next call. nullptr means the tone has no entry at all. An empty vector means the tone settled
  // with no layers.
  const std::vector<FretLayer>* frets(const ToneId& tone) {
    auto store = library.store().read();
    fret_copy = store->fret_layers.contains(tone) ? std::optional(store->fret_layers.at(tone)) : std::nullopt;
    return fret_copy ? &*fret_copy : nullptr;
  }
  // Checks all six articulation maps. Tests use it to show that an interrupted load left no set
  // behind.
  bool has_any_articulation(const ToneId& tone) {
    auto s = library.store().read();
    return s->muted_string_sets.contains(tone) || s->slap_mute_set.contains(tone) || s->palm_mute_sets.contains(tone) ||
           s->harmonic_sets.contains(tone) || s->ghost_sets.contains(tone) || s->stac_sets.contains(tone);
  }

  TempDir dir;
  RecordMap records;
  // Member order matters: `dir` must exist before the library is built on its path, and `library`
  // binds to `built` after it.
  BuiltSampleLibrary built = build_sample_library(dir.path(), nullptr);
  SampleLibrary& library = *built.library;
  std::mutex mutex;
  Names decoded;
  std::function<void()> on_decode;
  std::optional<std::vector<FretLayer>> fret_copy;
};

// Leading zeros are accepted ("007" gives 7). Empty text, a sign, an embedded space and anything
// above 65535 give nullopt.
TEST(FretFolders, DigitNamesUpTo65535AreFretLayers) {
  struct Case {
    const char* text;
    std::optional<std::uint16_t> expected;
  };
  for (const Case& c : std::vector<Case>{{"", std::nullopt},
                                         {"+5", std::nullopt},
                                         {"1 2", std::nullopt},
                                         {"65536", std::nullopt},
                                         {"70000", std::nullopt},
                                         {"65535", 65535},
                                         {"007", 7},
                                         {"12", 12}})
    EXPECT_EQ(parse_digits_u16(c.text), c.expected) << '"' << c.text << '"';
}

// Folders sort by number, then by name on equal numbers: "007" comes before "7". Link 4, the
// non-digit folders and the articulation folders are all absent.
TEST_F(FretLoading, FolderSetByNumberThenName) {
  write_guitar(folder("guitar"));
  std::vector<std::pair<std::string, std::uint16_t>> found;
  for (const auto& [path, number] : fret_layer_folders(folder("guitar")))
    found.emplace_back(path.filename().string(), number);
  const std::vector<std::pair<std::string, std::uint16_t>> expected = {{"1", 1},   {"3", 3},   {"5", 5},  {"007", 7},
                                                                        {"7", 7},   {"9", 9},   {"12", 12}};
  EXPECT_EQ(found, expected);
}

// The numbered, stab, release, palm-mute, muted-string, pedal and two-letter files appear in none
// of the plan's note maps checked here.
TEST_F(FretLoading, FolderPlanSortsFilesByKind) {
  const fs::path f = folder("plan");
  for (const char* name : {"040_dyn1.wav", "040_dyn2.wav", "041.wav", "043_rr1.wav", "044_a.wav", "042_dyn3_rr2.wav",
                           "042_dyn3_rr1.wav", "045_dyn2_b.wav", "045_dyn2_a.wav", "046_stab.wav", "046_rel.wav",
                           "046_rel2.wav", "046_pm.wav", "s3x.wav", "pedalDown1.wav", "ab.wav"})
    sample_file(f / name);
  const FretFolderPlan plan = plan_fret_folder(f, 3);
  std::set<std::uint8_t> layered;
  for (const auto& [note, files] : plan.layered) layered.insert(note);
  std::set<std::uint8_t> unsuffixed;
  for (const auto& [note, file] : plan.unsuffixed) unsuffixed.insert(note);
  EXPECT_EQ(layered, (std::set<std::uint8_t>{40}));
  // The layered entry for note 40 has slots 0 and 1 filled from dyn1 and dyn2. Slot 2 stays empty
  // at planning time; borrowing comes later.
  EXPECT_TRUE(plan.layered.at(40)[0] && plan.layered.at(40)[1] && !plan.layered.at(40)[2]);
  // "_rr" and a letter without a layer before them make plain files.
  EXPECT_EQ(unsuffixed, (std::set<std::uint8_t>{41, 43, 44}));
  ASSERT_EQ(plan.round_robins.size(), 2u);
  Names rr42, rr45;
  // Round-robin lists come back ordered by stem: rr1 before rr2, and a before b. This holds even
  // though the files were written in the opposite order.
  for (const auto& file : plan.round_robins.at({42, 2})) rr42.push_back(file.stem);
  for (const auto& file : plan.round_robins.at({45, 1})) rr45.push_back(file.stem);
  EXPECT_EQ(rr42, (Names{"042_dyn3_rr1", "042_dyn3_rr2"}));
  EXPECT_EQ(rr45, (Names{"045_dyn2_a", "045_dyn2_b"}));
  // has_files counts single files only. Layer 2 has round robins (note 42 dyn3) but no single
  // file, so only has_round_robins marks it.
  EXPECT_EQ(plan.has_files, (std::array<bool, 4>{true, true, false, false}));
  EXPECT_EQ(plan.has_round_robins, (std::array<bool, 4>{false, true, true, false}));
}

// Each job is (position of the plan in the input, layer, round-robin flag). Folders below 7 form
// the first pass. Inside a pass, layers are swept in the order 1, 0, 2, 3.
TEST(FretJobs, LowFoldersFirstThenLayerOneZeroTwoThree) {
  auto plan = [](std::uint16_t number, std::array<bool, 4> files, std::array<bool, 4> rr) {
    FretFolderPlan p;
    p.number = number;
    p.has_files = files;
    p.has_round_robins = rr;
    return p;
  };
  using Jobs = std::vector<FretLoadJob>;
  // Folders 3 and 9 with files of layers 0 and 1 only.
  EXPECT_EQ(fret_load_jobs({plan(3, {true, true, false, false}, {}), plan(9, {true, true, false, false}, {})}),
            (Jobs{{0, 1, false}, {0, 0, false}, {1, 1, false}, {1, 0, false}}));
  // Within a pass every sweep visits the pass's folders in order; round robins follow their layer's singles.
  EXPECT_EQ(fret_load_jobs({plan(1, {false, true, false, true}, {false, true, false, false}),
                            plan(12, {false, true, true, false}, {}), plan(5, {true, true, false, false}, {})}),
            (Jobs{{0, 1, false}, {2, 1, false}, {0, 1, true}, {2, 0, false}, {0, 3, false}, {1, 1, false},
                  {1, 2, false}}));
  // A folder whose plan has no files produces no jobs.
  EXPECT_TRUE(fret_load_jobs({plan(2, {}, {})}).empty());
}

// Trace for "layer 1 prefers layer 2 over layer 0": {d1,-,d3,-} becomes {d1,d3,d3,-}. Slot 1 takes
// d3 from slot 2, not d1 from slot 0. Slot 3 is only ever filled by its own sample.
TEST(FretFinalize, MissingLayersBorrowInOrder) {
  auto s = [](const char* n) {
    auto sample = std::make_shared<LoadedSample>();
    sample->name = n;
    return SharedSample(sample);
  };
  const SharedSample d1 = s("dyn1"), d2 = s("dyn2"), d3 = s("dyn3"), d4 = s("dyn4");
  struct Case {
    const char* what;
    LayerSlots given;
    Names expected;
  };
  const std::vector<Case> cases = {
      {"dyn1 only fills 0 to 2, never 3", {d1, nullptr, nullptr, nullptr}, {"dyn1", "dyn1", "dyn1", "-"}},
      {"dyn4 only fills all four", {nullptr, nullptr, nullptr, d4}, {"dyn4", "dyn4", "dyn4", "dyn4"}},
      {"layer 1 prefers layer 2 over layer 0", {d1, nullptr, d3, nullptr}, {"dyn1", "dyn3", "dyn3", "-"}},
      {"layer 0 prefers layer 1", {nullptr, d2, d3, d4}, {"dyn2", "dyn2", "dyn3", "dyn4"}},
      {"layer 2 prefers layer 1 over 0", {d1, d2, nullptr, nullptr}, {"dyn1", "dyn2", "dyn2", "-"}},
      {"nothing stays nothing", {}, {"-", "-", "-", "-"}},
  };
  // Copied by value, because finalize_layer_slots rewrites the slots in place.
  for (auto c : cases) {
    finalize_layer_slots(c.given);
    Names got;
    for (const auto& slot : c.given) got.push_back(name_of(slot));
    EXPECT_EQ(got, c.expected) << c.what;
  }
}

TEST_F(FretLoading, GeneratedGuitarLoadsItsLayersAndSets) {
  write_guitar(folder("guitar"));
  warm(kGuitar);
  const auto* layers = frets(kGuitar);
  ASSERT_NE(layers, nullptr);
  std::vector<std::uint16_t> numbers;
  for (const auto& f : *layers) numbers.push_back(f.folder_number);
  // Both 7s are kept. Folder 1 appears even though it has no note files.
  EXPECT_EQ(numbers, (std::vector<std::uint16_t>{1, 3, 5, 7, 7, 9, 12}));

  // Folder 3 (index 1): the layered note, the plain note in all four layers,
  // the round robins of layer 1 with their first as the single sample.
  const FretLayer& three = (*layers)[1];
  // Layer 2 has no dyn3 file, so it borrows dyn2 from layer 1. Layer 3 stays empty, following the
  // borrowing rule of finalize_layer_slots.
  EXPECT_EQ(name_of(three.layers[0].at(40)), "3/040_dyn1.wav");
  EXPECT_EQ(name_of(three.layers[1].at(40)), "3/040_dyn2.wav");
  EXPECT_EQ(name_of(three.layers[2].at(40)), "3/040_dyn2.wav");
  EXPECT_FALSE(three.layers[3].contains(40));
  for (const auto& layer : three.layers) EXPECT_EQ(name_of(layer.at(41)), "3/041.wav");
  EXPECT_EQ(names_of(three.round_robins.at({42, 1})), (Names{"3/042_dyn2_rr1.wav", "3/042_dyn2_rr2.wav"}));
  // Layer 1's single sample for note 42 is the first round robin. Unlike note 40, this note is not
  // lent to layer 0.
  EXPECT_EQ(name_of(three.layers[1].at(42)), "3/042_dyn2_rr1.wav");
  EXPECT_FALSE(three.layers[0].contains(42));
  EXPECT_TRUE((*layers)[0].layers[1].empty()) << "folder 1 holds only a palm mute";

  // Stab, release and palm-mute files of a fret folder are not loaded; nor are the other folders.
  for (const char* never : {"3/040_stab.wav", "3/040_rel.wav", "3/040_rel2.wav", "abc/040_dyn1.wav",
                            "+5/040_dyn1.wav", "70000/040_dyn1.wav", "1/040_pm.flac", "stac/abc.wav"})
    EXPECT_EQ(std::count(decoded.begin(), decoded.end(), never), 0) << never;
  // Every note file of the folders below 7 before any of the others (the
  // articulation files come after all of them).
  const auto first_high = std::find_if(decoded.begin(), decoded.end(), [](const std::string& n) {
    return n.starts_with("007/") || n.starts_with("7/") || n.starts_with("9/") || n.starts_with("12/");
  });
  for (auto it = first_high; it != decoded.end(); ++it)
    EXPECT_FALSE(it->starts_with("3/040_dyn") || it->starts_with("5/040_dyn")) << *it;
  // Without this check the loop above would pass even if no high folder were decoded at all.
  EXPECT_NE(first_high, decoded.end());

  auto store = library.store().read();
  // Muted strings by folder: s3x only (not s3x_dyn1) in folder 3, S3X_02 in folder 5; s7x and s0x are none.
  const auto& muted = store->muted_string_sets.at(kGuitar);
  ASSERT_EQ(muted.size(), 2u);
  EXPECT_EQ(names_of(muted.at(3).at(3)), (Names{"3/s3x.wav"}));
  EXPECT_EQ(muted.at(5).size(), 1u);
  EXPECT_EQ(names_of(muted.at(5).at(3)), (Names{"5/S3X_02.wav"}));
  // The slap mute of "x" in all four layers.
  for (const auto& list : store->slap_mute_set.at(kGuitar)) EXPECT_EQ(names_of(list), (Names{"x/s0x_dyn1.wav"}));
  // Palm mutes of the instrument folder win over the FLAC of folder 1; the letter variant joins.
  const auto& palm = store->palm_mute_sets.at(kGuitar);
  ASSERT_EQ(palm.size(), 2u);
  // Instrument-folder palm mutes are keyed by note. The letter variant follows its plain file in
  // the same list. Note 41 comes from folder 3's palm-mute file.
  EXPECT_EQ(names_of(palm.at(40)), (Names{"guitar/040_pm.wav", "guitar/040_pm_b.wav"}));
  EXPECT_EQ(names_of(palm.at(41)), (Names{"3/041_pm.wav"}));
  // Harmonics keep one list per note, holding both dynamics in order.
  EXPECT_EQ(names_of(store->harmonic_sets.at(kGuitar).at(45)), (Names{"har/045_dyn1.wav", "har/045_dyn3.wav"}));
  const auto& ghost = store->ghost_sets.at(kGuitar).at(50);
  // Ghost sets are per layer: dyn1 fills layers 0 to 2, and dyn4 keeps layer 3 to itself.
  for (int l = 0; l < 3; ++l) EXPECT_EQ(names_of(ghost[l]), (Names{"ghost/050_dyn1.wav"})) << l;
  EXPECT_EQ(names_of(ghost[3]), (Names{"ghost/050_dyn4.wav"}));
  EXPECT_TRUE(store->stac_sets.at(kGuitar).empty());
}

// Chord positions are (index into the fret-layer list, note). Index 2 is folder 5 and index 1 is
// folder 3. With a chord, the highest index wins, so string 3 plays S3X_02. String 7 has no file
// in any folder and returns null.
TEST_F(FretLoading, MutedStringsPlayTheFolderOfTheChord) {
  write_guitar(folder("guitar"));
  warm(kGuitar);
  // Without chord positions the folder nearest 3 plays.
  EXPECT_EQ(name_of(library.round_robin_sample_set1(kGuitar, 3)), "3/s3x.wav");
  // With them, the chord's highest folder: 5 (index 2) beside 3 (index 1).
  library.store().write()->fret_chord_positions[kGuitar] = {{40, {1, 40}}, {45, {2, 40}}};
  EXPECT_EQ(name_of(library.round_robin_sample_set1(kGuitar, 3)), "5/S3X_02.wav");
  EXPECT_EQ(library.round_robin_sample_set1(kGuitar, 7), nullptr);
}

TEST_F(FretLoading, FolderEdgeCases) {
  struct Case {
    const char* what;
    std::vector<const char*> files;  // in folder "5"
    std::array<const char*, 4> expected_40;
    std::vector<const char*> rr_40_layer1;
  };
  const std::vector<Case> cases = {
      {"a plain file beside a layered one is ignored", {"040.wav", "040_dyn2.wav"},
       {"5/040_dyn2.wav", "5/040_dyn2.wav", "5/040_dyn2.wav", "-"}, {}},
      {"round robins alone", {"040_dyn2_rr1.wav", "040_dyn2_rr2.wav"},
       {"-", "5/040_dyn2_rr1.wav", "-", "-"}, {"5/040_dyn2_rr1.wav", "5/040_dyn2_rr2.wav"}},
      {"040_rr1 and 040_a are plain files; the later in scan order wins", {"040_rr1.wav", "040_a.wav"},
       {"5/040_rr1.wav", "5/040_rr1.wav", "5/040_rr1.wav", "5/040_rr1.wav"}, {}},
  };
  for (const auto& c : cases) {
    // Each case rebuilds folder guitar from scratch with only folder 5. It erases the settled
    // entry first, because a settled tone is not loaded again.
    const fs::path g = folder("guitar");
    fs::remove_all(g);
    for (const char* file : c.files) sample_file(g / "5" / file);
    library.store().write()->fret_layers.erase(kGuitar);
    warm(kGuitar);
    const auto* layers = frets(kGuitar);
    ASSERT_NE(layers, nullptr) << c.what;
    ASSERT_EQ(layers->size(), 1u) << c.what;
    const FretLayer& five = layers->front();
    for (int l = 0; l < 4; ++l) {
      const auto it = five.layers[l].find(40);
      EXPECT_EQ(it == five.layers[l].end() ? "-" : name_of(it->second), c.expected_40[l]) << c.what << " layer " << l;
    }
    const auto rr = five.round_robins.find({40, 1});
    Names expected_rr(c.rr_40_layer1.begin(), c.rr_40_layer1.end());
    EXPECT_EQ(rr == five.round_robins.end() ? Names{} : names_of(rr->second), expected_rr) << c.what;
  }
}

// With no numbered folders, the tone still settles with an empty layer list. Its articulation sets
// come from the instrument folder itself, under folder key 0.
TEST_F(FretLoading, InstrumentsWithoutFretFoldersSettleEmptyWithTheirOwnSets) {
  const fs::path plain = folder("plain");
  sample_file(plain / "040_dyn1.wav");
  sample_file(plain / "s2x.wav");
  sample_file(plain / "s0x.wav");
  sample_file(plain / "s0x_dyn3.wav");
  warm(kPlain);
  auto store = library.store().read();
  EXPECT_TRUE(store->fret_layers.at(kPlain).empty());
  EXPECT_EQ(names_of(store->muted_string_sets.at(kPlain).at(0).at(2)), (Names{"plain/s2x.wav"}));
  const auto& slap = store->slap_mute_set.at(kPlain);
  EXPECT_EQ(names_of(slap[2]), (Names{"plain/s0x_dyn3.wav"}));
  // The unsuffixed slap file fills every layer that has no layered file of its own. s0x_dyn3 takes
  // layer 2.
  for (int l : {0, 1, 3}) EXPECT_EQ(names_of(slap[l]), (Names{"plain/s0x.wav"})) << l;
}

// Both a tone with no registry record and an empty folder settle with an empty layer list, not a
// missing entry.
TEST_F(FretLoading, MissingFoldersSettleEmptyAndSettledTonesAreNotLoadedAgain) {
  const ToneId unregistered = tone_from_id(399);
  warm(unregistered);
  warm(kPiano);  // a folder without fret layers or articulation files
  {
    auto store = library.store().read();
    EXPECT_TRUE(store->fret_layers.at(unregistered).empty());
    EXPECT_TRUE(store->fret_layers.at(kPiano).empty());
  }
  write_guitar(folder("guitar"));
  warm(kGuitar);
  const std::size_t after_first = decoded.size();
  EXPECT_GT(after_first, 0u);
  // The second warm-up decodes nothing, because the tone already has a settled entry.
  warm(kGuitar);
  EXPECT_EQ(decoded.size(), after_first);
}

// Slot 0 switches to the piano while the third file is in flight. The load stops before a fourth
// decode and removes everything it wrote. The guitar is therefore unsettled, and reselecting it
// loads all seven layers.
TEST_F(FretLoading, AnotherToneSelectedMidLoadLeavesNothingAndTheNextWarmUpLoadsFully) {
  write_guitar(folder("guitar"));
  library.set_active_tone(0, kGuitar);
  int seen = 0;
  on_decode = [&] {
    if (++seen == 3) library.set_active_tone(0, kPiano);
  };
  warm(kGuitar);
  EXPECT_EQ(frets(kGuitar), nullptr);
  EXPECT_FALSE(has_any_articulation(kGuitar));
  EXPECT_EQ(decoded.size(), 3u) << "the load stops at its next check";

  // Guitar, piano, guitar: the guitar loads again in full.
  on_decode = nullptr;
  library.set_active_tone(0, kGuitar);
  warm(kGuitar);
  const auto* layers = frets(kGuitar);
  ASSERT_NE(layers, nullptr);
  EXPECT_EQ(layers->size(), 7u);
  EXPECT_TRUE(layers->at(1).layers[1].contains(40));
  EXPECT_TRUE(library.store().read()->harmonic_sets.contains(kGuitar));
}

// Other tests select no tone at all and still load. Here, skipping is tied to another tone being
// selected while the guitar sits in no slot. The skipped tone gets no entry, so a later warm-up is
// not blocked.
TEST_F(FretLoading, AToneInNoSlotWhileAnotherIsSelectedLoadsNothingAndStaysUnsettled) {
  write_guitar(folder("guitar"));
  library.set_active_tone(1, kPiano);
  warm(kGuitar);
  EXPECT_TRUE(decoded.empty());
  EXPECT_EQ(frets(kGuitar), nullptr);
  // Once selected in a slot it loads.
  library.set_active_tone(2, kGuitar);
  warm(kGuitar);
  ASSERT_NE(frets(kGuitar), nullptr);
  EXPECT_EQ(frets(kGuitar)->size(), 7u);
}

TEST_F(FretLoading, AnUnloadMidLoadDropsTheLoadsWrites) {
  write_guitar(folder("guitar"));
  int seen = 0;
  // The erase runs while the second file is in flight and removes the entry the load writes into.
  // Later writes then find nothing to fill.
  on_decode = [&] {
    if (++seen == 2) library.store().write()->fret_layers.erase(kGuitar);
  };
  warm(kGuitar);
  // Every later write found no entry; the finished load settles the tone empty, without sets.
  const auto* layers = frets(kGuitar);
  ASSERT_NE(layers, nullptr);
  EXPECT_TRUE(layers->empty());
  EXPECT_FALSE(has_any_articulation(kGuitar));
}

}  // namespace
}  // namespace quiravo::sample_store
