// Instrument types from words: the type words, category words, the
// orchestral name rules in their order of precedence, and the sub-folder
// rules of bass and melody with the parent-folder fallback of orch.
#include "catalogue/instrument_type.h"

#include <gtest/gtest.h>

namespace quiravo::catalogue {
namespace {

using T = InstrumentType;

// Casts each of the values 0 to 15 to an InstrumentType. The round trip also holds for None, whose
// word is empty.
TEST(InstrumentType, WordsRoundTripExactly) {
  for (int i = 0; i < 16; ++i) {
    const auto t = static_cast<T>(i);
    EXPECT_EQ(instrument_type_from_word(instrument_type_word(t)), t);
  }
  EXPECT_EQ(instrument_type_word(T::StringsSection), "strings_section");
  EXPECT_EQ(instrument_type_word(T::None), "");
  // Matching is exact: a capital letter or a leading space gives None.
  EXPECT_EQ(instrument_type_from_word("Piano"), T::None);
  EXPECT_EQ(instrument_type_from_word(" piano"), T::None);
  EXPECT_EQ(instrument_type_from_word(""), T::None);
}

// Plural and singular category words map to one type. Any word that starts with synth_ gives
// Synth, but a bare synth does not. orch and melody give None because their type comes from the
// name or the folder.
TEST(InstrumentType, CategoryWords) {
  const std::vector<std::pair<const char*, T>> cases = {
      {"pianos", T::Piano},  {"e-piano", T::Epiano}, {"organs", T::Organ},    {"guitars", T::Guitar},
      {"mallets", T::Mallet}, {"choir", T::Choir},   {"voice", T::Voice},     {"voices", T::Voice},
      {"vocals", T::Voice},  {"synth_pads", T::Synth}, {"synth_", T::Synth},  {"synth", T::None},
      {"Pianos", T::None},   {"orch", T::None},      {"melody", T::None},     {"", T::None},
  };
  for (const auto& [word, type] : cases) EXPECT_EQ(instrument_type_from_category(word), type) << word;
}

// The pairs show the precedence. Harmonica wins over harp and Harpsichord counts as Harp. A wind
// word wins over bass, and an ensemble word turns a family into its section, but alone it gives
// None. Case and surrounding spaces are ignored.
TEST(InstrumentType, OrchestralNames) {
  const std::vector<std::pair<const char*, T>> cases = {
      {"Harpsichord", T::Harp},           {"Brass Ensemble", T::WindSection}, {"String Ensemble", T::StringsSection},
      {"Choir Ensemble", T::Choir},       {"Ensemble", T::None},              {"Upright Bass", T::DoubleBass},
      {"Bass Flute", T::Wind},            {"Cello", T::Strings},              {"Timpani", T::None},
      {"French Horns", T::WindSection},   {"Vocal Pad", T::Voice},            {"Chorus Ahh", T::Choir},
      {"Cello Section", T::StringsSection}, {"  VIOLINS  ", T::Strings},      {"Contrabass", T::DoubleBass},
      {"Wind Quartet", T::WindSection},   {"Blues Harmonica", T::Harmonica},  {"Harmonica Harp", T::Harmonica},
  };
  for (const auto& [name, type] : cases) EXPECT_EQ(instrument_type_from_name("orch", name), type) << name;
  // A category with a type of its own decides the type whatever the name says.
  EXPECT_EQ(instrument_type_from_name("pianos", "Cello"), T::Piano);
  // A harmonica name is recognised under melody as well.
  EXPECT_EQ(instrument_type_from_name("melody", "Blues Harmonica"), T::Harmonica);
  EXPECT_TRUE(has_wind_word(" Alto SAX "));
  EXPECT_FALSE(has_wind_word("Cello"));
  EXPECT_TRUE(is_double_bass_name("DOUBLE_BASS"));
  EXPECT_FALSE(is_double_bass_name("Bass"));
}

// Under bass and melody only certain sub-folders give a type, and a harmonica name gives Harmonica
// under either. Under orch the last folder decides, and the parent folder is used when the last
// one gives None. So Brass/Cello yields Strings, and Timpani directly under orch gives None.
TEST(InstrumentType, FolderPaths) {
  const std::vector<std::tuple<const char*, const char*, T>> cases = {
      {"bass", "bass/bass_gtr/Jazz", T::BassGuitar},
      {"bass", "bass/808/Sub", T::Synth},
      {"bass", "bass/Fingered", T::None},
      {"bass", "bass/orch/Upright Bass", T::DoubleBass},
      {"bass", "bass/orch/Bass Horn Upright", T::None},
      {"bass", "bass/other/Upright", T::None},
      {"melody", "melody/wind/Flute", T::Wind},
      {"melody", "melody/Flute", T::None},
      {"melody", "melody/orch/Flute", T::None},
      {"melody", "melody/orch/Contrabass", T::DoubleBass},
      {"melody", "melody/Blues Harmonica", T::Harmonica},
      {"bass", "bass/808/Blues Harmonica", T::Harmonica},
      {"orch", "chords/orch/Strings/Timpani", T::Strings},
      {"orch", "chords/orch/Timpani", T::None},
      {"orch", "chords/orch/Brass/Cello", T::Strings},
      {"orch", "Timpani", T::None},
      {"pianos", "chords/pianos/Grand", T::Piano},
      {"Pianos", "chords/Pianos/Grand", T::None},
  };
  // The category and the path are streamed so that a failing case names itself.
  for (const auto& [category, path, type] : cases) {
    EXPECT_EQ(instrument_type_for_folder(category, path), type) << category << " " << path;
  }
}

}  // namespace
}  // namespace quiravo::catalogue
