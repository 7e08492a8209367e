// Planning of gap filling: the gaps of one layer (interior, below, above, the
// nearest-note rule and its limits), the distinct renders over four layers and
// their order, a tone's plan from the store (renders and looped samples never
// serve as sources, four-voice and numbered-layer folders), and the request
// rule a press follows.
#include "sample_store/gap_planning.h"

#include <gtest/gtest.h>

#include "support/pack_writer.h"

namespace quiravo::sample_store {
using namespace quiravo::file_access;
using namespace quiravo::catalogue;
namespace {

namespace fs = std::filesystem;
using quiravo::testing::RecordingLogger;
using quiravo::testing::TempDir;
using quiravo::testing::write_file;

const ToneId kTone{ToneKind::Piano, 0};

struct Expected {
  int target;
  int source;
  GapKind kind;
};

void expect_gaps(const std::vector<PlannedGap>& gaps, const std::vector<Expected>& expected, std::uint64_t layer) {
  ASSERT_EQ(gaps.size(), expected.size());
  for (std::size_t i = 0; i < gaps.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(gaps[i].target_note, expected[i].target);
    EXPECT_EQ(gaps[i].source_note, expected[i].source);
    EXPECT_EQ(gaps[i].semitones, expected[i].target - expected[i].source);
    EXPECT_EQ(gaps[i].kind, expected[i].kind);
    EXPECT_EQ(gaps[i].layer, layer);
    EXPECT_EQ(gaps[i].above_top, expected[i].kind == GapKind::Above && expected[i].target > 84);
  }
}

std::vector<PlannedGap> plan(std::vector<std::uint8_t> notes, bool interior, std::uint64_t layer = 2) {
  return plan_layer_gaps(notes, layer, interior);
}

constexpr GapKind I = GapKind::Interior;
constexpr GapKind B = GapKind::Below;
constexpr GapKind A = GapKind::Above;

TEST(GapFillPlan, OneLayerPlansInteriorThenBelowThenAbove) {
  const std::vector<Expected> sixty_seven = {{63, 60, I}, {66, 67, I}, {57, 60, B}, {54, 60, B}, {51, 60, B},
                                             {48, 60, B}, {70, 67, A}, {73, 67, A}, {76, 67, A}, {79, 67, A}};
  expect_gaps(plan({60, 67}, true), sixty_seven, 2);
  expect_gaps(plan({67, 60, 67, 60}, true, 3), sixty_seven, 3);  // any order, repeats
  expect_gaps(plan({60, 67}, false), {sixty_seven.begin() + 2, sixty_seven.end()}, 2);

  expect_gaps(plan({60}, true), {{57, 60, B}, {54, 60, B}, {51, 60, B}, {48, 60, B},
                                 {63, 60, A}, {66, 60, A}, {69, 60, A}, {72, 60, A}}, 2);
  expect_gaps(plan({24}, true), {{21, 24, B}, {27, 24, A}, {30, 24, A}, {33, 24, A}, {36, 24, A}}, 2);
  expect_gaps(plan({10}, true), {{13, 10, A}, {16, 10, A}, {19, 10, A}, {22, 10, A}}, 2);
  expect_gaps(plan({88}, true), {{85, 88, B}, {82, 88, B}, {79, 88, B}, {76, 88, B}, {91, 88, A}, {94, 88, A}}, 2);
  EXPECT_TRUE(plan({}, true).empty());
}

TEST(GapFillPlan, InteriorGapsTakeTheNearestNoteWithinAnOctave) {
  // A gap of 3 is left alone; 63 lies nearer to 64.
  EXPECT_EQ(plan({60, 63}, true).front().kind, B);
  expect_gaps({plan({60, 64}, true).front()}, {{63, 64, I}}, 2);
  // A tie goes to the lower note.
  expect_gaps({plan({60, 66}, true).front()}, {{63, 60, I}}, 2);
  // 55 lies 15 semitones from both neighbours and is dropped.
  const auto wide = plan({40, 70}, true);
  expect_gaps({wide.begin(), wide.begin() + 8},
              {{43, 40, I}, {46, 40, I}, {49, 40, I}, {52, 40, I}, {58, 70, I}, {61, 70, I}, {64, 70, I}, {67, 70, I}},
              2);
  EXPECT_EQ(wide[8].kind, B);
}

TEST(GapFillPlan, DistinctRendersAcrossLayersInRankOrder) {
  int a = 0, b = 0, d = 0;
  std::array<LayerNotes, kDynLayerCount> layers;
  layers[1] = {{60, &a}};
  layers[0] = {{60, &a}, {64, &d}};
  layers[2] = {{88, &b}};
  const auto renders = plan_gap_fill(layers, false);
  std::vector<std::pair<std::uint64_t, int>> got;
  for (const auto& g : renders) got.emplace_back(g.layer, g.target_note);
  const std::vector<std::pair<std::uint64_t, int>> expected = {
      // layer 1 first: below by shift size, then above
      {1, 57}, {1, 54}, {1, 51}, {1, 48}, {1, 63}, {1, 66}, {1, 69}, {1, 72},
      // layer 0's shifts of the same sample are served by layer 1's renders
      {0, 67}, {0, 70}, {0, 73}, {0, 76},
      {2, 85}, {2, 82}, {2, 79}, {2, 76},
      // notes over 84 come last
      {2, 91}, {2, 94}};
  EXPECT_EQ(got, expected);

  // Another sample at the same note is a render of its own.
  layers[0] = {{60, &b}};
  EXPECT_EQ(plan_gap_fill(layers, false).size(), 8u + 8u + 6u);
}

SharedSample make_sample(const std::string& name, bool looped = false) {
  auto s = std::make_shared<LoadedSample>();
  s->name = name;
  s->left = SampleBuffer::from_f32(std::vector<float>(100, 0.1f));
  if (looped) s->loop = std::make_pair(10u, 90u);
  return s;
}

class GapPlanStore : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto a = make_sample("Keys/060.wav");
    DynLayers layers;
    layers[0][60] = {"060.wav", a};
    layers[0][72] = {"072.wav", make_sample("Keys/072.wav", true)};
    layers[1][60] = {"060.wav", a};
    layers[1][62] = {"", make_sample("Keys/060.wav_gen+2")};
    layers[3][48] = {"048_dyn4.wav", make_sample("Keys/048_dyn4.wav")};
    auto view = store.write();
    view->dyn_layers[kTone] = layers;
    GapPlan old;
    old.requested.emplace(1, 63);
    view->gap_plans[kTone] = old;
  }
  const GapPlan& stored() { return store.read()->gap_plans.at(kTone); }
  std::vector<int> targets(std::size_t layer) {
    std::vector<int> out;
    for (const auto& [t, e] : stored().layers[layer]) out.push_back(t);
    return out;
  }

  TempDir dir;
  SampleStoreLock store;
  RecordingLogger logger;
};

TEST_F(GapPlanStore, PlansFromRealUnloopedSamplesAndReplacesTheOldPlan) {
  plan_tone_gaps(store, kTone, dir.path());
  // Layer 0: 69 and everything above would come from the looped 72.
  EXPECT_EQ(targets(0), (std::vector<int>{48, 51, 54, 57, 63, 66}));
  // Layer 1: the render at 62 is no real note.
  EXPECT_EQ(targets(1), (std::vector<int>{48, 51, 54, 57, 63, 66, 69, 72}));
  EXPECT_TRUE(targets(2).empty());
  EXPECT_EQ(targets(3), (std::vector<int>{36, 39, 42, 45, 51, 54, 57, 60}));
  EXPECT_EQ(stored().layers[1].at(63).source_note, 60);
  EXPECT_TRUE(stored().requested.empty());
  EXPECT_EQ(logger.count("[gap-fill] Piano: 22 gap notes planned (16 distinct renders) — each is generated on first use"),
            1u);
}

TEST_F(GapPlanStore, NumberedLayerFoldersGetNoInteriorGaps) {
  write_file(dir / "1" / "060_dyn1.wav", "");
  plan_tone_gaps(store, kTone, dir.path());
  EXPECT_EQ(targets(0), (std::vector<int>{48, 51, 54, 57}));
}

TEST_F(GapPlanStore, FourVoiceFoldersAndDisabledFillingPlanNothing) {
  for (const char* voice : {"S", "A", "T", "B"}) write_file(dir / "satb" / voice / "060_x.wav", "");
  plan_tone_gaps(store, kTone, dir / "satb");
  plan_tone_gaps(store, kTone, dir / "satb" / "S");
  EXPECT_EQ(stored().requested.size(), 1u);  // the old plan stands
  EXPECT_EQ(logger.count("[gap-fill] Piano is SATB — skipping range extension"), 2u);

  store.write()->gap_fill_enabled = false;
  plan_tone_gaps(store, kTone, dir.path());
  EXPECT_EQ(stored().requested.size(), 1u);

  store.write()->gap_fill_enabled = true;
  plan_tone_gaps(store, ToneId{ToneKind::Wurli, 0}, dir.path());  // no layers: nothing
  EXPECT_EQ(store.read()->gap_plans.count(ToneId{ToneKind::Wurli, 0}), 0u);
}

TEST_F(GapPlanStore, AnInstrumentWithoutGapsGetsAnEmptyPlanSilently) {
  DynLayers looped;
  looped[0][60] = {"060.wav", make_sample("Keys/060.wav", true)};
  store.write()->dyn_layers[kTone] = looped;
  plan_tone_gaps(store, kTone, dir.path());
  EXPECT_EQ(gap_plan_entry_count(stored()), 0u);
  EXPECT_TRUE(stored().requested.empty());
  EXPECT_EQ(logger.count("gap notes planned"), 0u);
}

TEST(GapFillRequest, APressRequestsTheNearestPlannedNoteOnce) {
  SampleStore store;
  LayerMap held;
  held[60] = {"060.wav", make_sample("060")};
  held[66] = {"066.wav", make_sample("066")};
  GapPlan plan;
  for (int t : {62, 63, 64}) plan.layers[1][static_cast<std::uint8_t>(t)] = PlannedGap{1, static_cast<std::uint8_t>(t)};
  store.gap_plans[kTone] = plan;

  EXPECT_EQ(due_gap_request(plan, held, 1, 63), 63);
  EXPECT_EQ(due_gap_request(plan, held, 1, 61), std::nullopt);  // 62 is no nearer than 60
  EXPECT_EQ(due_gap_request(plan, held, 1, 65), std::nullopt);  // 64 is no nearer than 66
  EXPECT_EQ(due_gap_request(plan, held, 0, 63), std::nullopt);  // nothing planned on layer 0
  EXPECT_EQ(due_gap_request(plan, held, 4, 63), std::nullopt);
  EXPECT_EQ(due_gap_request(plan, LayerMap{}, 1, 90), 64);      // nothing held: any target is nearer

  EXPECT_TRUE(claim_gap_request(store, kTone, 1, 63));
  EXPECT_FALSE(claim_gap_request(store, kTone, 1, 63));
  EXPECT_FALSE(claim_gap_request(store, ToneId{ToneKind::Wurli, 0}, 1, 63));
  EXPECT_EQ(due_gap_request(store.gap_plans[kTone], held, 1, 63), std::nullopt);

  // A rendered note is no longer a candidate; between two candidates the lower wins.
  held[63] = {"", make_sample("060_gen+3")};
  EXPECT_EQ(due_gap_request(plan, held, 1, 63), std::nullopt);
  plan.layers[1].erase(63);
  held.erase(63);
  EXPECT_EQ(due_gap_request(plan, held, 1, 63), 62);
}

}  // namespace
}  // namespace quiravo::sample_store
