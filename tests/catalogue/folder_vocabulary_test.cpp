// Library folder vocabulary: name rules (reserved folders, audio files, stems,
// numbered samples, categories) and the folder tests over loose files and
// pack members alike.
#include "catalogue/folder_vocabulary.h"

#include <gtest/gtest.h>

#include "file_access/name_text.h"
#include "support/pack_writer.h"

namespace quiravo::catalogue {
using namespace quiravo::file_access;
namespace {

namespace fs = std::filesystem;
using quiravo::testing::pack_of;
using quiravo::testing::TempDir;
using quiravo::testing::write_file;

TEST(FolderVocabulary, NameRules) {
  for (const char* name : {"_old", "_", "IR", "GHOST", "har", "Stac", "drums", "solfege", "scripts", "_audio_unused"}) {
    EXPECT_TRUE(is_reserved_folder_name(name)) << name;
  }
  for (const char* name : {"", "Drums", "ir", "Solfege", "ghosts", "x", "pianos"}) {
    EXPECT_FALSE(is_reserved_folder_name(name)) << name;
  }
  // Extensions compare without regard to case, and a name needs something before its extension:
  // "..wav" passes while ".wav" and "wav" fail. A directory part is allowed, and the long name
  // shows that length does not matter.
  for (const char* name : {"Piano.WAV", "x.Aiff", "a.aif", "a.flac", "a.OGG", "a.mp3", "..wav", "dir/048.wav",
                           "a name longer than the small-string buffer_dyn2_rr3.wav"}) {
    EXPECT_TRUE(is_audio_file(name)) << name;
  }
  // Only the last extension counts, so "a.wav.bak" is not audio; ".ncw" is not among the audio
  // extensions.
  for (const char* name : {".wav", "wav", "..", "a.ncw", "a.wav.bak", "a.mp4", ""}) {
    EXPECT_FALSE(is_audio_file(name)) << name;
  }
  // A known audio extension is stripped whatever its case, and any other name comes back whole
  // ("z.ncw", "a.wa"). ".wav" yields an empty stem even though is_audio_file rejects it.
  const std::vector<std::pair<const char*, const char*>> stems = {
      {"048_C3.wav", "048_C3"}, {"048_C3.WAV", "048_C3"}, {"a.aiff", "a"},      {"a.Aif", "a"},
      {"x.flac", "x"},          {"bell.Mp3", "bell"},     {"y.ogg", "y"},       {"z.ncw", "z.ncw"},
      {"048_C3", "048_C3"},     {".wav", ""},             {"wav", "wav"},       {"a.wa", "a.wa"},
  };
  for (const auto& [name, stem] : stems) EXPECT_EQ(audio_file_stem(name), stem) << name;

  // A numbered sample starts with exactly three ASCII digits and an underscore, and ends in an
  // audio extension; the text after the underscore may be empty, as in "127_.WAV".
  EXPECT_TRUE(is_numbered_sample("048_C3.mp3"));
  EXPECT_TRUE(is_numbered_sample("127_.WAV"));
  EXPECT_FALSE(is_numbered_sample("48_C3.wav"));
  EXPECT_FALSE(is_numbered_sample("048C3.wav"));
  EXPECT_FALSE(is_numbered_sample("048_C3.txt"));
  EXPECT_FALSE(is_numbered_sample("04a_C3.wav"));
  // Digit strings have no length bound, but an empty string fails, as do signs, spaces, a decimal
  // point and non-ASCII bytes.
  for (const char* digits : {"0", "007", "12345678901234567890"}) EXPECT_TRUE(all_ascii_digits(digits)) << digits;
  for (const char* other : {"", "12a", " 1", "1.5", "-1", "\xd9\xa1"}) EXPECT_FALSE(all_ascii_digits(other)) << other;

  // Under "chords" the second component is taken, even when it is a file name; elsewhere the first
  // is taken. "chords" alone gives itself, and the "\xff" component is passed over so that
  // "guitars" is taken.
  EXPECT_EQ(category_of_folder("chords/pianos/Grand/instrument.json"), "pianos");
  EXPECT_EQ(category_of_folder("chords/instrument.json"), "instrument.json");
  EXPECT_EQ(category_of_folder("chords"), "chords");
  EXPECT_EQ(category_of_folder("bass/Upright"), "bass");
  EXPECT_EQ(category_of_folder("melody/wind/Flute"), "melody");
  EXPECT_EQ(category_of_folder("chords/\xff/guitars"), "guitars");
  // The first component is matched with its case, so "Chords" fails, and "other" is no category.
  EXPECT_TRUE(starts_in_category_folder("chords/pianos"));
  EXPECT_TRUE(starts_in_category_folder("melody"));
  EXPECT_FALSE(starts_in_category_folder("Chords/pianos"));
  EXPECT_FALSE(starts_in_category_folder("other/bass"));
}

// Members of the pack Grand.quiravo count like loose files, supplying samples in subfolders 2,
// stac, B, T, A and S.
TEST(FolderVocabulary, FolderTestsSeePackMembers) {
  TempDir dir;
  const fs::path grand = dir / "Grand";
  write_file(grand / "Grand.quiravo", pack_of({{"060_C4.wav", "x"},
                                               {"2/048_C3_dyn2.wav", "x"},
                                               {"stac/050_D3.wav", "x"},
                                               {"B/040_E2.wav", "x"},
                                               {"T/050_D3.wav", "x"},
                                               {"A/055_G3.wav", "x"},
                                               {"S/072_C5.wav", "x"}}));
  write_file(grand / "036_C2.wav", "x");
  write_file(grand / "notes.txt", "x");
  write_file(grand / "10" / "readme.txt", "x");
  write_file(grand / "11" / "filemap.json", "{}");
  write_file(grand / "x" / "keep", "");

  EXPECT_TRUE(has_numbered_samples(grand));
  // Only "2" can make this true: "10" and "11" hold no sample, and the Plain folder below shows
  // that a numeric folder without one does not count.
  EXPECT_TRUE(has_numeric_layer_folders(grand));
  EXPECT_TRUE(is_satb_folder(grand));
  // 36 comes from the loose 036_C2.wav and 60 from the pack's top-level 060_C4.wav; 072 in S does
  // not widen the top folder's range.
  EXPECT_EQ(numbered_note_range(grand), (NoteRange{36, 60}));
  EXPECT_EQ(numbered_note_range(grand / "S"), (NoteRange{72, 72}));
  EXPECT_EQ(numbered_note_range(grand / "10"), std::nullopt);
  // The folder itself comes first, then subfolders in byte order, pack-only ones (2, stac)
  // included. B, T, A and S are left out, while x is kept though it holds no sample.
  EXPECT_EQ(instrument_sample_dirs(grand),
            (std::vector<fs::path>{grand, grand / "10", grand / "11", grand / "2", grand / "stac", grand / "x"}));

  const fs::path empty = dir / "Empty";
  // has_numbered_samples looks only at the folder itself; the tree_ checks search any depth.
  write_file(empty / "deep" / "deeper" / "049_C#3.wav", "x");
  EXPECT_FALSE(has_numbered_samples(empty));
  EXPECT_TRUE(tree_has_numbered_samples(empty));
  EXPECT_FALSE(tree_has_instrument_json(empty));
  write_file(empty / "deep" / "instrument.json", "{}");
  EXPECT_TRUE(tree_has_instrument_json(empty));
  EXPECT_FALSE(is_satb_folder(empty));

  // A layer folder that only holds other files does not count.
  const fs::path plain = dir / "Plain";
  write_file(plain / "12" / "readme.txt", "x");
  EXPECT_FALSE(has_numeric_layer_folders(plain));
}

TEST(FolderVocabulary, LayerPairsAndRealFileSystemChecks) {
  TempDir dir;
  const fs::path pair = dir / "Pair";
  write_file(pair / "hi" / "060_C4.wav", "x");
  write_file(dir / "LowHalf" / "048_C3.wav", "x");
  // The lo half reaches its sample through a directory symlink and still counts.
  fs::create_directory_symlink(dir / "LowHalf", pair / "lo");  // a linked half counts
  const fs::path half = dir / "Half";
  write_file(half / "hi" / "060_C4.wav", "x");
  write_file(half / "lo" / "notes.txt", "x");
  const fs::path packed = dir / "Packed";
  write_file(packed / "Packed.quiravo", pack_of({{"hi/060_C4.wav", "x"}, {"lo/048_C3.wav", "x"}}));
  EXPECT_TRUE(is_layer_pair_folder(pair));
  EXPECT_FALSE(is_layer_pair_folder(half)) << "lo holds no numbered sample";
  EXPECT_FALSE(is_layer_pair_folder(packed)) << "the halves must be folders on disk";

  const fs::path ext = dir / "Ext";
  write_file(ext / "filemap.json", "{}");
  fs::create_symlink(dir / "gone", dir / "dangling");
  fs::create_symlink(ext / "filemap.json", dir / "linked.json");
  struct Case {
    fs::path path;
    bool directory, regular_file, on_disk;
  };
  const Case cases[] = {
      {pair / "lo", true, false, true},
      {pair / "hi" / "060_C4.wav", false, true, true},
      {dir / "linked.json", false, true, true},
      {dir / "dangling", false, false, true},
      {dir / "missing", false, false, false},
      {packed / "hi", false, false, false},  // a pack member is not on disk
  };
  // Both type checks follow links, so linked.json is a regular file. A dangling link exists on
  // disk but is neither type, and a pack member is nothing on disk.
  for (const Case& c : cases) {
    EXPECT_EQ(is_directory_followed(c.path), c.directory) << c.path;
    EXPECT_EQ(is_regular_file_followed(c.path), c.regular_file) << c.path;
    EXPECT_EQ(exists_on_disk(c.path), c.on_disk) << c.path;
  }
  EXPECT_TRUE(has_filemap(ext));
  EXPECT_FALSE(has_filemap(pair));
  // The map must resolve to a file, so a filemap.json that is a dangling link gives false.
  fs::create_directories(dir / "DanglingMap");
  fs::create_symlink(dir / "gone.json", dir / "DanglingMap" / "filemap.json");
  EXPECT_FALSE(has_filemap(dir / "DanglingMap"));
}

}  // namespace
}  // namespace quiravo::catalogue
