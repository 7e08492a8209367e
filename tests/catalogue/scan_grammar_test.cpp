// The file-name grammar of sample files: notes, layers, variants, releases,
// stabs, palm mutes, pedal noises, muted strings, and which extension wins a stem.
#include "file_access/sample_stems.h"

#include <gtest/gtest.h>

namespace quiravo::catalogue {
using namespace quiravo::file_access;
namespace {

// A name splits at its last dot. A name that starts with its only dot (".wav", "..") has no
// extension. A trailing dot gives an empty extension, which is not the same as none.
TEST(SampleStems, SplitFileName) {
  struct Case {
    const char* name;
    const char* stem;
    std::optional<std::string_view> extension;
  };
  const Case cases[] = {
      {"060.wav", "060", "wav"},     {"060.dyn1.WAV", "060.dyn1", "WAV"}, {".wav", ".wav", {}},
      {"..", "..", {}},              {"060", "060", {}},                  {"060.", "060", ""},
      {"a.b.flac", "a.b", "flac"},
  };
  for (const auto& c : cases) {
    const auto parts = split_file_name(c.name);
    EXPECT_EQ(parts.stem, c.stem) << c.name;
    EXPECT_EQ(parts.extension, c.extension) << c.name;
  }
}

// The note is exactly three digits from 000 to 255, with an optional leading "+". "+6" and "60_C4"
// have too few digits; 256 and 300 are over the range.
TEST(SampleStems, Note) {
  const std::pair<const char*, std::optional<std::uint8_t>> cases[] = {
      {"060_dyn1", 60}, {"127", 127},  {"255_x", 255}, {"000", 0},   {"+60_dyn2", 60}, {"+6", {}},
      {"256_dyn1", {}}, {"300", {}},   {"60_C4", {}},  {"-60", {}},  {"6a0", {}},      {"", {}},
      {"s3x", {}},      {"pedalDown", {}},
  };
  for (const auto& [stem, note] : cases) EXPECT_EQ(stem_note(stem), note) << stem;
}

// A single lowercase letter must follow "_dyn1" to "_dyn4". dyn5, uppercase letters and two
// letters are all rejected.
TEST(SampleStems, LetterVariantNeedsALayerBeforeTheLetter) {
  const std::pair<const char*, bool> cases[] = {
      {"060_dyn3_b", true}, {"060_dyn1_a", true}, {"060_dyn3_a_b", true},  // rule 2 strips one more letter
      {"060_a", false},     {"060_dyn3", false},  {"060_dyn3_B", false},  {"060_dyn3_bc", false},
      {"060_dyn5_a", false}, {"_a", false},
  };
  for (const auto& [stem, expected] : cases) EXPECT_EQ(is_layer_letter_variant(stem), expected) << stem;
}

TEST(SampleStems, Releases) {
  EXPECT_TRUE(is_release_round_robin_stem("060_rel3"));
  EXPECT_TRUE(is_release_round_robin_stem("060_dyn1_rel12"));
  // Only the number after the last "_rel" is read, so "060_rel2_rel" has no round robin.
  EXPECT_TRUE(is_release_round_robin_stem("060_rel_rel2"));  // the last "_rel" counts
  EXPECT_FALSE(is_release_round_robin_stem("060_rel"));
  EXPECT_FALSE(is_release_round_robin_stem("060_rel2a"));
  EXPECT_FALSE(is_release_round_robin_stem("060_rel2_rel"));
  EXPECT_FALSE(is_release_round_robin_stem("060_dyn1"));

  EXPECT_TRUE(is_release_stem("060_rel"));
  EXPECT_FALSE(is_release_stem("060_rel2"));
  // release_layer is also zero-based, so "_dyn4_rel" gives 3.
  EXPECT_EQ(release_layer("060_dyn4_rel"), std::optional<std::uint8_t>(3));
  EXPECT_EQ(release_layer("060_dyn1_rel"), std::optional<std::uint8_t>(0));
  EXPECT_EQ(release_layer("060_rel"), std::nullopt);
  EXPECT_EQ(release_layer("060_dyn1"), std::nullopt);  // not a release at all
}

TEST(SampleStems, PalmMuteStabAndPedals) {
  // Palm mute means "_pm" at the end, or followed by one lowercase letter. "pm_a" has no
  // underscore before "pm".
  const std::pair<const char*, bool> palm[] = {
      {"060_pm", true}, {"060_pm_b", true}, {"060_dyn1_pm", true}, {"_pm", true},
      {"060_pm_B", false}, {"060_pmx", false}, {"060_a", false}, {"pm_a", false},
  };
  for (const auto& [stem, expected] : palm) EXPECT_EQ(is_palm_mute_stem(stem), expected) << stem;

  EXPECT_TRUE(is_stab_stem("060_stab"));
  EXPECT_FALSE(is_stab_stem("060_stab_a"));
  EXPECT_TRUE(is_pedal_down_stem("pedalDown"));
  EXPECT_TRUE(is_pedal_down_stem("pedalDown_rr2"));
  // Pedal names compare with case.
  EXPECT_FALSE(is_pedal_down_stem("pedaldown"));
  EXPECT_TRUE(is_pedal_up_stem("pedalUp3"));
}

TEST(SampleStems, MutedStrings) {
  // A muted string is "s" or "S", a digit from 1 to 6, then "x" or "X", then either the end or "_"
  // and anything after it.
  const std::pair<const char*, std::optional<std::uint8_t>> cases[] = {
      {"s3x", 3},   {"S3X_02", 3}, {"S2X_03", 2}, {"s6X", 6},   {"s1x_", 1},
      {"s0x", {}},  {"s7x", {}},   {"s3", {}},    {"s3xa", {}}, {"t3x", {}}, {"s3y", {}},
  };
  for (const auto& [stem, number] : cases) EXPECT_EQ(muted_string_number(stem), number) << stem;
}

TEST(SampleStems, ExtensionRank) {
  // Rank runs wav 0, aiff 1, aif 2, flac 3, mp3 4, ogg 5. Anything else gets 6, including ncw and
  // a missing extension. Case is ignored, and only the last path component counts.
  const std::pair<const char*, int> cases[] = {
      {"a/060.wav", 0}, {"060.WAV", 0}, {"060.aiff", 1}, {"060.AIF", 2}, {"060.flac", 3}, {"060.Mp3", 4},
      {"060.ogg", 5},   {"060.ncw", 6}, {"060", 6},      {".wav", 6},    {"x.wav/060", 6},
  };
  for (const auto& [path, rank] : cases) EXPECT_EQ(audio_extension_rank(path), rank) << path;
}

}  // namespace
}  // namespace quiravo::catalogue
