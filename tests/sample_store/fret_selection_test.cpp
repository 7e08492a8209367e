// Fret selection over hand-built fret layers: candidate lists, the closest
// candidate, chord placement (bass layer, window, higher reach, refinement,
// capo), the melody memory with its neighbour rule and stale entries, and the
// lookups note start calls, after a chord announced through the library.
#include "sample_store/fret_selection.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sample_store/sample_library.h"

namespace quiravo::sample_store {
using namespace quiravo::file_access;
using namespace quiravo::catalogue;
namespace {

// The tone is built directly, with no registry. The lookup tests install layers straight into the
// store rather than loading files.
const ToneId kGuitar{ToneKind::AcousticGuitar, 0};

// Selection compares results only by name, so the sample carries no audio.
SharedSample named(std::string name) {
  auto s = std::make_shared<LoadedSample>();
  s->name = std::move(name);
  return s;
}

std::string name_of(const SharedSample& s) { return s ? s->name : "-"; }

// An inclusive range: span_of(40, 52) holds 13 notes.
std::vector<std::uint8_t> span_of(int low, int high) {
  std::vector<std::uint8_t> notes;
  for (int n = low; n <= high; ++n) notes.push_back(static_cast<std::uint8_t>(n));
  return notes;
}

// Fret layers holding a sample "f<index> n<note>" on layer 1 for each note.
std::vector<FretLayer> fret_layers_of(const std::vector<std::vector<std::uint8_t>>& notes) {
  std::vector<FretLayer> layers;
  for (std::size_t i = 0; i < notes.size(); ++i) {
    FretLayer fret;
    // The folder number is the index plus one. Sample names carry the index, which is what
    // FretPosition uses, not the folder number.
    fret.folder_number = static_cast<std::uint16_t>(i + 1);
    for (const std::uint8_t n : notes[i]) fret.layers[1][n] = named("f" + std::to_string(i) + " n" + std::to_string(n));
    layers.push_back(std::move(fret));
  }
  return layers;
}

// Every list gets folder number 0. The pure functions tested here only look at list order and
// notes.
std::vector<CandidateList> lists_of(const std::vector<std::vector<std::uint8_t>>& notes) {
  std::vector<CandidateList> lists;
  for (const auto& n : notes) lists.push_back(CandidateList{0, n});
  return lists;
}

using Placed = std::map<std::uint8_t, FretPosition>;

// One list per fret layer, in order, and an empty layer gives an empty list. Notes are the sorted
// union of the four layer maps: 50 sits in layers 0 and 3 but appears once. Round-robin note 70 is
// not a candidate.
TEST(FretCandidates, EveryLayerMapCountsOnceRoundRobinsNot) {
  FretLayer fret;
  fret.folder_number = 9;
  fret.layers[0][50] = named("a");
  fret.layers[2][45] = named("b");
  fret.layers[3][50] = named("c");
  fret.round_robins[{70, 1}] = {named("rr")};
  const auto lists = candidate_lists({FretLayer{}, fret});
  ASSERT_EQ(lists.size(), 2u);
  EXPECT_TRUE(lists[0].notes.empty());
  EXPECT_EQ(lists[1].folder_number, 9);
  EXPECT_EQ(lists[1].notes, (std::vector<std::uint8_t>{45, 50}));
}

// Trace for the first case: list 0's closest note to 60 is 10 away, but list 1 has 57, exactly 3
// away. The within-3 rule picks (1, 57). The distance limit includes 3, and a qualifying list ends
// the scan even if a later list matches exactly.
TEST(FretCandidates, PickClosestCandidate) {
  struct Case {
    const char* what;
    std::vector<std::vector<std::uint8_t>> lists;
    std::uint8_t note;
    std::optional<FretPosition> expected;
  };
  const std::vector<Case> cases = {
      {"a later list within 3 beats an earlier far one", {{50, 70}, {57}}, 60, FretPosition{1, 57}},
      {"no list within 3: overall closest, lower note on a tie", {{50, 70}}, 60, FretPosition{0, 50}},
      {"the first list within 3 answers at once", {{62}, {60}}, 60, FretPosition{0, 62}},
      {"empty lists are passed over", {{}, {64}}, 60, FretPosition{1, 64}},
      {"overall closest across lists", {{52}, {66}}, 60, FretPosition{1, 66}},
      {"equal distance goes to the earlier list", {{52}, {68}}, 60, FretPosition{0, 52}},
      {"nothing anywhere", {{}, {}}, 60, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(pick_closest_candidate(lists_of(c.lists), c.note), c.expected) << c.what;
}

// Trace for the capo case: capo 2 turns played notes 42 and 46 into 40 and 44. Both land on list
// 0, but the result is keyed by 42 and 46. A note below the capo, such as 1 under capo 3, is
// placed as 0, snaps to 40 and is stored under key 3.
TEST(FretChordPlacement, Table) {
  const std::vector<std::vector<std::uint8_t>> three = {span_of(40, 52), span_of(45, 57), span_of(50, 62)};
  const std::vector<std::vector<std::uint8_t>> four = {span_of(40, 52), span_of(45, 57), span_of(50, 62),
                                                       span_of(55, 67)};
  struct Case {
    const char* what;
    std::vector<std::vector<std::uint8_t>> layers;
    std::uint8_t bass;
    std::vector<std::uint8_t> notes;
    std::uint8_t capo;
    Placed expected;
  };
  const std::vector<Case> cases = {
      {"bass within 4 below on the first layer, upper window, ties to the lower layer", three, 40, {40, 44, 47}, 0,
       {{40, {0, 40}}, {44, {0, 44}}, {47, {0, 47}}}},
      {"capo 2: placed as 40 and 44, stored under the played notes", three, 42, {42, 46}, 2,
       {{42, {0, 40}}, {46, {0, 44}}}},
      {"a note below the capo is placed as 0 and stored under the capo", three, 43, {43, 1}, 3,
       {{43, {0, 40}}, {3, {0, 40}}}},
      {"a bass below every candidate goes to the closest one", three, 30, {30}, 0, {{30, {0, 40}}}},
      {"upper window when 3 better; a note 3 above its window reaches a higher layer", four, 58, {58, 62, 65}, 0,
       {{58, {1, 57}}, {62, {2, 62}}, {65, {3, 65}}}},
      {"lower window unless the upper is 3 better; a note 2 off moves beside it", {{30}, {40, 44}, {46}}, 40, {40, 46},
       0, {{40, {1, 40}}, {46, {2, 46}}}},
      {"a lone fret layer is the whole window", {{40, 45, 50}}, 45, {45, 50, 52}, 0,
       {{45, {0, 45}}, {50, {0, 50}}, {52, {0, 50}}}},
      {"no candidates at all", {{}, {}}, 40, {40, 44}, 0, {}},
  };
  // The three arguments after the lists are the bass, the chord notes and the capo.
  for (const auto& c : cases)
    EXPECT_EQ(place_chord(lists_of(c.layers), c.bass, c.notes, c.capo), c.expected) << c.what;
}

// `memory` is the input list of remembered layer indices, and `memory_after` is the list expected
// once the call has updated it. `chord_layers` are only consulted when another voice is sounding.
struct MelodyCase {
  const char* what;
  std::vector<std::vector<std::uint8_t>> layers;
  std::vector<std::uint64_t> memory;
  std::vector<std::uint64_t> chord_layers;
  bool other_voice_sounding;
  std::uint8_t note;
  std::optional<FretPosition> expected;
  std::vector<std::uint64_t> memory_after;
};

// Memory keeps the last two chosen layers and appends the new choice. For example, {0,1} choosing
// layer 2 gives {1,2}. An entry past the end of the lists is skipped but stays, so {3} choosing
// layer 0 gives {3,0}.
TEST(FretMelody, MemoryTable) {
  const std::vector<MelodyCase> cases = {
      {"empty memory with four layers tries 1 (not above the note) and 2", {{60}, {58, 61}, {63}, {60}}, {}, {}, false,
       60, FretPosition{1, 58}, {1}},
      {"a remembered layer 3 off yields to a neighbour 1 off", {{57}, {59}, {40}, {40}}, {0}, {}, false, 60,
       FretPosition{1, 59}, {0, 1}},
      {"but not to a neighbour 2 off", {{57}, {58}, {40}, {40}}, {0}, {}, false, 60, FretPosition{0, 57}, {0}},
      {"a third layer leaves the last two in memory", {{40}, {45}, {60}, {70}}, {0, 1}, {}, false, 60,
       FretPosition{2, 60}, {1, 2}},
      {"the last layer plays the lowest candidate not below the note", {{40}, {59, 62}}, {1}, {}, false, 60,
       FretPosition{1, 62}, {1}},
      {"an entry beyond a reloaded list and its neighbours are skipped", {{40}, {50}, {60}}, {0, 3}, {}, false, 60,
       FretPosition{0, 40}, {3, 0}},
      {"only stale entries: the closest candidate", {{40}, {58}}, {7}, {}, false, 60, FretPosition{1, 58}, {7, 1}},
      {"over a sounding chord the chord layers answer and memory empties", {{60}, {61}, {62}}, {0, 1}, {2}, true, 60,
       FretPosition{2, 62}, {}},
      {"no usable chord layer over a sounding chord: none", {{60}, {61}}, {0}, {5}, true, 60, std::nullopt, {}},
      {"nothing anywhere leaves memory alone", {{}, {}}, {1}, {}, false, 60, std::nullopt, {1}},
  };
  for (const auto& c : cases) {
    // Copied, because choose_melody_position rewrites the memory in place.
    auto memory = c.memory;
    EXPECT_EQ(choose_melody_position(lists_of(c.layers), memory, c.chord_layers, c.note, c.other_voice_sounding),
              c.expected)
        << c.what;
    EXPECT_EQ(memory, c.memory_after) << c.what;
  }
}

// Trace for note 46: the chord uses layers 0 and 1. Layer 0's closest note is 44, 2 away, and
// layer 1's is 47, 1 away, so the result is (1, 47). Layer 9 in `unusable` is past the three
// lists.
TEST(FretSelect, ChordPositionsThenChordLayersThenClosest) {
  FretChordCache cache;
  const auto frets = fret_layers_of({{40, 44}, {47, 50}, {60}});
  const ChordPositions chord = {{40, {0, 40}}, {52, {1, 50}}};
  struct Case {
    const char* what;
    const ChordPositions* chord;
    std::uint8_t note;
    std::optional<FretPosition> expected;
  };
  const ChordPositions unusable = {{40, {9, 40}}};
  const std::vector<Case> cases = {
      {"a chord note plays its position", &chord, 52, FretPosition{1, 50}},
      {"another note: the closest on the chord's layers", &chord, 46, FretPosition{1, 47}},
      {"chord layers outside the list fall back to the closest candidate", &unusable, 59, FretPosition{2, 60}},
      {"no chord: the closest candidate", nullptr, 59, FretPosition{2, 60}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(select_fret_position(cache, kGuitar, c.chord, frets, c.note, false, false), c.expected) << c.what;
    // The plain position agrees, except that unusable chord layers give none.
    const auto plain = plain_fret_position(c.chord, frets, c.note);
    if (c.chord == &unusable) {
      EXPECT_FALSE(plain.has_value()) << c.what;
    } else {
      EXPECT_EQ(plain, c.expected) << c.what;
    }
  }
  EXPECT_TRUE(cache.recent(kGuitar).empty());  // the chord path never touches the melody memory
}

// ---- through the library ----

class FretLookup : public ::testing::Test {
 protected:
  // The path is never read. install writes samples straight into the store.
  BuiltSampleLibrary built = build_sample_library("/library", nullptr);
  SampleLibrary& library = *built.library;

  // Marks the tone's preload complete and overwrites its fret layers, so calling it again acts as
  // a reload. "dyn 60" on dynamic layer 1 is the fallback when no fret sample answers.
  void install(const std::vector<std::vector<std::uint8_t>>& notes) {
    auto store = library.store().write();
    store->preload_status[kGuitar] = PreloadStatus::complete();
    store->fret_layers[kGuitar] = fret_layers_of(notes);
    store->dyn_layers[kGuitar][1][60] = SourcedSample{"", named("dyn 60")};
  }
  // Copies the placed chord out under the read lock. Returns an empty map when the tone has none.
  ChordPositions positions() {
    auto store = library.store().read();
    const auto* found = find_tone(store->fret_chord_positions, kGuitar);
    return found ? *found : ChordPositions{};
  }
};

TEST_F(FretLookup, AnnouncedChordDrivesTheLookups) {
  install({span_of(40, 52), span_of(45, 57), span_of(50, 62)});
  const std::vector<std::uint8_t> chord = {40, 44, 47};
  // The arguments are the tone, the bass, the chord notes and the capo. The placement lands in
  // fret_chord_positions, where every later lookup reads it.
  library.update_fret_chord_context(kGuitar, 40, chord, 0);
  EXPECT_EQ(positions(), (Placed{{40, {0, 40}}, {44, {0, 44}}, {47, {0, 47}}}));
  EXPECT_EQ(name_of(library.sample_for_note_full(kGuitar, 47, 80, false, false)), "f0 n47");
  EXPECT_EQ(name_of(library.fret_sample_for_note(kGuitar, 44, 80, false, false)), "f0 n44");
  EXPECT_EQ(name_of(library.fret_layers_for_note(kGuitar, 40, 80)), "f0 n40");
  // A note outside the chord stays on the chord's layer.
  EXPECT_EQ(name_of(library.fret_layers_for_note(kGuitar, 55, 80)), "f0 n52");

  // A melody note remembers its layer; a new chord forgets it.
  EXPECT_EQ(name_of(library.sample_for_note_full(kGuitar, 56, 80, false, true)), "f1 n56");
  EXPECT_EQ(library.fret_chord_cache().recent(kGuitar), (std::vector<std::uint64_t>{1}));
  const std::vector<std::uint8_t> capo_chord = {42, 46};
  // A new chord clears the melody memory. With capo 2 it places 42 and 46 as 40 and 44.
  library.update_fret_chord_context(kGuitar, 42, capo_chord, 2);
  EXPECT_TRUE(library.fret_chord_cache().recent(kGuitar).empty());
  EXPECT_EQ(positions(), (Placed{{42, {0, 40}}, {46, {0, 44}}}));
  EXPECT_EQ(name_of(library.sample_for_note_full(kGuitar, 46, 80, false, false)), "f0 n44");
}

TEST_F(FretLookup, MelodyMemoryEntriesBeyondAReloadedListAreSkipped) {
  install({{40}, {50}, {60}, {70}});
  // The melody starts in the middle and walks up to the last layer...
  EXPECT_EQ(name_of(library.sample_for_note_full(kGuitar, 60, 80, false, true)), "f2 n60");
  EXPECT_EQ(name_of(library.sample_for_note_full(kGuitar, 70, 80, false, true)), "f3 n70");
  EXPECT_EQ(library.fret_chord_cache().recent(kGuitar), (std::vector<std::uint64_t>{2, 3}));
  // ...then the tone comes back with three layers: entry 3 is no layer any
  // more, layer 2 has nothing at or above the note, so the closest candidate answers.
  install({{60}, {50}, {40}});
  EXPECT_EQ(name_of(library.sample_for_note_full(kGuitar, 60, 80, false, true)), "f0 n60");
  // Stale entry 3 stays as the older of the two, and the newly chosen layer 0 is appended after
  // it.
  EXPECT_EQ(library.fret_chord_cache().recent(kGuitar), (std::vector<std::uint64_t>{3, 0}));
}

TEST_F(FretLookup, ToneWithoutFretLayersLosesItsChordAndPlaysItsDynamicLayers) {
  install({{60}});
  const std::vector<std::uint8_t> chord = {60};
  library.update_fret_chord_context(kGuitar, 60, chord, 0);
  EXPECT_EQ(positions(), (Placed{{60, {0, 60}}}));
  EXPECT_EQ(name_of(library.sample_for_note_vel(kGuitar, 60, 80)), "f0 n60");
  library.store().write()->fret_layers[kGuitar].clear();
  // Announcing a chord for a tone whose layer list is empty removes its old positions. Both note
  // start and the plain lookup then fall back to the dynamic layers.
  library.update_fret_chord_context(kGuitar, 60, chord, 0);
  EXPECT_FALSE(library.store().read()->fret_chord_positions.contains(kGuitar));
  EXPECT_EQ(name_of(library.sample_for_note_vel(kGuitar, 60, 80)), "dyn 60");
  EXPECT_EQ(name_of(library.fret_layers_for_note(kGuitar, 60, 80)), "dyn 60");
}

TEST_F(FretLookup, ChordLayersWithoutCandidatesSendPlainLookupsToTheDynamicLayers) {
  install({{}, {50}});
  // Written directly, bypassing placement. Layer 0 has no candidates, so the plain lookup finds
  // nothing on the chord's layers.
  library.store().write()->fret_chord_positions[kGuitar] = {{40, {0, 40}}};
  EXPECT_EQ(name_of(library.fret_layers_for_note(kGuitar, 60, 80)), "dyn 60");
  // Note start falls back to the closest candidate instead.
  EXPECT_EQ(name_of(library.sample_for_note_vel(kGuitar, 60, 80)), "f1 n50");
}

}  // namespace
}  // namespace quiravo::sample_store
