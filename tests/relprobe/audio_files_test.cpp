// Sample files of a folder: extensions, stems, ranks, and one file per stem.
#include "audio_files.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "fixtures.h"

namespace relprobe {
namespace {

using test::TempDir;

// Each case gives the extension and stem expected for a name inside "dir", and its rank, where the
// table shows wav 0, aiff 1, aif 2, flac 3, mp3 4, ogg 5 and anything else 6. A leading dot is not
// an extension separator, so ".wav" has no extension. "trailing." has an empty extension rather
// than none.
TEST(AudioFiles, ExtensionsStemsAndRanks) {
  const struct {
    const char* name;
    std::optional<std::string> ext;
    std::optional<std::string> stem;
    int rank;
  } cases[] = {
      {"060.wav", "wav", "060", 0},       {"060.WAV", "WAV", "060", 0},     {"a.aiff", "aiff", "a", 1},
      {"a.AIF", "AIF", "a", 2},           {"a.flac", "flac", "a", 3},       {"a.mp3", "mp3", "a", 4},
      {"a.Ogg", "Ogg", "a", 5},           {"._060.wav", "wav", "._060", 0}, {".wav", std::nullopt, ".wav", 6},
      {"060.wave", "wave", "060", 6},     {"a.b.flac", "flac", "a.b", 3},   {"noext", std::nullopt, "noext", 6},
      {"trailing.", "", "trailing", 6},   {"..", std::nullopt, std::nullopt, 6},
  };
  for (const auto& c : cases) {
    // ".." has no file name of its own in a joined path; take it bare.
    const std::filesystem::path path = std::string(c.name) == ".." ? std::filesystem::path("..")
                                                                    : std::filesystem::path("dir") / c.name;
    EXPECT_EQ(file_extension(path), c.ext) << c.name;
    // The stem of ".." is left unchecked; only its missing extension and its rank of 6 are
    // asserted.
    if (std::string(c.name) != "..") {
      EXPECT_EQ(file_stem(path), c.stem) << c.name;
    }
    // Rank follows the extension's letters without regard to case, so "060.WAV" ranks 0 like
    // "060.wav", while "060.wave" falls to 6.
    EXPECT_EQ(audio_extension_rank(path), c.rank) << c.name;
  }
}

// Name bytes that are not valid UTF-8 give an empty stem text rather than an error, while a valid
// two-byte sequence passes through unchanged.
TEST(AudioFiles, StemTextIsEmptyForInvalidUtf8) {
  EXPECT_EQ(stem_text("dir/\xff\xfe.wav"), "");
  EXPECT_EQ(stem_text("dir/caf\xC3\xA9.wav"), "caf\xC3\xA9");
}

// Trace: stem 060 has flac (3) and wav (0), so wav is kept. Stem 60 is distinct from 060 as text;
// its aif (2) loses to aiff (1). The tie between a.ogg and a.OGG, both rank 5, is expected to keep
// d/a.ogg. The output is sorted by path.
TEST(OneFilePerStem, BestRankWinsAndResultIsSortedByName) {
  const std::vector<std::filesystem::path> listed{"d/061.mp3", "d/060.flac", "d/060.wav", "d/a.ogg", "d/a.OGG",
                                                  "d/100.wav", "d/60.aif", "d/60.aiff"};
  const std::vector<std::filesystem::path> expected{"d/060.wav", "d/061.mp3", "d/100.wav", "d/60.aiff", "d/a.ogg"};
  EXPECT_EQ(one_file_per_stem(listed), expected);
}

// Each of these stems has empty stem text, yet no two files are merged: all three come back, in
// sorted order.
TEST(OneFilePerStem, InvalidUtf8StemsAreAllKept) {
  const std::vector<std::filesystem::path> listed{"d/\xff.wav", "d/\xff.flac", "d/b.wav"};
  const auto kept = one_file_per_stem(listed);
  EXPECT_EQ(kept.size(), 3u);
  EXPECT_TRUE(std::is_sorted(kept.begin(), kept.end()));
}

// Names ranking below 6 are listed even when they are folders, so notes.txt and 063.wave drop out
// while "064.flac" and "._062.wav" stay. Each path is joined to the folder path passed in.
TEST(ListAudioFiles, TakesAudioNamesIncludingFolders) {
  TempDir dir;
  for (const char* name : {"060.wav", "061.MP3", "notes.txt", "._062.wav", "063.wave"}) test::write_text(dir / name, "x");
  std::filesystem::create_directory(dir / "064.flac");
  auto listed = list_audio_files(test::open_folder(dir.path()).fd(), dir.path());
  ASSERT_TRUE(listed.ok());
  std::vector<std::string> names;
  for (const auto& p : *listed) {
    EXPECT_EQ(p.parent_path(), dir.path());
    names.push_back(p.filename().string());
  }
  // Listing order is not asserted, so names are sorted before comparing.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"._062.wav", "060.wav", "061.MP3", "064.flac"}));

  // An invalid descriptor with a missing folder must report failure rather than an empty list.
  EXPECT_FALSE(list_audio_files(-1, dir / "missing").ok());
}

}  // namespace
}  // namespace relprobe
