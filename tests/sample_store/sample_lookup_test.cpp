// The sample lookups over hand-built stores: the layered lookup with its
// gap-fill requests, the exclude-first-layer switch, layer sharing and layer
// gain, stab, release and variant samples, the fret sample pool, the
// articulation round robins with their counters, solfège syllables and the
// palm-mute folder test.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/library_fixture.h"
#include "sample_store/fret_sample_pool.h"
#include "catalogue/instrument_registry.h"
#include "sample_store/sample_library.h"

namespace quiravo::sample_store {
using namespace quiravo::file_access;
using namespace quiravo::catalogue;
namespace {

// The piano tone carries no fret layers. The guitar tone is given fret layers, articulation sets
// and palm-mute folders by the tests that need them.
const ToneId kPiano{ToneKind::Piano, 0};
const ToneId kGuitar{ToneKind::AcousticGuitar, 0};

// The sample holds nothing but a name, so tests tell samples apart by name. Pointer identity still
// matters wherever two objects share a name.
SharedSample named(std::string name) {
  auto s = std::make_shared<LoadedSample>();
  s->name = std::move(name);
  return s;
}

// A null sample prints as "-", so an expected miss compares as a string.
std::string name_of(const SharedSample& s) { return s ? s->name : "-"; }

std::vector<std::string> names_of(const std::vector<SharedSample>& list) {
  std::vector<std::string> out;
  for (const auto& s : list) out.push_back(name_of(s));
  return out;
}

using Names = std::vector<std::string>;

// This builds an interior plan entry whose offset is target minus source; gap(1, 63, 60) gets
// offset 3. The tests only rely on layer and target.
PlannedGap gap(std::uint64_t layer, std::uint8_t target, std::uint8_t source) {
  return PlannedGap{layer, target, source, static_cast<std::int8_t>(target - source), GapKind::Interior, false};
}

// Each test gets a fresh library rooted at "/library". Tests swap the global instrument registry,
// so TearDown empties it again before the next test.
class Lookup : public ::testing::Test {
 protected:
  BuiltSampleLibrary built = build_sample_library("/library", nullptr);
  SampleLibrary& library = *built.library;

  void TearDown() override { replace_registry({}); }

  // A store write that also marks the tone loaded, so lookups send no load request.
  SampleStoreLock::WriteView store_of(const ToneId& tone) {
    // This temporary write view ends with this statement, before the second write() below is
    // taken.
    library.store().write()->preload_status[tone] = PreloadStatus::complete();
    return library.store().write();
  }

  // This drains the gap-fill channel without waiting. It returns only the jobs sent since the last
  // drain, so each check sees the requests of the calls just made.
  std::vector<GapFillJob> gap_jobs() {
    std::vector<GapFillJob> out;
    while (auto job = built.gap_fill_rx.try_recv()) out.push_back(*job);
    return out;
  }
  // Drains the loader channel the same way; a lookup of a tone not marked complete shows up here
  // as one command.
  std::vector<LoaderCommand> loader_commands() {
    std::vector<LoaderCommand> out;
    while (auto cmd = built.loader_rx.try_recv()) out.push_back(*cmd);
    return out;
  }
};

// ---- layered path and gap fill ----

struct GapCase {
  const char* what;
  // Real samples are put into layer 1 under these notes; their names are "real" plus the note.
  std::vector<std::uint8_t> real;     // layer-1 notes
  // These are plan targets on layer 1, none of them rendered yet.
  std::vector<std::uint8_t> planned;  // layer-1 targets
  std::uint8_t press;
  // This is the target of the single expected job, or nullopt when the press must send none.
  std::optional<std::uint8_t> requested;
};

// A target is requested only when it is strictly nearer the press than every real note on the same
// layer. For press 61, candidate 62 and real 60 are both 1 away, so nothing is sent. With reals 60
// and 67, press 65 sends 64, because 64 is 1 away and 67 is 2. When two candidates tie, the lower
// one is sent.
TEST_F(Lookup, GapFillRequestsOnlyAPlannedNoteNearerThanEveryRealOne) {
  const std::vector<GapCase> cases = {
      {"between 60 and 66, 63 is nearer", {60, 66}, {62, 63, 64}, 63, 63},
      {"61: candidate 62 and real 60 both at 1", {60, 66}, {62, 63, 64}, 61, std::nullopt},
      {"65: candidate 64 and real 66 both at 1", {60, 66}, {64}, 65, std::nullopt},
      {"65: candidate 64 at 1, reals 60 and 67 at 2", {60, 67}, {64}, 65, 64},
      {"candidates tie at 1: the lower", {60, 70}, {64, 66}, 65, 64},
      {"empty plan map on the layer", {60}, {}, 90, std::nullopt},
      {"a layer holding no note yet", {}, {62}, 70, 62},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case reuses one tone. remove_tone clears the previous case's layers, plans and
    // requested set, and preload status is set again after it so the press sends no load request.
    const ToneId tone{ToneKind::Dynamic, 300};
    {
      auto store = store_of(tone);
      store->remove_tone(tone);
      store->preload_status[tone] = PreloadStatus::complete();
      auto& layers = store->dyn_layers[tone];
      for (auto n : c.real) layers[1][n] = SourcedSample{"", named("real" + std::to_string(n))};
      auto& plan = store->gap_plans[tone];
      // The source note is the first real note, or 60 on an empty layer. Selection depends only on
      // the layer and the target.
      for (auto t : c.planned) plan.layers[1][t] = gap(1, t, c.real.empty() ? 60 : c.real.front());
      plan.layers[0][c.press] = gap(0, c.press, 60);  // another layer's plan never counts
    }
    // Velocity 80 selects layer 1. The layer-0 plan at the press note must therefore be ignored.
    library.sample_for_note_vel(tone, c.press, 80);
    const auto jobs = gap_jobs();
    if (!c.requested) {
      EXPECT_TRUE(jobs.empty());
      continue;
    }
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].layer, 1u);
    EXPECT_EQ(jobs[0].tone, tone);
    EXPECT_EQ(jobs[0].target_note, *c.requested);
    // The (layer, target) pair stays in the requested set, which is what stops later presses from
    // sending the same job again.
    EXPECT_TRUE(library.store().read()->gap_plans.at(tone).requested.contains({1, *c.requested}));
  }
}

TEST_F(Lookup, APressPlaysTheNearestRealSampleAndRequestsOnce) {
  {
    auto store = store_of(kPiano);
    store->dyn_layers[kPiano][1][60] = SourcedSample{"/p/60.wav", named("60")};
    store->dyn_layers[kPiano][1][66] = SourcedSample{"/p/66.wav", named("66")};
    for (std::uint8_t t : {62, 63, 64}) store->gap_plans[kPiano].layers[1][t] = gap(1, t, 60);
  }
  // 63 is 3 away from both 60 and 66, so either sample is accepted. The planned 63 sits at
  // distance 0, so exactly one job follows.
  const auto first = library.sample_for_note_full(kPiano, 63, 80, false, false);
  EXPECT_TRUE(name_of(first) == "60" || name_of(first) == "66") << name_of(first);
  EXPECT_EQ(gap_jobs().size(), 1u);
  // These calls use other flags and velocity 90, but they still hit layer 1's (1, 63), which is
  // already requested, so nothing new is sent.
  library.sample_for_note_full(kPiano, 63, 80, true, true);
  library.sample_for_note_vel(kPiano, 63, 90);
  EXPECT_TRUE(gap_jobs().empty());

  // Once the render is in the layer it plays, and the next planned note is asked for in its turn.
  library.store().write()->dyn_layers[kPiano][1][63] = SourcedSample{"", named("63 rendered")};
  // A real sample now sits exactly at 63. No candidate can be nearer, so no job is sent.
  EXPECT_EQ(name_of(library.sample_for_note_vel(kPiano, 63, 80)), "63 rendered");
  EXPECT_TRUE(gap_jobs().empty());
  library.sample_for_note_default(kPiano, 64);  // 64 is at 0, the render 63 at 1
  const auto jobs = gap_jobs();
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].target_note, 64);

  // A gone worker: the press answers as usual.
  { auto gone = std::move(built.gap_fill_rx); }
  EXPECT_EQ(name_of(library.sample_for_note_vel(kPiano, 62, 80)), "63 rendered");
  EXPECT_TRUE(library.store().read()->gap_plans.at(kPiano).requested.contains({1, 62}));
}

TEST_F(Lookup, GapRequestsFollowTheVelocitysLayer) {
  {
    auto store = store_of(kPiano);
    auto& layers = store->dyn_layers[kPiano];
    layers[2][60] = SourcedSample{"", named("soft 60")};
    layers[1][60] = SourcedSample{"", named("mid 60")};
    store->gap_plans[kPiano].layers[2][63] = gap(2, 63, 60);
  }
  // At velocity 80 the press uses layer 1, which has no plan. At velocity 60 it uses layer 2,
  // where plan 63 is 0 away and real 60 is 3 away.
  library.sample_for_note_vel(kPiano, 63, 80);  // layer 1 has no plan
  EXPECT_TRUE(gap_jobs().empty());
  EXPECT_EQ(name_of(library.sample_for_note_vel(kPiano, 63, 60)), "soft 60");
  const auto jobs = gap_jobs();
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].layer, 2u);
}

// Six threads press notes 41 to 59. Each target is 0 away against real 40 at 1 or more, so each is
// a candidate. The multiset holds each target exactly once, which shows the check and the marking
// of a request happen as one step across threads.
TEST_F(Lookup, ConcurrentPressesRequestAPlannedNoteOnce) {
  {
    auto store = store_of(kPiano);
    store->dyn_layers[kPiano][1][40] = SourcedSample{"", named("40")};
    for (std::uint8_t t = 41; t < 60; ++t) store->gap_plans[kPiano].layers[1][t] = gap(1, t, 40);
  }
  std::vector<std::thread> threads;
  for (int i = 0; i < 6; ++i)
    threads.emplace_back([&] {
      for (std::uint8_t n = 41; n < 60; ++n) library.sample_for_note_vel(kPiano, n, 80);
    });
  for (auto& t : threads) t.join();
  std::multiset<std::uint8_t> targets;
  for (const auto& job : gap_jobs()) targets.insert(job.target_note);
  std::multiset<std::uint8_t> once;
  for (std::uint8_t t = 41; t < 60; ++t) once.insert(t);
  EXPECT_EQ(targets, once);
}

TEST_F(Lookup, NoLayersNoSampleAndNoRequest) {
  // A plan alone, with no sample layers, yields a null sample from all three lookups and never
  // starts a render.
  store_of(kPiano)->gap_plans[kPiano].layers[1][60] = gap(1, 60, 57);
  EXPECT_EQ(library.sample_for_note_vel(kPiano, 60, 80), nullptr);
  EXPECT_EQ(library.fret_layers_for_note(kPiano, 60, 80), nullptr);
  EXPECT_EQ(library.layer_set_lookup(kPiano, 60), nullptr);
  EXPECT_TRUE(gap_jobs().empty());
}

TEST_F(Lookup, ExcludeFirstLayerSwitchComesFromTheRegistry) {
  {
    auto store = store_of(kPiano);
    store->dyn_layers[kPiano][0][60] = SourcedSample{"", named("staccato 60")};
    store->dyn_layers[kPiano][1][40] = SourcedSample{"", named("sustain 40")};
  }
  // Unregistered: the switch is off and layer 0 is a fallback of layer 1.
  EXPECT_EQ(name_of(library.sample_for_note_vel(kPiano, 60, 80)), "staccato 60");
  RecordMap records;
  InstrumentRecord record;
  record.dyn1_staccato = true;
  records.emplace(kPiano, record);
  replace_registry(records);
  // With dyn1_staccato set, layer 0 is left out of the search, so layer 1's 40 is played even
  // though it is 20 notes away.
  EXPECT_EQ(name_of(library.sample_for_note_vel(kPiano, 60, 80)), "sustain 40");
  EXPECT_EQ(name_of(library.fret_layers_for_note(kPiano, 60, 80)), "sustain 40");
  EXPECT_EQ(name_of(library.fret_sample_for_note(kPiano, 60, 80, false, false)), "sustain 40");
  // The layer-set lookup always runs with the switch off.
  EXPECT_EQ(name_of(library.layer_set_lookup(kPiano, 60)), "staccato 60");
}

// When a tone has a fret layer, every play lookup answers from it instead of from the dyn layers,
// whatever flags are passed.
TEST_F(Lookup, FrettedTonePlaysItsFretPositionNeverItsVariantLists) {
  {
    auto store = store_of(kGuitar);
    FretLayer fret;
    fret.layers[1][60] = named("fret 60");
    store->fret_layers[kGuitar].push_back(fret);
    store->dyn_layers[kGuitar][1][60] = SourcedSample{"", named("dyn 60")};
    store->variant_lists[kGuitar][{60, 1}].put("/g/60.wav", named("dyn 60"));
  }
  EXPECT_EQ(name_of(library.sample_for_note_vel(kGuitar, 60, 80)), "fret 60");
  EXPECT_EQ(name_of(library.fret_sample_for_note(kGuitar, 60, 80, true, true)), "fret 60");
  EXPECT_EQ(name_of(library.fret_layers_for_note(kGuitar, 60, 80)), "fret 60");
  // Variants of a fretted tone come from its fret position, never from variant lists.
  EXPECT_FALSE(library.variant_count_for_note(kGuitar, 60, 1, false).has_value());
}

// ---- which lookups ask for loading ----

TEST_F(Lookup, LookupsAskForLoadingOrNotByOperation) {
  // Each entry runs one lookup and states whether a loader command for that tone must follow.
  struct Op {
    const char* name;
    std::function<void(const ToneId&)> call;
    bool loads;
  };
  const std::vector<Op> ops = {
      {"fret_layers_for_note", [&](const ToneId& t) { library.fret_layers_for_note(t, 60, 80); }, true},
      {"fret_sample_for_note", [&](const ToneId& t) { library.fret_sample_for_note(t, 60, 80, false, false); }, true},
      {"nearest_sample", [&](const ToneId& t) { library.nearest_sample(t, 60); }, true},
      {"layer_set_lookup", [&](const ToneId& t) { library.layer_set_lookup(t, 60); }, true},
      {"release_sample_for_velocity", [&](const ToneId& t) { library.release_sample_for_velocity(t, 60, 80); }, true},
      {"release_sample_for_note", [&](const ToneId& t) { library.release_sample_for_note(t, 60); }, true},
      {"variant_count_for_note", [&](const ToneId& t) { library.variant_count_for_note(t, 60, 1, true); }, true},
      {"layer_gain_for_note", [&](const ToneId& t) { library.layer_gain_for_note(t, 60, 80); }, true},
      {"all_layers_share_sample", [&](const ToneId& t) { library.all_layers_share_sample(t, 60); }, true},
      {"round_robin_sample_set3", [&](const ToneId& t) { library.round_robin_sample_set3(t, 60); }, false},
      {"round_robin_sample_set4", [&](const ToneId& t) { library.round_robin_sample_set4(t, 60, 80); }, false},
      {"round_robin_sample_set5", [&](const ToneId& t) { library.round_robin_sample_set5(t, 60, 80); }, false},
  };
  // Each operation gets its own new tone, numbered from 400 and never marked loaded. Each call is
  // therefore the first lookup of an unloaded tone. Only round-robin sets 3 to 5 send nothing.
  std::uint16_t index = 400;
  for (const auto& op : ops) {
    SCOPED_TRACE(op.name);
    const ToneId tone{ToneKind::Dynamic, index++};
    op.call(tone);
    const auto sent = loader_commands();
    ASSERT_EQ(sent.size(), op.loads ? 1u : 0u);
    if (op.loads) {
      EXPECT_EQ(sent[0].tone, tone);
    }
  }
}

// ---- layer sharing and layer gain ----

TEST_F(Lookup, LayerGainIsThePlaceInTheSharedVelocityRange) {
  // The expected gains fit these velocity bands: layer 3 covers 0 to 49, layer 2 covers 50 to 70,
  // layer 1 covers 71 to 95, and layer 0 covers 96 to 127. The gain is the velocity's place inside
  // the merged band of the adjacent layers that hold the same sample.
  const auto a = named("a"), b = named("b"), c = named("c");
  struct Case {
    const char* what;
    std::array<SharedSample, 4> per_layer;  // note 60's sample of each layer
    std::uint8_t velocity;
    float gain;
  };
  // Layers 1 and 2 sharing span 50 to 95, so velocity 60 gives 10/45. Layer 1 alone gives (80 -
  // 71)/24, and layers 0 and 1 give (100 - 71)/56. With no sample anywhere the gain is 1.
  const std::vector<Case> cases = {
      {"layers 1 and 2 share, velocity 60", {a, b, b, c}, 60, 10.0f / 45.0f},
      {"one sample everywhere, velocity 127", {a, a, a, a}, 127, 1.0f},
      {"one sample everywhere, velocity 0", {a, a, a, a}, 0, 0.0f},
      {"one sample everywhere, velocity 64", {a, a, a, a}, 64, 64.0f / 127.0f},
      {"own layer only, velocity 80", {a, b, c, named("d")}, 80, 9.0f / 24.0f},
      {"layers 0 and 1 share, velocity 100", {a, a, b, c}, 100, 29.0f / 56.0f},
      {"no sample at all", {nullptr, nullptr, nullptr, nullptr}, 60, 1.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    {
      auto store = store_of(kPiano);
      auto& layers = store->dyn_layers[kPiano];
      for (std::size_t k = 0; k < 4; ++k) {
        layers[k].clear();
        if (c.per_layer[k]) layers[k][60] = SourcedSample{"", c.per_layer[k]};
      }
    }
    EXPECT_FLOAT_EQ(library.layer_gain_for_note(kPiano, 60, c.velocity), c.gain);
  }
  EXPECT_EQ(library.layer_gain_for_note(kGuitar, 60, 60), 1.0f);  // no layers at all
}

TEST_F(Lookup, AllLayersShareOnlyTheVerySameObject) {
  const auto one = named("one");
  {
    auto store = store_of(kPiano);
    // One object is put in every layer at 60. At 70 each layer gets its own object with the same
    // name.
    for (auto& map : store->dyn_layers[kPiano]) map[60] = SourcedSample{"", one};
    for (auto& map : store->dyn_layers[kPiano]) map[70] = SourcedSample{"", named("same name")};
  }
  EXPECT_TRUE(library.all_layers_share_sample(kPiano, 60));
  // 62 has no sample, but the nearest note on every layer is 60, which is the shared object.
  EXPECT_TRUE(library.all_layers_share_sample(kPiano, 62));  // nearest is 60 on every layer
  EXPECT_FALSE(library.all_layers_share_sample(kPiano, 70));  // equal content, four objects
  EXPECT_FALSE(library.all_layers_share_sample(kGuitar, 60));
  // operator[] creates the guitar entry with empty layer maps. Sharing is still false, because
  // there is nothing to share.
  store_of(kGuitar)->dyn_layers[kGuitar];  // an entry with empty maps
  EXPECT_FALSE(library.all_layers_share_sample(kGuitar, 60));
}

// ---- stab and release samples ----

TEST_F(Lookup, StabAndNumberedReleaseAtTheNearestNote) {
  {
    auto store = store_of(kPiano);
    store->stab_samples[kPiano] = {{40, named("stab 40")}, {52, named("stab 52")}};
    store->release_samples[kPiano] = {{60, named("rel 60")}};
  }
  // 47 is 7 from 40 and 5 from 52, so stab 52 wins. The notes at the ends clamp to the nearest
  // key, 40 or 52.
  EXPECT_EQ(name_of(library.nearest_sample(kPiano, 47)), "stab 52");
  EXPECT_EQ(name_of(library.nearest_sample(kPiano, 0)), "stab 40");
  EXPECT_EQ(name_of(library.nearest_sample(kPiano, 255)), "stab 52");
  // The only release sample, at 60, is returned however far away the note is.
  EXPECT_EQ(name_of(library.release_sample_for_note(kPiano, 20)), "rel 60");
  EXPECT_EQ(library.nearest_sample(kGuitar, 60), nullptr);
  EXPECT_EQ(library.release_sample_for_note(kGuitar, 60), nullptr);
}

// The release layer order depends on velocity. Loud tries layer 0, then the unlayered sample, then
// layer 1. Velocity 60 tries layer 1, then layer 0, and leaves layer 2 untried. Soft tries layer
// 3, then 1, then 0. The first layer with any entry wins with its nearest note, even a far one.
TEST_F(Lookup, ReleaseByVelocityTriesLayersInOrder) {
  using Layer = std::optional<std::uint8_t>;
  struct Case {
    const char* what;
    std::map<std::pair<std::uint8_t, Layer>, const char*> releases;
    std::uint8_t note, velocity;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"loud: layer 0 first", {{{60, 0}, "l0"}, {{60, std::nullopt}, "plain"}}, 60, 100, "l0"},
      {"loud: no layer before layer 1", {{{60, std::nullopt}, "plain"}, {{60, 1}, "l1"}}, 60, 100, "plain"},
      {"velocity 60: layer 1 first, not 2", {{{60, 1}, "l1"}, {{60, 2}, "l2"}}, 60, 60, "l1"},
      {"soft: layer 3 first, even far", {{{60, 0}, "l0"}, {{30, 3}, "l3 far"}}, 60, 30, "l3 far"},
      {"soft: 1 before 0", {{{60, 0}, "l0"}, {{60, 1}, "l1"}}, 60, 20, "l1"},
      {"layer 0 before the untried layer 2", {{{60, 2}, "l2"}, {{90, 0}, "l0 far"}}, 60, 60, "l0 far"},
      {"only untried layers: nearest of them", {{{60, 7}, "l7"}, {{70, 2}, "l2"}}, 68, 60, "l2"},
      {"nearest within the layer", {{{40, 1}, "l1 40"}, {{64, 1}, "l1 64"}}, 60, 80, "l1 64"},
      {"nothing", {}, 60, 60, "-"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    {
      auto store = store_of(kPiano);
      auto& releases = store->release_layers[kPiano];
      releases.clear();
      for (const auto& [key, name] : c.releases) releases[key] = named(name);
    }
    EXPECT_EQ(name_of(library.release_sample_for_velocity(kPiano, c.note, c.velocity)), c.expected);
  }
}

TEST_F(Lookup, Velocity60PlaysLayer2ButReleasesFromLayer1) {
  {
    auto store = store_of(kPiano);
    for (std::uint8_t k = 0; k < 4; ++k)
      store->dyn_layers[kPiano][k][60] = SourcedSample{"", named("dyn" + std::to_string(k))};
    for (std::uint8_t k = 0; k < 4; ++k) store->release_layers[kPiano][{60, k}] = named("rel" + std::to_string(k));
  }
  // Velocity 60 falls in layer 2's band for playing, but its release search starts at layer 1.
  EXPECT_EQ(name_of(library.sample_for_note_vel(kPiano, 60, 60)), "dyn2");
  EXPECT_EQ(name_of(library.release_sample_for_velocity(kPiano, 60, 60)), "rel1");
}

// ---- variants ----

TEST_F(Lookup, VariantPoolsByNoteAndLayer) {
  // Each call takes its own write view, so the next call can take one again.
  auto put = [&](std::uint8_t note, std::uint64_t layer, std::initializer_list<const char*> names) {
    auto store = store_of(kPiano);
    auto& list = store->variant_lists[kPiano][{note, layer}];
    for (const char* name : names) list.put(std::string("/p/") + name, named(name));
  };
  put(60, 1, {"60a", "60b"});
  put(59, 1, {"59a"});
  put(61, 1, {"61a"});
  put(60, 2, {"60m"});
  put(62, 2, {"62m"});
  put(0, 3, {"0s"});
  put(1, 3, {"1s"});
  put(255, 0, {"255l"});
  put(254, 0, {"254l"});
  put(10, 0, {"10l"});

  auto pool = [&](std::uint8_t note, std::uint64_t layer, bool both) {
    const auto got = library.variant_count_for_note(kPiano, note, layer, both);
    return got ? names_of(*got) : Names{"none"};
  };
  // The note's own list comes first, then the lists at note - 1 and note + 1 on the same layer.
  EXPECT_EQ(pool(60, 1, false), (Names{"60a", "60b", "59a", "61a"}));
  // Passing both adds the other middle layer's list at the same note. Layer 2 holds only 60m near
  // 60.
  EXPECT_EQ(pool(60, 1, true), (Names{"60a", "60b", "59a", "61a", "60m"}));
  EXPECT_EQ(pool(60, 2, true), (Names{"60m", "60a", "60b", "59a", "61a"}));
  // At the ends the neighbours are clamped, not wrapped: 0 pairs only with 1, and 255 only with
  // 254.
  EXPECT_EQ(pool(0, 3, false), (Names{"0s", "1s"}));
  EXPECT_EQ(pool(255, 0, false), (Names{"255l", "254l"}));
  // No key at the note: the nearest key's list alone, not the neighbours' union.
  EXPECT_EQ(pool(63, 2, false), (Names{"62m"}));
  // 40 has no key on layer 3, and 1 is nearer than 0, so only 1's list is taken.
  EXPECT_EQ(pool(40, 3, false), (Names{"1s"}));
  EXPECT_EQ(pool(12, 0, false), (Names{"10l"}));
  EXPECT_EQ(pool(60, 4, false), (Names{"none"}));
  // The default form takes the velocity's layer and leaves the other middle layer out.
  const auto by_velocity = library.variant_count_for_note_default(kPiano, 60, 60);
  ASSERT_TRUE(by_velocity.has_value());
  EXPECT_EQ(names_of(*by_velocity), (Names{"60m"}));
  EXPECT_FALSE(library.variant_count_for_note(kGuitar, 60, 1, false).has_value());
}

TEST_F(Lookup, VariantNearestKeyIsOneListNotAUnion) {
  {
    auto store = store_of(kPiano);
    store->variant_lists[kPiano][{59, 1}].put("/p/59.wav", named("59"));
    store->variant_lists[kPiano][{61, 1}].put("/p/61.wav", named("61"));
  }
  const auto got = library.variant_count_for_note(kPiano, 60, 1, false);
  ASSERT_TRUE(got.has_value());
  ASSERT_EQ(got->size(), 1u);
  // 59 and 61 tie at distance 1. The test accepts either and checks that only one list comes back.
  EXPECT_TRUE(name_of((*got)[0]) == "59" || name_of((*got)[0]) == "61");
}

// ---- fret sample pool ----

TEST(FretSamplePool, NotesLayersAndNamesInOrder) {
  FretLayer fret;
  for (std::uint8_t n : {0, 1, 2, 58, 59, 60, 61, 253, 254, 255}) {
    for (std::uint8_t l = 0; l < 4; ++l)
      fret.layers[l][n] = named(std::to_string(n) + "/" + std::to_string(l));
  }
  fret.round_robins[{60, 1}] = {named("60/1"), named("60/1 rr2")};  // the single sample again, by name
  fret.round_robins[{59, 2}] = {named("59/2 rr")};
  fret.round_robins[{62, 1}] = {named("62/1 rr")};  // 62 has no single sample

  // Order is by note: the note itself, then note - 1, then note + 1. Within each note come layer
  // 1's single sample, its round robins and then layer 2's, with layer 2 counting alongside layer
  // 1. A round robin named like the single sample, here "60/1", is listed once.
  EXPECT_EQ(names_of(fret_sample_pool(fret, 60, 1)),
            (Names{"60/1", "60/1 rr2", "60/2", "59/1", "59/2", "59/2 rr", "61/1", "61/2"}));
  EXPECT_EQ(names_of(fret_sample_pool(fret, 60, 2)), names_of(fret_sample_pool(fret, 60, 1)));
  // Layers 0 and 3 pool only their own layer across the three notes.
  EXPECT_EQ(names_of(fret_sample_pool(fret, 60, 0)), (Names{"60/0", "59/0", "61/0"}));
  EXPECT_EQ(names_of(fret_sample_pool(fret, 61, 3)), (Names{"61/3", "60/3"}));
  // 62 has no single sample, but its layer-1 round robin still joins as a neighbour.
  EXPECT_EQ(names_of(fret_sample_pool(fret, 61, 1)), (Names{"61/1", "61/2", "60/1", "60/1 rr2", "60/2", "62/1 rr"}));
  EXPECT_EQ(names_of(fret_sample_pool(fret, 0, 0)), (Names{"0/0", "1/0"}));
  EXPECT_EQ(names_of(fret_sample_pool(fret, 255, 3)), (Names{"255/3", "254/3"}));
  // Note 100 has nothing at 99, 100 or 101, so the pool is empty. Layer 4 holds no samples, so its
  // pool is empty too.
  EXPECT_TRUE(fret_sample_pool(fret, 100, 1).empty());
  EXPECT_TRUE(fret_sample_pool(fret, 60, 4).empty());
}

// ---- articulation round robins ----

TEST_F(Lookup, HarmonicsLookAnOctaveUpWithoutWrapping) {
  {
    auto store = library.store().write();
    store->harmonic_sets[kGuitar][60] = {named("h60 a"), named("h60 b")};
    store->harmonic_sets[kGuitar][64] = {named("h64")};
  }
  // 50 + 12 = 62: 60 and 64 tie, the lower wins.
  EXPECT_EQ(name_of(library.round_robin_sample_set3(kGuitar, 50)), "h60 a");
  // pick returns the counter and also advances it. Reading it here therefore moves the turn on:
  // the first call took position 0, this read takes 1, and the call with 48 gets position 2, which
  // wraps to "h60 a".
  EXPECT_EQ(library.articulation_rr_counters().pick(articulation_counter_key(kGuitar, 60 + kHarmonicTag), 1000), 1u);
  // 48 lands on 60 too and continues its turn.
  EXPECT_EQ(name_of(library.round_robin_sample_set3(kGuitar, 48)), "h60 a");
  EXPECT_EQ(name_of(library.round_robin_sample_set3(kGuitar, 49)), "h60 b");
  // The octave is added without 8-bit wrap: 250 + 12 = 262, whose nearest key is 64.
  EXPECT_EQ(name_of(library.round_robin_sample_set3(kGuitar, 250)), "h64");  // 262, not 6
  // The piano has no harmonic set, so the result is null.
  EXPECT_EQ(library.round_robin_sample_set3(kPiano, 50), nullptr);
}

TEST_F(Lookup, GhostAndStaccatoTakeOnlyTheVelocitysLayer) {
  {
    auto store = library.store().write();
    auto& ghosts = store->ghost_sets[kGuitar];
    ghosts[50][0] = {named("g50 loud a"), named("g50 loud b")};
    ghosts[50][1] = {named("g50 mid a"), named("g50 mid b")};
    ghosts[54][1] = {named("g54 mid")};
    store->stac_sets[kGuitar][50][3] = {named("s50 soft")};
  }
  // 52: 50 and 54 tie, the lower wins; its layer 3 list is empty although other layers hold samples.
  EXPECT_EQ(library.round_robin_sample_set4(kGuitar, 52, 20), nullptr);
  EXPECT_EQ(name_of(library.round_robin_sample_set4(kGuitar, 52, 100)), "g50 loud a");
  // All layers of one note share its counter.
  EXPECT_EQ(name_of(library.round_robin_sample_set4(kGuitar, 50, 80)), "g50 mid b");
  // 53 is 1 from 54 and 3 from 50, so 54's single mid sample is played.
  EXPECT_EQ(name_of(library.round_robin_sample_set4(kGuitar, 53, 80)), "g54 mid");
  // Velocity 10 selects layer 3. Note 60's nearest key is 50, whose layer 3 holds the soft
  // staccato; velocity 100 selects layer 0, which has no list, so null.
  EXPECT_EQ(name_of(library.round_robin_sample_set5(kGuitar, 60, 10)), "s50 soft");
  EXPECT_EQ(library.round_robin_sample_set5(kGuitar, 60, 100), nullptr);
  // Staccato counts apart from ghosts of the same note.
  EXPECT_EQ(library.articulation_rr_counters().pick(articulation_counter_key(kGuitar, 50 + kStacTag), 1000), 1u);
  EXPECT_EQ(library.articulation_rr_counters().pick(articulation_counter_key(kGuitar, 50 + kGhostTag), 1000), 2u);
}

TEST_F(Lookup, SlapMutesAndPalmMutesInTurn) {
  {
    auto store = library.store().write();
    store->slap_mute_set[kGuitar][0] = {named("slap loud a"), named("slap loud b")};
    store->slap_mute_set[kGuitar][2] = {named("slap soft")};
    store->palm_mute_sets[kGuitar][40] = {named("pm40 a"), named("pm40 b"), named("pm40 c")};
  }
  // The layer is chosen by velocity (127, 96 and 100 select layer 0, 55 selects layer 2) while one
  // counter is shared. Velocity 80 selects layer 1, which is missing.
  EXPECT_EQ(name_of(library.round_robin_sample_set0(kGuitar, 127)), "slap loud a");
  EXPECT_EQ(name_of(library.round_robin_sample_set0(kGuitar, 96)), "slap loud b");
  EXPECT_EQ(name_of(library.round_robin_sample_set0(kGuitar, 100)), "slap loud a");
  EXPECT_EQ(name_of(library.round_robin_sample_set0(kGuitar, 55)), "slap soft");
  EXPECT_EQ(library.round_robin_sample_set0(kGuitar, 80), nullptr);
  EXPECT_EQ(library.articulation_rr_counters().pick(articulation_counter_key(kGuitar, 0), 1000), 3u);
  Names picks;
  // With 40 as the only key, every note lands on it and shares its counter, so the picks cycle a,
  // b, c, a.
  for (std::uint8_t n : {40, 0, 200, 41}) picks.push_back(name_of(library.round_robin_sample_set2(kGuitar, n)));
  EXPECT_EQ(picks, (Names{"pm40 a", "pm40 b", "pm40 c", "pm40 a"}));
  // The piano has no palm-mute set, so the result is null.
  EXPECT_EQ(library.round_robin_sample_set2(kPiano, 40), nullptr);
}

TEST_F(Lookup, ConcurrentPicksTakeConsecutivePositions) {
  library.store().write()->palm_mute_sets[kGuitar][40] = {named("a"), named("b"), named("c")};
  std::vector<std::thread> threads;
  std::vector<std::map<std::string, int>> counts(4);
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      // Each thread writes only its own map, so the counting itself needs no locking.
      for (int i = 0; i < 300; ++i) ++counts[t][name_of(library.round_robin_sample_set2(kGuitar, 40))];
    });
  for (auto& t : threads) t.join();
  std::map<std::string, int> total;
  for (const auto& c : counts)
    for (const auto& [name, n] : c) total[name] += n;
  // 1200 picks split exactly 400 each, so every pick took a distinct consecutive counter position.
  EXPECT_EQ(total, (std::map<std::string, int>{{"a", 400}, {"b", 400}, {"c", 400}}));
}

// This builds a fret layer that carries only its folder number.
FretLayer fret_folder(std::uint16_t number) {
  FretLayer fret;
  fret.folder_number = number;
  return fret;
}

TEST_F(Lookup, MutedStringsFromTheChordsFolderOrTheOneNearestThree) {
  auto setup = [&](std::vector<std::uint16_t> folders, std::map<std::uint8_t, FretPosition> chord,
                   MutedStringSet set) {
    auto store = library.store().write();
    store->fret_layers[kGuitar].clear();
    for (auto f : folders) store->fret_layers[kGuitar].push_back(fret_folder(f));
    store->fret_chord_positions[kGuitar] = std::move(chord);
    store->muted_string_sets[kGuitar] = std::move(set);
  };
  // The set is keyed by folder number, then by string. Folder 0 is not among any fret layers, yet
  // it still serves as a fallback.
  const MutedStringSet set = {
      {0, {{4, {named("f0 s4")}}}},
      {1, {{2, {named("f1 s2")}}}},
      {5, {{2, {named("f5 s2")}}}},
      {7, {{2, {named("f7 s2")}}}},
      {9, {{4, {named("f9 s4")}}}},
  };
  struct Case {
    const char* what;
    std::vector<std::uint16_t> folders;
    std::map<std::uint8_t, FretPosition> chord;
    std::uint8_t string;
    const char* expected;
  };
  // A chord position's first field indexes the fret layer list. {0, 40} and {1, 45} name folders 1
  // and 5, and the highest, 5, is used. Index 9 is off a two-entry list, so the nearest-to-3 rule
  // applies: 1 and 5 tie at 2, and the earlier wins.
  const std::vector<Case> cases = {
      {"nearest to 3, tie to the earlier", {1, 5, 7}, {}, 2, "f1 s2"},
      {"nearest to 3", {7, 5}, {}, 2, "f5 s2"},
      {"chord: the highest of its folders", {1, 5, 7}, {{40, {0, 40}}, {45, {1, 45}}}, 2, "f5 s2"},
      {"chord positions off the list do not count", {1, 5}, {{40, {9, 40}}}, 2, "f1 s2"},
      {"folder lacks the string: lowest that has it", {1, 5}, {}, 4, "f0 s4"},
      {"no folder has the string", {1, 5}, {}, 6, "-"},
      {"no fret layers: folder 3, then ascending", {}, {}, 2, "f1 s2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    setup(c.folders, c.chord, set);
    EXPECT_EQ(name_of(library.round_robin_sample_set1(kGuitar, c.string)), c.expected);
  }
  // Folder 3 holds the string when there are no fret layers.
  setup({}, {}, {{3, {{3, {named("f3 s3 a"), named("f3 s3 b")}}}}, {1, {{3, {named("f1 s3")}}}}});
  // Folder 3 is tried first when there are no fret layers. Its two samples alternate under the
  // string's own counter.
  EXPECT_EQ(name_of(library.round_robin_sample_set1(kGuitar, 3)), "f3 s3 a");
  EXPECT_EQ(name_of(library.round_robin_sample_set1(kGuitar, 3)), "f3 s3 b");
  EXPECT_EQ(library.articulation_rr_counters().pick(articulation_counter_key(kGuitar, 3 + kMutedStringTag), 1000),
            2u);
  // Without a fret-layer entry or with an empty set: none.
  library.store().write()->fret_layers.erase(kGuitar);
  // An erased fret-layer entry gives null.
  EXPECT_EQ(library.round_robin_sample_set1(kGuitar, 2), nullptr);
  // An entry with folder 1 but an empty set gives null.
  setup({1}, {}, {});
  EXPECT_EQ(library.round_robin_sample_set1(kGuitar, 2), nullptr);
}

// ---- solfège ----

TEST_F(Lookup, SolfegeSyllableFallsBackPlainRaisedLowered) {
  {
    auto store = library.store().write();
    // The syllable map is keyed by note and alteration. The ah map is keyed by note per key set
    // and layer.
    auto& set = store->solfege_syllable_sets[1][0][1];  // key set 1, register 0, layer 1
    set[{60, SolfegeAlteration::Plain}] = named("60 plain");
    set[{60, SolfegeAlteration::Lowered}] = named("60 lowered");
    set[{64, SolfegeAlteration::Raised}] = named("64 raised");
    set[{67, SolfegeAlteration::Lowered}] = named("67 lowered");
    store->solfege_ah_sets[1][3] = {{50, named("ah 50")}, {70, named("ah 70")}};
  }
  struct Case {
    std::uint8_t note;
    std::int8_t alteration;
    const char* expected;
  };
  // The requested alteration is tried first, then plain, raised and lowered. 61 wants lowered and
  // its nearest note is 60, 1 away against 64's 3, so it gets "60 lowered". 64 with -1 has no
  // lowered or plain sample, so it falls to raised.
  for (const Case& c : std::vector<Case>{{60, 1, "60 plain"},
                                         {61, -3, "60 lowered"},
                                         {60, 0, "60 plain"},
                                         {64, -1, "64 raised"},
                                         {63, 0, "64 raised"},
                                         {68, 1, "67 lowered"}}) {
    SCOPED_TRACE(c.note);
    EXPECT_EQ(name_of(library.solfege_sample(1, 0, c.note, 80, c.alteration)), c.expected);
  }
  EXPECT_EQ(library.solfege_sample(1, 0, 60, 100, 0), nullptr);  // layer 0 is empty
  EXPECT_EQ(library.solfege_sample(3, 0, 60, 80, 0), nullptr);
  EXPECT_EQ(library.solfege_sample(1, 2, 60, 80, 0), nullptr);
  // Velocity 10 selects layer 3. 62 is 8 from 70 and 12 from 50, so "ah 70" is returned.
  EXPECT_EQ(name_of(library.solfege_ah_sample(1, 62, 10)), "ah 70");
  EXPECT_EQ(library.solfege_ah_sample(2, 62, 10), nullptr);
  EXPECT_EQ(library.solfege_ah_sample(0, 62, 10), nullptr);
  // The first of them asked for the set, once.
  const auto sent = loader_commands();
  // Many solfège lookups ran, yet exactly one LoadSolfege command was sent, and the enabled flag
  // stayed set.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].kind, LoaderCommand::Kind::LoadSolfege);
  EXPECT_TRUE(library.store().read()->solfege_enabled);
}

// ---- palm-mute files ----

TEST(PalmMuteFiles, FoundByStemInTheFolderAndItsNumberedFolders) {
  // The root is unique per process and test name, and it is wiped first so leftovers from an
  // earlier run cannot change the answers.
  const auto root = std::filesystem::temp_directory_path() /
                    ("quiravo-palm-" + std::to_string(::getpid()) + "-" +
                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
  std::filesystem::remove_all(root);
  // The library is built on the temporary root, so the registered folder resolves to
  // root/Guitars/Test.
  BuiltSampleLibrary built = build_sample_library(root, nullptr);
  struct Case {
    const char* where;  // folder below the instrument folder ("" for itself)
    const char* file;
    bool palm;
  };
  // These cases show that a name counts when its stem ends in "_pm", or in "_pm_" and a lowercase
  // letter. Names with "_rr2", an uppercase letter, "pmx" or no leading underscore do not count.
  const std::vector<Case> cases = {
      {"", "040_pm.wav", true},
      {"2", "045_pm_b.wav", true},
      {"", "045_pm_rr2.wav", false},
      {"", "045_pm_B.wav", false},
      {"", "045_pmx.wav", false},
      {"", "040.wav", false},
      {"", "_pm.wav", true},
      {"", "pm_a.wav", false},
      {"extra", "045_pm.wav", false},  // not a numbered folder
      {"", "045_pm.txt", false},       // not an audio file
  };
  const ToneId tone{ToneKind::Dynamic, 500};
  RecordMap records;
  InstrumentRecord record;
  record.folder = "Guitars/Test";
  records.emplace(tone, record);
  replace_registry(records);
  const auto folder = root / "Guitars" / "Test";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    // The folder is rebuilt for each case, so only that case's file and a plain 050.wav are
    // present.
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder / c.where);
    testing::add_samples(folder / c.where, {c.file});
    // A plain numbered sample is always present, so a negative case cannot pass merely because the
    // folder is empty.
    testing::add_samples(folder, {"050.wav"});
    EXPECT_EQ(built.library->has_palm_mute_samples(tone), c.palm);
  }
  std::filesystem::remove_all(folder);
  // With the folder removed the check finds no files. An unregistered tone has no folder to
  // search.
  EXPECT_FALSE(built.library->has_palm_mute_samples(tone));               // folder gone
  EXPECT_FALSE(built.library->has_palm_mute_samples({ToneKind::Dynamic, 501}));  // not registered
  EXPECT_TRUE(built.library->store().read()->preload_status.empty());      // the store is not consulted
  // The registry is reset here as well, since this test does not use the fixture's TearDown.
  replace_registry({});
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace quiravo::sample_store
