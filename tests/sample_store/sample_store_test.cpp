// The sample store's maps: where insert_decoded_sample files each kind of
// sample, how a dynamic layer borrows a neighbour's sample until its own
// arrives, what reloading the same files does, tone keys, removal, and the
// nearest loaded sample of a layer.
#include "sample_store/sample_store.h"

#include <gtest/gtest.h>

#include "catalogue/instrument_registry.h"

namespace quiravo::sample_store {
using namespace quiravo::file_access;
using namespace quiravo::catalogue;
namespace {

// Builds a decode that carries only a name, so each test can tell which insert ended up in which
// slot by reading that name back.
SharedSample sample_named(std::string name) {
  auto s = std::make_shared<LoadedSample>();
  s->name = std::move(name);
  return s;
}

// Makes a classified file for a note, an optional dynamic layer and a path, leaving every kind
// flag at its default; tests set release, stab, round robin and other flags on the copy
// afterwards.
ClassifiedSample plain(std::uint8_t note, std::optional<std::uint8_t> layer, std::string path) {
  ClassifiedSample c;
  c.note = note;
  c.layer = layer;
  c.path = std::move(path);
  return c;
}

// Most tests file their samples under this tone; the tone-key test uses others.
const ToneId kPiano{ToneKind::Piano, 0};

// The name of the sample each layer holds for a note ("-" for none).
std::array<std::string, 4> layer_names(const SampleStore& store, const ToneId& tone, std::uint8_t note) {
  // A tone missing from dyn_layers yields four dashes, the same as a tone whose layers hold
  // nothing for the note.
  std::array<std::string, 4> out{"-", "-", "-", "-"};
  const auto it = store.dyn_layers.find(tone);
  if (it == store.dyn_layers.end()) return out;
  // Each of the four layers is a separate map from note to sourced sample, so a note can be
  // present in some layers and absent in others.
  for (std::size_t i = 0; i < 4; ++i) {
    const auto n = it->second[i].find(note);
    if (n != it->second[i].end()) out[i] = n->second.sample->name;
  }
  return out;
}

using Names = std::array<std::string, 4>;

// Layer 1's sample is copied into layers 0 and 2 but not 3, and each copy is overwritten once that
// layer's own file arrives.
TEST(SampleStoreInsert, LayeredSampleLendsItselfUntilTheLayersOwnArrives) {
  SampleStore store;
  insert_decoded_sample(store, kPiano, plain(60, 1, "/i/060_dyn2.wav"), sample_named("d2"), false);
  EXPECT_EQ(layer_names(store, kPiano, 60), (Names{"d2", "d2", "d2", "-"}));
  insert_decoded_sample(store, kPiano, plain(60, 0, "/i/060_dyn1.wav"), sample_named("d1"), false);
  EXPECT_EQ(layer_names(store, kPiano, 60), (Names{"d1", "d2", "d2", "-"}));
  insert_decoded_sample(store, kPiano, plain(60, 3, "/i/060_dyn4.wav"), sample_named("d4"), false);
  EXPECT_EQ(layer_names(store, kPiano, 60), (Names{"d1", "d2", "d2", "d4"}));

  // Variant lists are keyed by note and the layer the file itself names, so a borrowed copy never
  // creates an entry; that is why {60, 2} stays absent.
  const auto& variants = store.variant_lists.at(kPiano);
  EXPECT_EQ(variants.at({60, 0}).size(), 1u);
  EXPECT_EQ(variants.at({60, 1}).samples()[0]->name, "d2");
  EXPECT_EQ(variants.at({60, 3}).size(), 1u);
  EXPECT_FALSE(variants.contains({60, 2}));
}

// With the flag set, layer 0 neither borrows from layer 1 nor lends to layers 1 to 3, so note 61
// keeps its sample in layer 0 alone.
TEST(SampleStoreInsert, LayerFlagKeepsLayerZeroToItself) {
  SampleStore store;
  insert_decoded_sample(store, kPiano, plain(60, 1, "/i/060_dyn2.wav"), sample_named("d2"), true);
  EXPECT_EQ(layer_names(store, kPiano, 60), (Names{"-", "d2", "d2", "-"}));
  insert_decoded_sample(store, kPiano, plain(61, 0, "/i/061_dyn1.wav"), sample_named("d1"), true);
  EXPECT_EQ(layer_names(store, kPiano, 61), (Names{"d1", "-", "-", "-"}));
}

// A borrowed copy counts as occupying its layer, so the unlayered file only takes layer 3, and it
// adds no variant-list entry at layer 1.
TEST(SampleStoreInsert, UnlayeredSampleFillsOnlyFreeLayers) {
  SampleStore store;
  insert_decoded_sample(store, kPiano, plain(62, 2, "/i/062_dyn3.wav"), sample_named("d3"), false);
  insert_decoded_sample(store, kPiano, plain(62, std::nullopt, "/i/062.wav"), sample_named("u"), false);
  EXPECT_EQ(layer_names(store, kPiano, 62), (Names{"d3", "d3", "d3", "u"}));
  EXPECT_FALSE(store.variant_lists.at(kPiano).contains({62, 1}));

  // With the flag set, layer 0 never received d3, so it is still free and the unlayered file fills
  // it as well as layer 3.
  SampleStore flagged;
  insert_decoded_sample(flagged, kPiano, plain(62, 2, "/i/062_dyn3.wav"), sample_named("d3"), true);
  insert_decoded_sample(flagged, kPiano, plain(62, std::nullopt, "/i/062.wav"), sample_named("u"), true);
  EXPECT_EQ(layer_names(flagged, kPiano, 62), (Names{"u", "d3", "d3", "u"}));
}

// Every entry here carries at least one kind flag, and none of them reaches dyn_layers, not even
// the round robin that names layer 2.
TEST(SampleStoreInsert, KindsGoToTheirOwnMaps) {
  SampleStore store;
  auto rel1 = plain(60, 1, "/i/060_dyn2_rel.wav");
  rel1.release = true;
  auto rel = plain(60, std::nullopt, "/i/060_rel.wav");
  rel.release = true;
  auto numbered = plain(60, std::nullopt, "/i/060_rel2.wav");
  numbered.release_round_robin = true;
  auto stab = plain(60, std::nullopt, "/i/060_stab.wav");
  stab.stab = true;
  auto rr = plain(60, 2, "/i/060_dyn3_rr1.wav");
  rr.round_robin = true;
  auto letter = plain(60, std::nullopt, "/i/060_dyn3_a_b.wav");
  letter.letter_variant = true;
  auto pedal1 = plain(0, std::nullopt, "/i/pedalDown1.wav");
  pedal1.pedal_down = true;
  auto pedal2 = plain(0, std::nullopt, "/i/pedalDown2.wav");
  pedal2.pedal_down = true;

  for (const auto& [entry, name] : std::vector<std::pair<ClassifiedSample, std::string>>{
           {rel1, "rel1"}, {rel, "rel"}, {numbered, "num"}, {stab, "stab"}, {rr, "rr"}, {letter, "letter"},
           {pedal1, "p1"}, {pedal2, "p2"}})
    insert_decoded_sample(store, kPiano, entry, sample_named(name), false);

  EXPECT_FALSE(store.dyn_layers.contains(kPiano));
  const auto& releases = store.release_layers.at(kPiano);
  ASSERT_EQ(releases.size(), 2u);
  // Releases are keyed by note plus the optional layer, so a layered and an unlayered release of
  // the same note sit side by side.
  EXPECT_EQ(releases.at({60, std::optional<std::uint8_t>(1)})->name, "rel1");
  EXPECT_EQ(releases.at({60, std::nullopt})->name, "rel");
  EXPECT_EQ(store.release_samples.at(kPiano).at(60)->name, "num");
  EXPECT_EQ(store.stab_samples.at(kPiano).at(60)->name, "stab");
  EXPECT_EQ(store.variant_lists.at(kPiano).at({60, 2}).samples()[0]->name, "rr");
  EXPECT_EQ(store.variant_lists.at(kPiano).at({60, 1}).samples()[0]->name, "letter");  // no layer: layer 1
  ASSERT_EQ(store.pedal_down_samples.at(kPiano).size(), 2u);
  // Pedal-down samples ignore the note and are appended in insertion order, so the second file
  // sits at index 1.
  EXPECT_EQ(store.pedal_down_samples.at(kPiano).samples()[1]->name, "p2");
}

// A file is matched by its path, so inserting the same five files again replaces each entry and
// leaves list lengths unchanged.
TEST(SampleStoreInsert, ReinsertingTheSameFilesReplacesEntriesInPlace) {
  SampleStore store;
  auto rr1 = plain(60, 0, "/i/060_dyn1_rr1.wav");
  rr1.round_robin = true;
  auto rr2 = plain(60, 0, "/i/060_dyn1_rr2.wav");
  rr2.round_robin = true;
  auto pedal = plain(0, std::nullopt, "/i/pedalDown.wav");
  pedal.pedal_down = true;
  const std::vector<ClassifiedSample> files{plain(60, 0, "/i/060_dyn1.wav"), rr1, rr2, pedal,
                                            plain(61, std::nullopt, "/i/061.wav")};

  for (const auto& f : files) insert_decoded_sample(store, kPiano, f, sample_named("first"), false);
  for (const auto& f : files) insert_decoded_sample(store, kPiano, f, sample_named("second"), false);

  const auto& list = store.variant_lists.at(kPiano).at({60, 0});
  // The count of three is the plain dyn1 file plus rr1 and rr2, all filed under note 60, layer 0.
  ASSERT_EQ(list.size(), 3u);
  for (const auto& s : list.samples()) EXPECT_EQ(s->name, "second");
  ASSERT_EQ(store.pedal_down_samples.at(kPiano).size(), 1u);
  EXPECT_EQ(store.pedal_down_samples.at(kPiano).samples()[0]->name, "second");
  // Borrowed copies and unlayered fills follow their file too, so no stale decode stays behind.
  EXPECT_EQ(layer_names(store, kPiano, 60), (Names{"second", "second", "second", "-"}));
  // The unlayered file at 61 had all four layers free, so all four hold it and all four were
  // refreshed.
  EXPECT_EQ(layer_names(store, kPiano, 61), (Names{"second", "second", "second", "second"}));

  // Another file of the same note and layer still appends.
  auto rr3 = plain(60, 0, "/i/060_dyn1_rr3.wav");
  rr3.round_robin = true;
  insert_decoded_sample(store, kPiano, rr3, sample_named("third"), false);
  // A new path under the same key appends, giving four entries.
  EXPECT_EQ(store.variant_lists.at(kPiano).at({60, 0}).size(), 4u);
}

// Layer 0 already holds its own d1, so reloading layer 1's file updates only layers 1 and 2, where
// it is the owner or the lender.
TEST(SampleStoreInsert, ALayersOwnSampleIsNotTakenOverByAReloadedNeighbour) {
  SampleStore store;
  insert_decoded_sample(store, kPiano, plain(60, 1, "/i/060_dyn2.wav"), sample_named("d2"), false);
  insert_decoded_sample(store, kPiano, plain(60, 0, "/i/060_dyn1.wav"), sample_named("d1"), false);
  insert_decoded_sample(store, kPiano, plain(60, 1, "/i/060_dyn2.wav"), sample_named("d2 again"), false);
  EXPECT_EQ(layer_names(store, kPiano, 60), (Names{"d1", "d2 again", "d2 again", "-"}));
}

TEST(SampleStoreInsert, ReadsTheLayerFlagFromTheRegistry) {
  RecordMap records;
  InstrumentRecord record;
  record.dyn1_staccato = true;
  records.emplace(kPiano, record);
  replace_registry(records);
  SampleStore store;
  insert_decoded_sample(store, kPiano, plain(60, 1, "/i/060_dyn2.wav"), sample_named("d2"));
  EXPECT_EQ(layer_names(store, kPiano, 60), (Names{"-", "d2", "d2", "-"}));
  replace_registry({});
}

// Dynamic tones 201 and 202 stay separate keys, while Piano 1, 2 and 7 all compare equal. That
// gives three keys, and the Piano 7 lookup finds both notes 60 and 61.
TEST(SampleStoreTones, CustomIndexCountsOnlyForDynamicKinds) {
  SampleStore store;
  const ToneId custom_a{ToneKind::Dynamic, 201};
  const ToneId custom_b{ToneKind::Dynamic, 202};
  insert_decoded_sample(store, custom_a, plain(60, 0, "/a/060_dyn1.wav"), sample_named("a"), false);
  insert_decoded_sample(store, custom_b, plain(60, 0, "/b/060_dyn1.wav"), sample_named("b"), false);
  insert_decoded_sample(store, ToneId{ToneKind::Piano, 1}, plain(60, 0, "/p/060_dyn1.wav"), sample_named("p"), false);
  insert_decoded_sample(store, ToneId{ToneKind::Piano, 2}, plain(61, 0, "/p/061_dyn1.wav"), sample_named("p"), false);
  EXPECT_EQ(store.dyn_layers.size(), 3u);
  EXPECT_EQ(layer_names(store, custom_b, 60)[0], "b");
  EXPECT_EQ(store.dyn_layers.at(ToneId{ToneKind::Piano, 7})[0].size(), 2u);

  store.remove_tone(custom_a);
  EXPECT_FALSE(store.dyn_layers.contains(custom_a));
  EXPECT_FALSE(store.variant_lists.contains(custom_a));
  EXPECT_TRUE(store.dyn_layers.contains(custom_b));
}

// After remove_tone, a use count of one shows the store kept no other reference, while the
// caller's copy still points to the decode.
TEST(SampleStoreTones, RemovingATonesSamplesLeavesHeldReferencesValid) {
  SampleStore store;
  insert_decoded_sample(store, kPiano, plain(60, 0, "/i/060_dyn1.wav"), sample_named("held"), false);
  const SharedSample held = nearest_layer_sample(store.dyn_layers.at(kPiano), 0, 60, false);
  store.remove_tone(kPiano);
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(held->name, "held");
  EXPECT_EQ(held.use_count(), 1);
}

// Each (layer, note) pair receives a sample named "layer:note" with an empty source path, so
// results read back as their own coordinates.
DynLayers layers_with(std::initializer_list<std::tuple<std::uint8_t, std::uint8_t>> notes) {
  DynLayers layers;
  for (const auto& [layer, note] : notes)
    layers[layer][note] = SourcedSample{"", sample_named(std::to_string(layer) + ":" + std::to_string(note))};
  return layers;
}

// A null result becomes "none" so that expectations stay plain strings.
std::string nearest_name(const DynLayers& layers, std::uint8_t layer, std::uint8_t note, bool exclude) {
  const auto s = nearest_layer_sample(layers, layer, note, exclude);
  return s ? s->name : "none";
}

// A layer's own sample wins when it is within four semitones, or when nothing else is strictly
// nearer. Otherwise the nearest sample wins, and ties between other layers follow a fixed search
// order per layer.
TEST(NearestLayerSample, OwnLayerWithinFourSemitonesElseTheStrictlyNearest) {
  EXPECT_EQ(nearest_name(layers_with({{1, 66}, {2, 61}}), 1, 60, false), "2:61");
  EXPECT_EQ(nearest_name(layers_with({{1, 64}, {2, 61}}), 1, 60, false), "1:64");
  EXPECT_EQ(nearest_name(layers_with({{1, 66}, {2, 54}, {0, 54}}), 1, 60, false), "1:66");  // ties keep the own layer
  // The own sample at 70 is ten away, and layers 0 and 2 both hold 62, two away; layer 1 searches
  // layer 2 before layer 0.
  EXPECT_EQ(nearest_name(layers_with({{1, 70}, {0, 62}, {2, 62}}), 1, 60, false), "2:62");  // 1: 2, 0, 3
  EXPECT_EQ(nearest_name(layers_with({{3, 62}, {1, 62}}), 0, 60, false), "1:62");            // 0: 1, 2, 3
  EXPECT_EQ(nearest_name(layers_with({{0, 61}, {3, 61}}), 2, 60, false), "3:61");            // 2: 1, 3, 0
  EXPECT_EQ(nearest_name(layers_with({{0, 40}}), 3, 60, false), "0:40");
  EXPECT_EQ(nearest_name(layers_with({}), 0, 60, false), "none");
  // No distance limit applies once nothing nearer exists: note 0 still gets 127.
  EXPECT_EQ(nearest_name(layers_with({{2, 127}}), 2, 0, false), "2:127");
}

// With exclusion on, layer 0 gets nothing even with exact neighbours, and its sample at 60 loses
// to layer 2's sample at 70, ten semitones away.
TEST(NearestLayerSample, ExcludedFirstLayerIsNeverAFallbackAndHasNone) {
  EXPECT_EQ(nearest_name(layers_with({{1, 60}, {2, 60}}), 0, 60, true), "none");
  EXPECT_EQ(nearest_name(layers_with({{0, 60}, {2, 70}}), 1, 60, true), "2:70");
  EXPECT_EQ(nearest_name(layers_with({{0, 60}}), 3, 60, true), "none");
  EXPECT_EQ(nearest_name(layers_with({{0, 60}}), 3, 60, false), "0:60");
}

}  // namespace
}  // namespace quiravo::sample_store
