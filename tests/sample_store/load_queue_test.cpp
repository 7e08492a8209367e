// The load order of an instrument's files: the pitch-class note lists, the
// nearest-note picking, the gap-halving order of pitch classes, depth cuts,
// primary layer and layer passes, interleaved releases, the tail groups and
// pedal noises, and files the order leaves out.
#include "sample_store/load_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace quiravo::sample_store {
using namespace quiravo::file_access;
using namespace quiravo::catalogue;
namespace {

using Notes = std::vector<std::uint8_t>;

// Selects which classification flag file() sets. Main sets none of them, so the file counts as an
// ordinary note sample.
enum class Kind { Main, Stab, RoundRobin, Letter, Release, ReleaseRr, Pedal };

// Builds a classified file at /inst/<name>.wav. When no name is given, the stem is
// kind_note_layer, with "x" for a file that has no layer.
ClassifiedSample file(std::uint8_t note, std::optional<std::uint8_t> layer, Kind kind = Kind::Main,
                      std::string name = {}) {
  ClassifiedSample c;
  c.note = note;
  c.layer = layer;
  c.stab = kind == Kind::Stab;
  c.round_robin = kind == Kind::RoundRobin;
  c.letter_variant = kind == Kind::Letter;
  c.release = kind == Kind::Release;
  c.release_round_robin = kind == Kind::ReleaseRr;
  c.pedal_down = kind == Kind::Pedal;
  if (name.empty()) {
    // Indexed by the Kind value, so this list must stay in the enum's order.
    static const char* kNames[] = {"main", "stab", "rr", "letter", "rel", "relrr", "pedal"};
    name = std::string(kNames[static_cast<int>(kind)]) + "_" + std::to_string(note) + "_" +
           (layer ? std::to_string(*layer) : std::string("x"));
  }
  c.path = "/inst/" + name + ".wav";
  return c;
}

// Path stems of a queue, for readable failures.
std::vector<std::string> names(const std::vector<ClassifiedSample>& queue) {
  std::vector<std::string> out;
  for (const auto& c : queue) out.push_back(c.path.stem().string());
  return out;
}

Notes notes_of(const std::vector<ClassifiedSample>& queue) {
  Notes out;
  for (const auto& c : queue) out.push_back(c.note);
  return out;
}

// Every third semitone from 36 to 96 in four layers.
std::vector<ClassifiedSample> every_third_semitone_four_layers() {
  std::vector<ClassifiedSample> files;
  for (std::uint8_t layer = 0; layer < 4; ++layer)
    for (int note = 36; note <= 96; note += 3) files.push_back(file(static_cast<std::uint8_t>(note), layer));
  return files;
}

// Each list starts from the pitch class's note between 55 and 66, then alternates 12 below and 12
// above. Once one side leaves 0 to 127 only the other side continues: for class 8, after 104 there
// is no note below 8, so 116 follows.
TEST(LoadQueueOrder, PitchClassNotesSpreadFromTheMiddle) {
  EXPECT_EQ(order_notes_for_pitch_class(0), (Notes{60, 48, 72, 36, 84, 24, 96, 12, 108, 0, 120}));
  EXPECT_EQ(order_notes_for_pitch_class(8), (Notes{56, 44, 68, 32, 80, 20, 92, 8, 104, 116}));
  EXPECT_EQ(order_notes_for_pitch_class(6).front(), 66);   // centres lie between 55 and 66
  EXPECT_EQ(order_notes_for_pitch_class(7).front(), 55);
  EXPECT_EQ(order_notes_for_pitch_class(11), (Notes{59, 47, 71, 35, 83, 23, 95, 11, 107, 119}));
}

TEST(LoadQueueOrder, PitchClassesHalveTheGaps) {
  // C, G sharp, E, A sharp, D, F sharp, A, B, C sharp, D sharp, F, G.
  EXPECT_EQ(pitch_class_fill_order(), (Notes{0, 8, 4, 10, 2, 6, 9, 11, 1, 3, 5, 7}));
}

// For each wanted note in turn, the nearest available note not yet picked is appended to order and
// marked picked, with ties going to the lower note. In the fourth case: 0 takes 40, 127 takes 70,
// the next 0 takes 50, and the last 0 finds nothing left and adds nothing.
TEST(LoadQueueOrder, NearestAvailableNotePicking) {
  struct Case {
    Notes available, picked_before, wanted, expected;
  };
  const Case cases[] = {
      {{60, 62}, {}, {61}, {60}},                   // a tie goes to the lower note
      {{60, 62}, {60}, {61}, {62}},                 // picked notes are passed over
      {{60, 62}, {60, 62}, {61}, {}},               // nothing left: nothing added
      {{40, 50, 70}, {}, {0, 127, 0, 0}, {40, 70, 50}},  // far wants take what is nearest and free
      {{}, {}, {60}, {}},
  };
  for (const auto& c : cases) {
    std::unordered_set<std::uint8_t> picked(c.picked_before.begin(), c.picked_before.end());
    Notes order;
    pick_nearest_available(c.available, picked, c.wanted, order);
    EXPECT_EQ(order, c.expected);
    for (const auto note : order) EXPECT_TRUE(picked.contains(note));
  }
}

// With layers 0 to 3 present the primary layer is 1. The class 0 wants map onto the nearest free
// notes: 24 → 39, since 36 is taken; 12 → 42; 108 → 93, since 96 is taken; 0 → 45; 120 → 90.
TEST(LoadQueue, EveryThirdSemitoneStartsWithTheCsOfTheMainLayer) {
  const auto files = every_third_semitone_four_layers();

  const auto c_only = run_load_queue(files, LoadDepth::COnly, true);
  EXPECT_EQ(notes_of(c_only), (Notes{60, 48, 72, 36, 84, 39, 96, 42, 93, 45, 90}));
  for (const auto& c : c_only) EXPECT_EQ(c.layer, std::optional<std::uint8_t>(1));

  // CAndGs appends the class 8 wants to the C picks, still only from the primary layer.
  const auto c_and_gs = run_load_queue(files, LoadDepth::CAndGs, true);
  EXPECT_EQ(notes_of(c_and_gs), (Notes{60, 48, 72, 36, 84, 39, 96, 42, 93, 45, 90,  //
                                       57, 51, 69, 54, 81, 63, 87, 66, 78, 75}));
  for (const auto& c : c_and_gs) EXPECT_EQ(c.layer, std::optional<std::uint8_t>(1));
}

TEST(LoadQueue, FullLoadQueuesTheMainLayerThenLayers0321) {
  const auto files = every_third_semitone_four_layers();
  const auto queue = run_load_queue(files, LoadDepth::Full, true);
  ASSERT_EQ(queue.size(), files.size());
  const auto c_and_gs = run_load_queue(files, LoadDepth::CAndGs, true);
  // All 21 notes are covered by C and G sharp already, so every pass walks that order.
  const Notes order = notes_of(c_and_gs);
  const std::uint8_t pass_layers[] = {1, 0, 3, 2};
  for (std::size_t pass = 0; pass < 4; ++pass) {
    for (std::size_t i = 0; i < order.size(); ++i) {
      const auto& c = queue[pass * order.size() + i];
      EXPECT_EQ(c.note, order[i]) << "pass " << pass;
      EXPECT_EQ(c.layer, std::optional<std::uint8_t>(pass_layers[pass])) << "pass " << pass;
    }
  }
}

// Input is given in descending order to show the result does not follow the input order.
TEST(LoadQueue, FullOrderAppendsNotesNoWantedNotePickedAscending) {
  // The twelve pitch-class lists want 128 notes; of 141 available notes the
  // 13 above 127 are never the nearest free one and follow in ascending order.
  std::vector<ClassifiedSample> files;
  for (int note = 140; note >= 0; --note) files.push_back(file(static_cast<std::uint8_t>(note), 0));
  const auto queue = run_load_queue(files, LoadDepth::Full, false);
  ASSERT_EQ(queue.size(), 141u);
  const Notes notes = notes_of(queue);
  // The first eleven notes are class 0's list and then 56 begins class 8. The tail is the end of
  // the last class list (115, 127) followed by 128 to 140 in ascending order. The
  // sort-and-adjacent check shows no note is queued twice.
  EXPECT_EQ(Notes(notes.begin(), notes.begin() + 12), (Notes{60, 48, 72, 36, 84, 24, 96, 12, 108, 0, 120, 56}));
  EXPECT_EQ(Notes(notes.end() - 15, notes.end()),
            (Notes{115, 127, 128, 129, 130, 131, 132, 133, 134, 135, 136, 137, 138, 139, 140}));
  Notes sorted = notes;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
}

// The cases show layer 1 as primary when present, otherwise the lowest layer present, with the
// remaining layers following in 0, 3, 2 order.
TEST(LoadQueue, PrimaryLayerChoice) {
  struct Case {
    std::vector<std::uint8_t> layers;
    std::vector<std::uint8_t> pass_order;  // layers of the Full queue, in order of first appearance
  };
  const Case cases[] = {
      {{0, 3}, {0, 3}},
      {{3, 2}, {2, 3}},
      {{3}, {3}},
      {{0, 1, 2, 3}, {1, 0, 3, 2}},
      {{2, 0}, {0, 2}},
  };
  for (const auto& c : cases) {
    std::vector<ClassifiedSample> files;
    for (const auto layer : c.layers) {
      files.push_back(file(60, layer));
      files.push_back(file(72, layer));
    }
    const auto queue = run_load_queue(files, LoadDepth::Full, true);
    std::vector<std::uint8_t> seen;
    for (const auto& f : queue)
      if (std::find(seen.begin(), seen.end(), *f.layer) == seen.end()) seen.push_back(*f.layer);
    EXPECT_EQ(seen, c.pass_order);
    EXPECT_EQ(queue.size(), files.size());
  }
}

// Layerless files make a single pass. 48, 60 and 72 are all Cs, so COnly already queues all three.
TEST(LoadQueue, InstrumentWithoutLayersHasOnePass) {
  const std::vector<ClassifiedSample> files{file(48, std::nullopt), file(60, std::nullopt), file(72, std::nullopt)};
  EXPECT_EQ(notes_of(run_load_queue(files, LoadDepth::Full, true)), (Notes{60, 48, 72}));
  EXPECT_EQ(notes_of(run_load_queue(files, LoadDepth::COnly, true)), (Notes{60, 48, 72}));
}

// Only notes the primary layer holds are queued. Layer 0's 64, the layerless 48 beside layered
// files, and the stab at 64 are all left out, while the stab at 60 stays.
TEST(LoadQueue, FilesOutsideThePrimaryLayersNotesAreLeftOut) {
  const std::vector<ClassifiedSample> files{
      file(60, 1), file(72, 1),
      file(64, 0),                       // a note the primary layer lacks
      file(48, std::nullopt),            // layerless beside layered files
      file(64, 1, Kind::Stab),           // articulation of a missing note
      file(60, 1, Kind::Stab),
  };
  EXPECT_EQ(names(run_load_queue(files, LoadDepth::Full, true)),
            (std::vector<std::string>{"main_60_1", "main_72_1", "stab_60_1"}));
}

// With interleaving off, the passes come first, then the letter, round-robin and stab groups, then
// releases per note in input order, then release round-robins, then pedals sorted by path.
TEST(LoadQueue, ReleasesAfterTheStabsWithoutInterleaving) {
  const std::vector<ClassifiedSample> files{
      file(60, 1, Kind::Release), file(60, std::nullopt, Kind::Release), file(60, 1, Kind::ReleaseRr),
      file(72, 1), file(60, 1), file(60, 0), file(60, 0, Kind::Release),
      file(60, 1, Kind::Stab), file(72, 1, Kind::RoundRobin), file(60, 1, Kind::Letter),
      file(0, std::nullopt, Kind::Pedal, "pedalDown_b"), file(0, std::nullopt, Kind::Pedal, "pedalDown_a"),
  };
  EXPECT_EQ(names(run_load_queue(files, LoadDepth::Full, false)),
            (std::vector<std::string>{"main_60_1", "main_72_1", "main_60_0",  // passes
                                      "letter_60_1", "rr_72_1", "stab_60_1",   // tail groups
                                      "rel_60_1", "rel_60_x", "rel_60_0",      // releases in input order per note
                                      "relrr_60_1", "pedalDown_a", "pedalDown_b"}));
}

// With interleaving on, each release follows the main file of its note in its pass, and a
// layerless release follows the primary layer's file. A release with no main file at its note and
// layer is left for the tail, after the stabs.
TEST(LoadQueue, InterleavedReleasesFollowTheirNotesFile) {
  const std::vector<ClassifiedSample> files{
      file(60, 1, Kind::Release), file(60, std::nullopt, Kind::Release), file(60, 1, Kind::ReleaseRr),
      file(72, 1), file(60, 1), file(60, 0), file(60, 0, Kind::Release),
      file(72, 3, Kind::Release),  // layer 3 has no main file at 72: stays for the tail
      file(60, 1, Kind::Stab),
  };
  EXPECT_EQ(names(run_load_queue(files, LoadDepth::Full, true)),
            (std::vector<std::string>{"main_60_1", "rel_60_1", "rel_60_x", "relrr_60_1",  // first pass
                                      "main_72_1",
                                      "main_60_0", "rel_60_0",  // layer 0 pass
                                      "stab_60_1", "rel_72_3"}));
  // Shallow depths keep the interleaved releases of the main layer only.
  EXPECT_EQ(names(run_load_queue(files, LoadDepth::COnly, true)),
            (std::vector<std::string>{"main_60_1", "rel_60_1", "rel_60_x", "relrr_60_1", "main_72_1"}));
}

TEST(LoadQueue, PedalsComeLastByPath) {
  const std::vector<ClassifiedSample> files{
      file(0, std::nullopt, Kind::Pedal, "sub/pedalDown_1"), file(60, 1),
      file(0, std::nullopt, Kind::Pedal, "pedalDown_2"), file(0, std::nullopt, Kind::Pedal, "pedalDown_10"),
  };
  const auto queue = run_load_queue(files, LoadDepth::Full, true);
  std::vector<std::string> paths;
  for (const auto& c : queue) paths.push_back(c.path.string());
  // Paths are compared as strings: "pedalDown_10" sorts before "pedalDown_2", and "sub/" after
  // both.
  EXPECT_EQ(paths, (std::vector<std::string>{"/inst/main_60_1.wav", "/inst/pedalDown_10.wav",
                                             "/inst/pedalDown_2.wav", "/inst/sub/pedalDown_1.wav"}));
}

// An empty input gives an empty queue. Pedal files are queued only at Full depth, so a pedal-only
// instrument loads nothing at shallower depths.
TEST(LoadQueue, EmptyAndPedalOnlyInstruments) {
  EXPECT_TRUE(run_load_queue({}, LoadDepth::Full, true).empty());
  const std::vector<ClassifiedSample> pedals{file(0, std::nullopt, Kind::Pedal, "pedalDown_1"),
                                             file(0, std::nullopt, Kind::Pedal, "pedalDown_2")};
  EXPECT_EQ(run_load_queue(pedals, LoadDepth::Full, true).size(), 2u);
  EXPECT_TRUE(run_load_queue(pedals, LoadDepth::CAndGs, true).empty());
  EXPECT_TRUE(run_load_queue(pedals, LoadDepth::COnly, true).empty());
}

// Of two main files at the same note and layer, the first in input order is queued and the second
// is dropped.
TEST(LoadQueue, FirstMainFileOfANoteWinsAndTheRestArentQueued) {
  const std::vector<ClassifiedSample> files{file(60, 1, Kind::Main, "first"), file(60, 1, Kind::Main, "second")};
  EXPECT_EQ(names(run_load_queue(files, LoadDepth::Full, true)), (std::vector<std::string>{"first"}));
}

// Queue entries carry the input's external reference, path and layer unchanged.
TEST(LoadQueue, CopiesKeepTheirClassification) {
  ClassifiedSample c = file(60, 2);
  c.external = ExternalSampleRef{"/other", "key"};
  const auto queue = run_load_queue(std::vector<ClassifiedSample>{c}, LoadDepth::Full, true);
  ASSERT_EQ(queue.size(), 1u);
  EXPECT_EQ(queue[0].external, c.external);
  EXPECT_EQ(queue[0].path, c.path);
  EXPECT_EQ(queue[0].layer, c.layer);
}

TEST(LoadQueue, DepthNames) {
  EXPECT_EQ(load_depth_name(LoadDepth::Full), "Full");
  EXPECT_EQ(load_depth_name(LoadDepth::CAndGs), "CAndGs");
  EXPECT_EQ(load_depth_name(LoadDepth::COnly), "COnly");
}

}  // namespace
}  // namespace quiravo::sample_store
