// Tone ids: the mapping of every id to its kind against the table's runs, the
// boundaries, equality and hashing that ignore the index outside Dynamic, and
// the display form.
#include "catalogue/tone_id.h"

#include <gtest/gtest.h>

#include <set>
#include <unordered_set>

namespace quiravo::catalogue {
namespace {

// Reduces a decoded tone to its kind's numeric value so it can be compared with the plain integers
// of the run table.
std::uint16_t kind_of(std::uint16_t id) { return static_cast<std::uint16_t>(tone_from_id(id).kind); }

TEST(ToneFromId, FollowsTheRunsOfTheTable) {
  // (first id, last id, first kind) of every listed run.
  const std::vector<std::array<int, 3>> runs = {
      {0, 34, 0},     {37, 52, 35},   {54, 58, 51},   {60, 68, 56},   {70, 70, 65},   {72, 74, 66},
      {76, 76, 69},   {79, 86, 70},   {88, 90, 78},   {92, 94, 81},   {96, 96, 84},   {98, 102, 85},
      {105, 110, 90}, {112, 113, 96}, {115, 117, 98}, {119, 120, 101}, {123, 128, 103}, {130, 130, 109},
      {132, 139, 110}, {141, 143, 118}, {145, 157, 121}, {159, 161, 134}, {169, 170, 137}, {176, 187, 139},
  };
  // Collects every id covered by a run, so the loop below can require that each uncovered id under
  // 200 decodes to Off.
  std::set<int> listed;
  for (const auto& [first, last, kind] : runs) {
    for (int id = first; id <= last; ++id) {
      // Inside a run the kind climbs by one per id from the run's first kind: id 40 lies in the
      // run {37, 52, 35}, so it must decode to kind 35 + (40 - 37) = 38.
      EXPECT_EQ(kind_of(static_cast<std::uint16_t>(id)), kind + (id - first)) << id;
      listed.insert(id);
    }
  }
  // The runs cover 151 ids and their kinds follow on from run to run, so kinds 0 through 150 each
  // appear under exactly one id.
  EXPECT_EQ(listed.size(), 151u);  // every built-in kind once
  for (int id = 0; id < 200; ++id) {
    if (!listed.count(id)) {
      EXPECT_EQ(tone_from_id(static_cast<std::uint16_t>(id)).kind, ToneKind::Off) << id;
    }
  }
  // From 200 upward every id is Dynamic and keeps itself as its index; ASSERT stops at the first
  // bad id instead of reporting thousands of failures.
  for (int id = 200; id <= 65535; ++id) {
    const ToneId t = tone_from_id(static_cast<std::uint16_t>(id));
    ASSERT_EQ(t.kind, ToneKind::Dynamic) << id;
    ASSERT_EQ(t.custom_index, id);
  }
  // tone_id_of_kind must invert the table: the id it gives for every built-in kind decodes back to
  // that kind.
  for (std::uint16_t kind = 0; kind < kBuiltinKindCount; ++kind) {
    EXPECT_EQ(kind_of(tone_id_of_kind(static_cast<ToneKind>(kind))), kind);
  }
}

TEST(ToneFromId, Boundaries) {
  // The id fed in, the kind it must decode to, and the text that both tone_display and the fmt
  // formatter must produce.
  struct Case {
    std::uint16_t id;
    ToneKind kind;
    const char* shown;
  };
  // Cases sit on each side of the run edges and of 200 and 256; Off shows no index, while Dynamic
  // shows its index in parentheses.
  const std::vector<Case> cases = {
      {0, ToneKind::Off, "Off"},           {34, ToneKind::CowSynth, "CowSynth"},
      {35, ToneKind::Off, "Off"},          {36, ToneKind::Off, "Off"},
      {37, ToneKind::HonkyTonkPiano, "HonkyTonkPiano"},
      {187, ToneKind::ModelledStrings, "ModelledStrings"},
      {188, ToneKind::Off, "Off"},         {199, ToneKind::Off, "Off"},
      {200, ToneKind::Dynamic, "Dynamic(200)"}, {255, ToneKind::Dynamic, "Dynamic(255)"},
      {256, ToneKind::Dynamic, "Dynamic(256)"}, {65535, ToneKind::Dynamic, "Dynamic(65535)"},
  };
  for (const Case& c : cases) {
    const ToneId t = tone_from_id(c.id);
    EXPECT_EQ(t.kind, c.kind) << c.id;
    // custom_index holds the raw id for every case, Off and built-in kinds included.
    EXPECT_EQ(t.custom_index, c.id);
    EXPECT_EQ(tone_display(t), c.shown);
    EXPECT_EQ(fmt::format("{}", t), c.shown);
    // Every id in these cases encodes back to itself, so gap ids such as 35 survive a round trip
    // even though they decode to Off.
    EXPECT_EQ(tone_wire_id(t), c.id);
  }
  // A tone built from its kind alone goes out under the kind's own id.
  EXPECT_EQ(tone_wire_id(ToneId{ToneKind::Off, 200}), tone_id_of_kind(ToneKind::Off));
  // A built-in kind's wire id comes from its kind, so index 0 is ignored and 37 goes out.
  EXPECT_EQ(tone_wire_id(ToneId{ToneKind::HonkyTonkPiano, 0}), 37);
  // The enum ends its built-in kinds at 150, with Dynamic and None right after them.
  EXPECT_EQ(static_cast<int>(ToneKind::ModelledStrings), 150);
  EXPECT_EQ(static_cast<int>(ToneKind::Dynamic), 151);
  EXPECT_EQ(static_cast<int>(ToneKind::None), 152);
}

TEST(ToneId, EqualityAndHashIgnoreTheIndexOutsideDynamic) {
  // Both ids decode to Off with different indexes, yet compare equal because the index counts only
  // for Dynamic.
  EXPECT_EQ(tone_from_id(35), tone_from_id(36));
  EXPECT_NE(tone_from_id(200), tone_from_id(201));
  EXPECT_EQ(tone_from_id(205), (ToneId{ToneKind::Dynamic, 205}));
  EXPECT_EQ((ToneId{ToneKind::AcousticGuitar, 3}), (ToneId{ToneKind::AcousticGuitar, 999}));
  EXPECT_NE(tone_from_id(1), tone_from_id(3));
  EXPECT_TRUE(ToneId::none().is_none());
  // None is its own kind and never equals Off.
  EXPECT_NE(ToneId::none(), tone_from_id(0));

  // Six values, four distinct: 35 and 36 merge as Off, 300 and 301 stay apart as Dynamic, and
  // Piano at index 77 merges with id 1.
  std::unordered_set<ToneId, ToneIdHash> set{tone_from_id(35), tone_from_id(36), tone_from_id(300),
                                             tone_from_id(301), ToneId{ToneKind::Piano, 77}, tone_from_id(1)};
  EXPECT_EQ(set.size(), 4u);
  // Equal values must hash alike, or the set above would keep both Off entries.
  EXPECT_EQ(ToneIdHash{}(ToneId{ToneKind::Off, 35}), ToneIdHash{}(ToneId{ToneKind::Off, 36}));
}

}  // namespace
}  // namespace quiravo::catalogue
