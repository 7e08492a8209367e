// The instrument registry: nothing before the first build, keys that follow
// tone-id equality, copies handed out, merge counts, add-only merges that keep
// held records, in-place updates, and the values held for the player, which a
// merge and a measurement leave as they are.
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

// A merge puts the record read from disk in place, but for the values the
// player set: the level of each gain slot trimmed (the live factor is relative
// to it) and the reverb. Tones nobody trimmed take every new value.
TEST(InstrumentRegistry, AMergeKeepsTheValuesHeldForThePlayer) {
  InstrumentRegistry reg;
  const ToneId trimmed = tone_from_id(300);
  const ToneId reverberated = tone_from_id(301);
  const ToneId untouched = tone_from_id(302);
  RecordMap built;
  for (const ToneId& tone : {trimmed, reverberated, untouched}) built[tone] = record("/second/Old", -3.0f);
  reg.replace(built);

  EXPECT_EQ(reg.hold_for_player(trimmed, PlayerValue::Gain)->gain, -3.0f);
  ASSERT_TRUE(reg.hold_for_player(trimmed, PlayerValue::Gain4));
  ASSERT_TRUE(reg.hold_for_player(trimmed, PlayerValue::MuteGain));
  const auto set = reg.hold_for_player(reverberated, PlayerValue::Reverb, [](InstrumentRecord& r) {
    r.release_tail_on = true;
    r.release_tail_size = ReleaseTailSize::Long;
  });
  ASSERT_TRUE(set);
  EXPECT_TRUE(set->release_tail_on) << "read after the change";
  EXPECT_FALSE(reg.hold_for_player(tone_from_id(303), PlayerValue::Gain)) << "no record, nothing held";

  InstrumentRecord disk = record("/second/New", 6.0f);
  disk.gain1 = 1.0f;
  disk.gain4 = 4.0f;
  disk.release_gain = 5.0f;
  disk.mute_gain = 7.0f;
  disk.reverb = InstrumentReverb{1.0f, 0.5f, 0.5f};
  disk.release_tail_on = false;
  RecordMap again;
  for (const ToneId& tone : {trimmed, reverberated, untouched, tone_from_id(303)}) again[tone] = disk;
  EXPECT_EQ(reg.merge(again).overriding, 3u);

  const InstrumentRecord t = *reg.lookup(trimmed);
  EXPECT_EQ(t.folder, "/second/New");
  EXPECT_EQ(t.gain, -3.0f);
  EXPECT_EQ(t.gain4, std::nullopt);
  EXPECT_EQ(t.mute_gain, 0.0f);
  EXPECT_EQ(t.gain1, 1.0f) << "not trimmed";
  EXPECT_EQ(t.release_gain, 5.0f) << "not trimmed";
  EXPECT_EQ(t.reverb, disk.reverb);
  const InstrumentRecord r = *reg.lookup(reverberated);
  EXPECT_EQ(r.gain, 6.0f);
  EXPECT_EQ(r.reverb, std::nullopt);
  EXPECT_TRUE(r.release_tail_on);
  EXPECT_EQ(r.release_tail_size, ReleaseTailSize::Long);
  EXPECT_EQ(*reg.lookup(untouched), disk);
  EXPECT_EQ(*reg.lookup(tone_from_id(303)), disk) << "held nothing while it had no record";

  // A measurement leaves the held gain; a replace lets every held value go.
  EXPECT_EQ(reg.set_gain_for_folder("/second/New", 22.0f), 3u);
  EXPECT_EQ(reg.lookup(trimmed)->gain, -3.0f);
  EXPECT_EQ(reg.lookup(reverberated)->gain, 22.0f);
  reg.replace(again);
  EXPECT_EQ(reg.merge(again).overriding, 4u);
  EXPECT_EQ(*reg.lookup(trimmed), disk);
  EXPECT_EQ(*reg.lookup(reverberated), disk);
}

}  // namespace
}  // namespace quiravo::catalogue
