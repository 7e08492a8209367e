// The chord table: every chord the page's copy names decodes to a valid
// voicing with the page's pad counts, spelled as its name says and never above
// 108; tokens the page names no chord for and tokens outside the table answer
// none; the high-register move with its folding; note spelling; the view.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <map>
#include <set>

#include "free_chords/chord_table.h"

namespace quiravo::free_chords {
namespace {

// page_table reads the same generated JSON the UI page is built from, found under
// QUIRAVO_SOURCE_DIR. nlohmann::json::parse throws on an unreadable or malformed file, so the test
// fails instead of passing with an empty table.
nlohmann::json page_table() {
  std::ifstream in(std::string(QUIRAVO_SOURCE_DIR) + "/ui/src/generated/chord_table.json");
  return nlohmann::json::parse(in);
}

// The index into this array is the token's key number: 0–11 are major keys and 12–23 minor keys.
// Each string must match the JSON's key exactly, including the ♭ and ♯ characters.
const char* const kKeys[24] = {"C",  "D♭",  "D",  "E♭",  "E",  "F",  "G♭",  "G",  "A♭",  "A",  "B♭",  "B",
                               "Cm", "C♯m", "Dm", "E♭m", "Em", "Fm", "F♯m", "Gm", "A♭m", "Am", "B♭m", "Bm"};
// Maps the page's slot names to the token's chord index 0–9. Because it is read with .at, a slot
// the page adds without a matching entry here throws and fails the test.
const std::map<std::string, std::uint8_t> kSlotChord = {{"1", 0}, {"2", 1}, {"3", 2},  {"4", 3},  {"5", 4},
                                                        {"6", 5}, {"7", 6}, {"s2", 7}, {"s5", 8}, {"s7", 9}};
// The index is the token's form number, and each string is the field name of that form inside a
// slot's JSON entry.
const char* const kForms[3] = {"triad", "7th", "7sus"};

// The arguments come in the order key, chord, form, range, while the fields are written in
// declaration order with range before form. Each value is cast to uint8_t, so 255 stays 255 but
// 256 would wrap to 0.
ChordToken token(int key, int chord, int form, int range) {
  return ChordToken{.key = std::uint8_t(key), .chord = std::uint8_t(chord), .range = std::uint8_t(range),
                    .form = std::uint8_t(form)};
}

// Pad 0 is the bass, 1 low, 2 mid and 3 high. There is no bounds check, so pad must be 0–3.
std::size_t pad_count(const ChordVoicing& v, int pad) {
  const std::vector<std::uint8_t>* pads[4] = {&v.bass, &v.low, &v.mid, &v.high};
  return pads[pad]->size();
}

TEST(ChordTable, EveryChordThePageNamesDecodesWithThePagesCounts) {
  const nlohmann::json table = page_table();
  ASSERT_EQ(table.size(), 24u);
  std::set<int> named;  // record indexes
  for (int key = 0; key < 24; ++key) {
    const auto& chords = table.at(kKeys[key]).at("chords");
    // Only the slots the page lists for this key are visited; for each one, all 3 forms × 4 ranges
    // must decode.
    for (const auto& [slot, forms] : chords.items()) {
      for (int form = 0; form < 3; ++form) {
        for (int range = 0; range < 4; ++range) {
          const auto& entry = forms.at(kForms[form]).at(range);
          const ChordToken t = token(key, kSlotChord.at(slot), form, range);
          // The second argument false asks for the stored register, not the raised high register.
          const auto voicing = lookup_chord_voicing(t, false);
          ASSERT_TRUE(voicing) << kKeys[key] << " " << slot << " " << kForms[form] << " r" << range;
          for (int pad = 0; pad < 4; ++pad) {
            EXPECT_EQ(pad_count(*voicing, pad), entry.at("counts").at(pad).get<std::size_t>())
                << entry.at("name") << " r" << range << " pad " << pad;
          }
          // voicing_notes flattens the four pads into one list, and the spelling must hold exactly
          // one code per note in that list.
          const auto notes = voicing_notes(*voicing);
          ASSERT_EQ(voicing->spelling.size(), notes.size());
          for (std::size_t i = 0; i < notes.size(); ++i) {
            EXPECT_LE(notes[i], 108);
            // The spelling names the note's own pitch class.
            static constexpr int kNatural[7] = {0, 2, 4, 5, 7, 9, 11};
            const int code = voicing->spelling[i];
            EXPECT_EQ(((kNatural[(code / 5) % 7] + code % 5 - 2) % 12 + 12) % 12, notes[i] % 12)
                << entry.at("name") << " note " << int(notes[i]);
          }
          // Packs the coordinates into one index. It is unique because chord < 10, form < 3 and
          // range < 4. For example, key 1, chord 2, form 0, range 3 gives ((10+2)*3+0)*4+3 = 147.
          named.insert(((key * 10 + t.chord) * 3 + form) * 4 + range);
        }
      }
    }
  }
  // 2448 = (12 × 8 + 12 × 9) slots × 3 forms × 4 ranges = 204 × 12.
  EXPECT_EQ(named.size(), 2448u) << "eight slots in major keys, nine in minor keys";
  // Everything else in the geometry is an empty entry.
  for (int key = 0; key < 24; ++key) {
    for (int chord = 0; chord < 10; ++chord) {
      for (int form = 0; form < 3; ++form) {
        for (int range = 0; range < 4; ++range) {
          if (named.contains(((key * 10 + chord) * 3 + form) * 4 + range)) continue;
          EXPECT_FALSE(lookup_chord_voicing(token(key, chord, form, range), false))
              << key << " " << chord << " " << form << " " << range;
        }
      }
    }
  }
}

TEST(ChordTable, SpellingsFollowTheChordNames) {
  // C♯m (key 13, slot 1) spells C#, E, G#; the B𝄫 of A♭m (key 20, slot 2) spells Bbb, Db, Fb.
  auto letters = [](const ChordToken& t) {
    std::set<std::string> names;
    const auto view = chord_view(t, false);
    for (const auto& pad : *view) {
      for (const auto& name : pad) names.insert(name.substr(0, name.find_first_of("-0123456789")));
    }
    return names;
  };
  EXPECT_EQ(letters(token(13, 0, 0, 1)), (std::set<std::string>{"C#", "E", "G#"}));
  EXPECT_EQ(letters(token(20, 1, 0, 0)), (std::set<std::string>{"Bbb", "Db", "Fb"}));
  // Key 0 is C major, chord 9 is slot "s7" in kSlotChord, and form 1 is "7th".
  EXPECT_EQ(letters(token(0, 9, 1, 2)), (std::set<std::string>{"B", "D", "F", "A"}));  // Bm7(♭5)
}

// Each of key, chord, form and range is set one past its last valid value in turn, then all four
// are set to 255 at once.
TEST(ChordTable, TokensOutsideTheTableNameNoChord) {
  for (const ChordToken& t : {token(24, 0, 0, 0), token(0, 10, 0, 0), token(0, 0, 3, 0), token(0, 0, 0, 4),
                              token(255, 255, 255, 255)}) {
    EXPECT_FALSE(lookup_chord_voicing(t, false));
    EXPECT_FALSE(lookup_chord_voicing(t, true));
    EXPECT_FALSE(chord_view(t, false));
  }
}

// Key 7 is G major with form 1, "7th"; chords 0, 4 and 6 are slots "1", "5" and "7".
TEST(ChordTable, HighRegisterMovesByRange) {
  for (int range = 0; range < 4; ++range) {
    for (int chord : {0, 4, 6}) {
      const ChordToken t = token(7, chord, 1, range);
      const auto stored = *lookup_chord_voicing(t, false);
      const auto high = *lookup_chord_voicing(t, true);
      const auto before = voicing_notes(stored);
      const auto after = voicing_notes(high);
      ASSERT_EQ(before.size(), after.size());
      EXPECT_EQ(high.spelling, stored.spelling);
      // lowest_upper is the index, in the flattened list, of the lowest note outside the bass pad.
      // The bass notes come first in that list. min_element returns the first of equal minima,
      // which matches how raise_for_high_register breaks ties.
      const std::size_t lowest_upper =
          stored.bass.size() + (std::min_element(before.begin() + stored.bass.size(), before.end()) -
                                (before.begin() + stored.bass.size()));
      for (std::size_t i = 0; i < before.size(); ++i) {
        // In ranges 0, 1 and 3, every note moves up two octaves. In range 2, only the lowest upper
        // note moves 24, and every other note, the bass included, moves 12.
        const int shift = range != 2 ? 24 : (i == lowest_upper ? 24 : 12);
        EXPECT_EQ(after[i], before[i] + shift) << "range " << range << " note " << i;
      }
    }
  }
}

TEST(ChordTable, HighRegisterFoldsNotesAbove108AndTakesTheFirstLowestUpperNote) {
  ChordVoicing v{{86}, {96}, {100}, {}, {}};
  // Range 0 adds 24 to every note, then lowers each note by whole octaves until it is at most 108.
  // 124 needs two drops. 120 lands exactly on 108, so the cap is inclusive.
  raise_for_high_register(v, 0);
  EXPECT_EQ(v.bass, std::vector<std::uint8_t>{98}) << "110 folds to 98";
  EXPECT_EQ(v.low, std::vector<std::uint8_t>{108}) << "120 folds to 108";
  EXPECT_EQ(v.mid, std::vector<std::uint8_t>{100}) << "124 folds to 100";

  ChordVoicing twice{{40}, {60}, {60}, {64}, {}};
  // In range 2, low and mid both start at 60. Low comes first, so it alone takes the 24-semitone
  // move.
  raise_for_high_register(twice, 2);
  EXPECT_EQ(twice.bass, std::vector<std::uint8_t>{52}) << "the bass takes no part";
  EXPECT_EQ(twice.low, std::vector<std::uint8_t>{84}) << "the first of two equal lowest notes";
  EXPECT_EQ(twice.mid, std::vector<std::uint8_t>{72});
  EXPECT_EQ(twice.high, std::vector<std::uint8_t>{76});

  ChordVoicing bass_only{{40}, {}, {}, {}, {}};
  // With no upper notes there is no lowest upper note to raise, and the bass still moves its 12
  // without failing.
  raise_for_high_register(bass_only, 2);
  EXPECT_EQ(bass_only.bass, std::vector<std::uint8_t>{52});
}

TEST(ChordTable, SpellNote) {
  // This matches the decoding in the first test: letters 0–6 are C..B, and accidentals run from −2
  // to +2.
  auto code = [](int letter, int accidental) { return std::uint8_t(letter * 5 + accidental + 2); };
  struct Case {
    int note;
    std::uint8_t code;
    const char* text;
  };
  // The octave follows the written letter, not the pitch. B#3 and C4 are both MIDI 60, and Cb4 is
  // 59. With note 0, C is octave −1, so B# lands in octave −2.
  const Case cases[] = {
      {61, code(0, 1), "C#4"},  {61, code(1, -1), "Db4"}, {60, code(6, 1), "B#3"}, {59, code(0, -1), "Cb4"},
      {60, code(0, 0), "C4"},   {62, code(0, 2), "C##4"}, {57, code(6, -2), "Bbb3"}, {0, code(0, 0), "C-1"},
      {0, code(6, 1), "B#-2"}, {127, code(4, 0), "G9"},
  };
  for (const auto& c : cases) EXPECT_EQ(spell_note(std::uint8_t(c.note), c.code), c.text) << c.note;
}

TEST(ChordTable, ViewListsTheSpelledNotesPadByPad) {
  using View = std::array<std::vector<std::string>, 4>;
  EXPECT_EQ(*chord_view(token(0, 0, 0, 1), false), (View{{{"C2"}, {"G3"}, {"C4"}, {"E4"}}}));
  // In range 1, the high register moves every note up two octaves, so C2 becomes C4.
  EXPECT_EQ(*chord_view(token(0, 0, 0, 1), true), (View{{{"C4"}, {"G5"}, {"C6"}, {"E6"}}}));
  // In range 0, the triad puts two notes, C2 and G2, on the bass pad.
  EXPECT_EQ(*chord_view(token(0, 0, 0, 0), false), (View{{{"C2", "G2"}, {"C3"}, {"E3"}, {"G3"}}}));
}

}  // namespace
}  // namespace quiravo::free_chords
