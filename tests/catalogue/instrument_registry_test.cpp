// The instrument registry: nothing before the first build, keys that follow
// tone-id equality, copies handed out, merge counts, add-only merges that keep
// held records, and in-place updates.
#include "catalogue/instrument_registry.h"

#include <gtest/gtest.h>

namespace quiravo::catalogue {
namespace {

InstrumentRecord record(const char* folder, float gain = 0.0f) {
  InstrumentRecord r;
  r.folder = folder;
  r.category = "pianos";
  r.gain = gain;
  return r;
}

TEST(InstrumentRegistry, EmptyBeforeTheFirstBuild) {
  InstrumentRegistry reg;
  EXPECT_FALSE(reg.is_built());
  EXPECT_EQ(reg.lookup(tone_from_id(1)), std::nullopt);
  EXPECT_FALSE(reg.loop_flag(tone_from_id(1)));
  EXPECT_FALSE(reg.layer_flag(tone_from_id(1)));
  EXPECT_EQ(reg.folder_path("/lib", tone_from_id(1)), std::nullopt);
  EXPECT_FALSE(reg.update(tone_from_id(1), [](InstrumentRecord& r) { r.gain = 1; }));
  reg.replace({});
  EXPECT_TRUE(reg.is_built());
  EXPECT_EQ(reg.lookup(tone_from_id(1)), std::nullopt);
}

TEST(InstrumentRegistry, LookupsFollowToneIdEquality) {
  InstrumentRegistry reg;
  InstrumentRecord guitar = record("chords/guitars/Steel");
  guitar.extend_loops = true;
  guitar.dyn1_staccato = true;
  RecordMap map;
  map[tone_from_id(3)] = guitar;
  map[tone_from_id(205)] = record("/second/Custom");
  reg.replace(std::move(map));

  EXPECT_EQ(reg.lookup(tone_from_id(206)), std::nullopt);
  ASSERT_TRUE(reg.lookup(ToneId{ToneKind::AcousticGuitar, 4242}).has_value());
  EXPECT_EQ(reg.lookup(ToneId{ToneKind::AcousticGuitar, 4242})->folder, "chords/guitars/Steel");
  EXPECT_TRUE(reg.loop_flag(tone_from_id(3)));
  EXPECT_TRUE(reg.layer_flag(tone_from_id(3)));
  EXPECT_FALSE(reg.loop_flag(tone_from_id(205)));
  EXPECT_EQ(reg.folder_path("/lib", tone_from_id(3)), std::filesystem::path("/lib/chords/guitars/Steel"));
  EXPECT_EQ(reg.folder_path("/lib", tone_from_id(205)), std::filesystem::path("/second/Custom"));

  // A copy: changing it leaves the registry alone.
  auto copy = reg.lookup(tone_from_id(3));
  copy->gain = 9;
  EXPECT_EQ(reg.lookup(tone_from_id(3))->gain, 0);
}

TEST(InstrumentRegistry, MergeCountsNewAndOverriding) {
  InstrumentRegistry reg;
  RecordMap first;
  first[tone_from_id(300)] = record("a");
  EXPECT_EQ(reg.merge(first).added, 1u);  // creates the map when none was built
  EXPECT_TRUE(reg.is_built());

  RecordMap second;
  second[tone_from_id(300)] = record("b");
  second[tone_from_id(301)] = record("c");
  second[tone_from_id(35)] = record("d");
  const MergeCounts counts = reg.merge(second);
  EXPECT_EQ(counts.added, 2u);
  EXPECT_EQ(counts.overriding, 1u);
  EXPECT_EQ(reg.lookup(tone_from_id(300))->folder, "b");

  // Two unlisted ids share the Off key.
  RecordMap third;
  third[tone_from_id(36)] = record("e");
  EXPECT_EQ(reg.merge(third).overriding, 1u);
  EXPECT_EQ(reg.lookup(tone_from_id(35))->folder, "e");

  std::size_t seen = 0;
  reg.for_each([&](const ToneId&, const InstrumentRecord&) { ++seen; });
  EXPECT_EQ(seen, 3u);
}

TEST(InstrumentRegistry, AddingMissingRecordsKeepsEveryHeldOne) {
  InstrumentRegistry reg;
  RecordMap held;
  held[tone_from_id(300)] = record("held");
  held[tone_from_id(3)] = record("builtin");
  EXPECT_EQ(reg.add_missing(held), 2u);  // creates the map when none was built

  RecordMap fresh;
  fresh[tone_from_id(300)] = record("other");   // same custom index: held
  fresh[tone_from_id(301)] = record("new");     // another custom index: added
  fresh[tone_from_id(3)] = record("other");     // same built-in kind: held
  fresh[ToneId::none()] = record("nothing");    // "no instrument" is never a record
  EXPECT_EQ(reg.add_missing(fresh), 1u);
  EXPECT_EQ(reg.lookup(tone_from_id(300))->folder, "held");
  EXPECT_EQ(reg.lookup(tone_from_id(3))->folder, "builtin");
  EXPECT_EQ(reg.lookup(tone_from_id(301))->folder, "new");
  EXPECT_EQ(reg.lookup(ToneId::none()), std::nullopt);
}

TEST(InstrumentRegistry, InPlaceUpdates) {
  InstrumentRegistry reg;
  RecordMap map;
  map[tone_from_id(1)] = record("chords/pianos/Grand");
  map[tone_from_id(300)] = record("chords/pianos/Grand");
  map[tone_from_id(301)] = record("chords/pianos/Upright");
  reg.replace(std::move(map));

  EXPECT_EQ(reg.set_gain_for_folder("chords/pianos/Grand", -6.5f), 2u);
  EXPECT_EQ(reg.lookup(tone_from_id(1))->gain, -6.5f);
  EXPECT_EQ(reg.lookup(tone_from_id(301))->gain, 0.0f);

  EXPECT_TRUE(reg.update(tone_from_id(301), [](InstrumentRecord& r) {
    r.reverb = InstrumentReverb{2.0f, 0.3f, 0.5f};
    r.release_tail_on = true;
  }));
  EXPECT_EQ(reg.lookup(tone_from_id(301))->reverb, (InstrumentReverb{2.0f, 0.3f, 0.5f}));
  EXPECT_FALSE(reg.update(tone_from_id(999), [](InstrumentRecord& r) { r.gain = 1; }));
}

}  // namespace
}  // namespace quiravo::catalogue
