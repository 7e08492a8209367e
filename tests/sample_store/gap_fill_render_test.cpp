// Rendering a missing note: the time factor, linear interpolation, the hammer
// start and the name of a render; a sine shifted to its target pitch at the
// planned length; a click landing where the stretch puts it; the fallback when
// no shifter can be built; and the worker's lookup and insertion into the
// store: shared layers, samples never replaced, renders discarded when the
// instrument was reloaded or unloaded meanwhile.
#include "sample_store/gap_fill.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <thread>

#include "support/frequency_probe.h"
#include "file_access/attach_utils.h"
#include "file_access/sample_storage.h"
#include "support/pack_writer.h"

namespace quiravo::sample_store::gap_fill {
namespace {

using quiravo::testing::RecordingLogger;
using sample_store::DynLayers;
using sample_store::GapPlan;
using sample_store::PlannedGap;
using file_access::SampleBuffer;
using sample_store::SampleStore;
using catalogue::ToneId;
using catalogue::ToneKind;

constexpr std::uint32_t kRate = 48000;
const ToneId kTone{ToneKind::Piano, 0};

std::vector<float> frames_of(const SampleBuffer& buffer) { return file_access::expand_i16_samples(buffer, 0); }

LoadedSample source_sample(std::vector<float> left, std::uint8_t note, std::vector<float> right = {}) {
  LoadedSample s;
  s.name = "Keys/060.wav";
  s.note = note;
  s.sample_rate = kRate;
  s.rms_envelope = file_access::mid_rms_envelope(left, right, kRate);
  s.first_window_rms = s.rms_envelope.empty() ? 0.0f : s.rms_envelope.front();
  s.left = SampleBuffer::from_f32(std::move(left));
  s.right = SampleBuffer::from_f32(std::move(right));
  s.gain = 0.7f;
  s.pan = -0.25f;
  s.tune_cents = 12;
  s.hammer_start = 5;
  return s;
}

sample_store::pitch_shift::PitchShifterFactory no_shifter() {
  return [](std::uint32_t, std::uint32_t) { return std::unique_ptr<sample_store::pitch_shift::PitchShifter>(); };
}

std::size_t planned_length(double time_factor, std::size_t frames) {
  return static_cast<std::size_t>(std::max(std::round(time_factor * static_cast<double>(frames)), 1.0));
}

TEST(GapFillRender, TimeFactorKeepsSustainedSoundsAndStretchesDecayingOnes) {
  const std::vector<float> sustained = {1.0f, 0.9f, 0.8f, 0.2f};       // 3 of 4 within 10 dB
  const std::vector<float> half = {1.0f, 0.32f, 0.1f, 0.1f};            // exactly half
  const std::vector<float> decaying = {1.0f, 0.3f, 0.1f, 0.05f, 0.01f};
  const std::vector<float> with_nan = {NAN, 1.0f, 0.9f, 0.1f};
  const std::vector<float> short_env = {1.0f, 1.0f, 1.0f};
  const std::vector<float> silent = {0.0f, 0.0f, 0.0f, 0.0f};
  EXPECT_EQ(render_time_factor(sustained, 12), 1.0);
  EXPECT_EQ(render_time_factor(half, 12), 1.0);
  EXPECT_EQ(render_time_factor(with_nan, 12), 1.0);
  EXPECT_DOUBLE_EQ(render_time_factor(decaying, 12), std::pow(2.0, -0.25));
  EXPECT_DOUBLE_EQ(render_time_factor(decaying, -12), std::pow(2.0, 0.25));
  EXPECT_DOUBLE_EQ(render_time_factor(short_env, 3), std::pow(2.0, -3.0 / 48.0));
  EXPECT_DOUBLE_EQ(render_time_factor(silent, -3), std::pow(2.0, 3.0 / 48.0));
  EXPECT_EQ(render_time_factor(decaying, -60), 2.0);
  EXPECT_EQ(render_time_factor(decaying, 60), 0.5);
}

TEST(GapFillRender, LinearShiftInterpolatesAndHoldsTheLastFrame) {
  const std::vector<float> ramp = {0, 1, 2, 3, 4, 5, 6, 7};
  EXPECT_EQ(linear_shift(ramp, 12), (std::vector<float>{0, 2, 4, 6}));
  const auto down = linear_shift(ramp, -12);
  ASSERT_EQ(down.size(), 16u);
  EXPECT_FLOAT_EQ(down[3], 1.5f);
  EXPECT_FLOAT_EQ(down[14], 7.0f);
  EXPECT_FLOAT_EQ(down[15], 7.0f);  // past the last frame the last value holds
  EXPECT_EQ(linear_shift({}, 5), std::vector<float>{0.0f});
  EXPECT_EQ(linear_shift(std::vector<float>(12, 0.5f), 7).size(), 8u);  // 12 / 1.498 = 8.01
}

TEST(GapFillRender, HammerStartIsTheCrossingNearestTo200Ms) {
  // At 100 Hz, 200 ms is frame 20.
  std::vector<float> x(40, 0.5f);
  EXPECT_EQ(render_hammer_start(x, 100), 20u);  // no crossing: the centre
  x[17] = -0.5f;                                 // pairs (16,17) and (17,18) cross
  x[23] = -0.5f;                                 // pairs (22,23) and (23,24) cross
  EXPECT_EQ(render_hammer_start(x, 100), 18u);   // d = 2: 18 comes before 22
  x[17] = 0.5f;
  EXPECT_EQ(render_hammer_start(x, 100), 23u);  // d = 3: the pair (22, 23)
  EXPECT_EQ(render_hammer_start(std::vector<float>(10, 0.5f), 100), 9u);  // the centre is cut to the last frame
  EXPECT_EQ(render_hammer_start(std::vector<float>{-1.0f}, 100), 0u);
  EXPECT_EQ(render_name("Keys/C4", 3), "Keys/C4_gen+3");
  EXPECT_EQ(render_name("Keys/C4", -1), "Keys/C4_gen-1");
}

TEST(GapFillRender, SineShiftedUpToTheTargetPitchAtThePlannedLength) {
  struct Case {
    const char* what;
    double decay;
  };
  for (const Case c : {Case{"sustained", 0.0}, Case{"decaying", 0.15}}) {
    SCOPED_TRACE(c.what);
    const LoadedSample source = source_sample(test::sine_wave(kRate, 440.0, kRate, 0.5, c.decay), 69);
    const double time_factor = render_time_factor(source.rms_envelope, 3);
    EXPECT_EQ(time_factor == 1.0, c.decay == 0.0);

    const SharedSample render = render_gap_note(source, 72, sample_store::pitch_shift::make_rubberband_shifter);
    EXPECT_EQ(render->frame_count(), planned_length(time_factor, kRate));
    EXPECT_TRUE(render->left.is_i16());
    EXPECT_TRUE(render->right.empty());
    const auto left = frames_of(render->left);
    const std::span<const float> head(left.data() + 2400, 12000);
    EXPECT_NEAR(test::peak_frequency(head, kRate, 480.0, 570.0, 0.1), 523.2511, 523.2511 * 0.003);
  }
}

// Where the energy of a short burst sits: the power-weighted mean frame of the
// 20 ms around the loudest frame.
double burst_centre(const std::vector<float>& x) {
  const auto loudest = std::max_element(x.begin(), x.end(), [](float a, float b) { return std::abs(a) < std::abs(b); });
  const std::size_t peak = static_cast<std::size_t>(loudest - x.begin());
  const std::size_t half = kRate / 100;
  double weighted = 0.0, total = 0.0;
  for (std::size_t i = peak > half ? peak - half : 0; i < std::min(x.size(), peak + half); ++i) {
    const double p = static_cast<double>(x[i]) * x[i];
    weighted += p * static_cast<double>(i);
    total += p;
  }
  return weighted / total;
}

TEST(GapFillRender, AClickLandsWhereTheStretchPutsIt) {
  std::vector<float> clicked(kRate, 0.0f);
  for (std::size_t i = 0; i < 48; ++i)
    clicked[4800 + i] = (i % 2 == 0 ? 0.9f : -0.9f) * (1.0f - static_cast<float>(i) / 48.0f);
  for (int shift : {12, -12, 5}) {
    SCOPED_TRACE(shift);
    const LoadedSample source = source_sample(clicked, 60);
    const std::uint8_t target = static_cast<std::uint8_t>(60 + shift);
    const double time_factor = render_time_factor(source.rms_envelope, shift);
    EXPECT_NE(time_factor, 1.0);
    const SharedSample render = render_gap_note(source, target, sample_store::pitch_shift::make_rubberband_shifter);
    EXPECT_EQ(render->frame_count(), planned_length(time_factor, kRate));
    const double at_ms = burst_centre(frames_of(render->left)) * 1000.0 / kRate;
    EXPECT_NEAR(at_ms, 100.0 * time_factor, 3.0);
  }
}

TEST(GapFillRender, RenderTakesTheSourceFromItsStartAndKeepsItsSettings) {
  std::vector<float> left = test::sine_wave(4800, 200.0, kRate);
  std::vector<float> right = test::sine_wave(4800, 300.0, kRate, 0.25);
  LoadedSample source = source_sample(left, 60, right);
  source.start_trim = 800;
  source.loop = std::make_pair(100u, 4000u);
  source.release_point = 4000;
  source.release_fade = true;

  // No shift and no stretch: the frames from the start offset, unchanged but for 16-bit rounding.
  const SharedSample copy = render_gap_note(source, 60, no_shifter());
  ASSERT_EQ(copy->frame_count(), 4000u);
  const auto l = frames_of(copy->left);
  const auto r = frames_of(copy->right);
  for (std::size_t i = 0; i < 4000; i += 97) {
    EXPECT_NEAR(l[i], left[800 + i], 1.0 / 32767);
    EXPECT_NEAR(r[i], right[800 + i], 1.0 / 32767);
  }
  EXPECT_EQ(copy->name, "Keys/060.wav_gen+0");
  EXPECT_EQ(copy->note, 60);
  EXPECT_EQ(copy->start_trim, 0u);
  EXPECT_EQ(copy->tune_cents, 0);
  EXPECT_EQ(copy->gain, 0.7f);
  EXPECT_EQ(copy->pan, -0.25f);
  EXPECT_EQ(copy->sample_rate, kRate);
  EXPECT_FALSE(copy->loop.has_value());
  EXPECT_FALSE(copy->release_point.has_value());
  EXPECT_FALSE(copy->loop_extension.has_value());
  // Hammer start and envelope are measured on the render before 16-bit storage.
  const std::vector<float> from_left(left.begin() + 800, left.end());
  const std::vector<float> from_right(right.begin() + 800, right.end());
  EXPECT_EQ(copy->hammer_start, render_hammer_start(from_left, kRate));
  EXPECT_EQ(copy->rms_envelope, file_access::mid_rms_envelope(from_left, from_right, kRate));
  EXPECT_EQ(copy->first_window_rms, copy->rms_envelope.front());

  // Without a shifter the render falls back to interpolation, which ignores the stretch.
  const SharedSample down = render_gap_note(source, 55, no_shifter());
  EXPECT_EQ(down->frame_count(), static_cast<std::size_t>(std::round(4000.0 / std::pow(2.0f, -5.0f / 12.0f))));
  EXPECT_EQ(down->name, "Keys/060.wav_gen-5");
  EXPECT_TRUE(down->left.is_i16());
  EXPECT_TRUE(down->right.is_i16());
  EXPECT_EQ(down->right.size(), down->left.size());

  // Channels of unequal length: only the first is rendered.
  source.right = SampleBuffer::from_f32(std::vector<float>(100, 0.1f));
  EXPECT_TRUE(render_gap_note(source, 55, no_shifter())->right.empty());
}

TEST(GapFillRender, ARateOfZeroNeverBuildsAShifter) {
  LoadedSample source = source_sample(std::vector<float>(1200, 0.2f), 60);
  source.sample_rate = 0;
  int built = 0;
  const auto counting = [&](std::uint32_t rate, std::uint32_t channels) {
    ++built;
    return sample_store::pitch_shift::make_rubberband_shifter(rate, channels);
  };
  const SharedSample render = render_gap_note(source, 72, counting);
  EXPECT_EQ(built, 0);
  EXPECT_EQ(render->frame_count(), 600u);
  EXPECT_EQ(render->hammer_start, 0u);  // 200 ms of a rate of 0 is frame 0, where nothing crosses
}

// A store holding one instrument whose layers 0, 1 and 3 share the sample at
// 60 and whose layer 2 has a sample of its own there; every layer plans 63
// from 60.
class GapFillStore : public ::testing::Test {
 protected:
  void SetUp() override {
    shared = std::make_shared<LoadedSample>(source_sample(test::sine_wave(2400, 261.6, kRate), 60));
    own = std::make_shared<LoadedSample>(source_sample(test::sine_wave(2400, 261.6, kRate, 0.3), 60));
    DynLayers layers;
    for (std::size_t l : {0, 1, 3}) layers[l][60] = {"060.wav", shared};
    layers[2][60] = {"060_dyn3.wav", own};
    GapPlan plan;
    for (std::uint64_t l = 0; l < 4; ++l) plan.layers[l][63] = PlannedGap{l, 63, 60, 3};
    plan.requested.emplace(1, 63);
    auto view = store.write();
    view->dyn_layers[kTone] = layers;
    view->gap_plans[kTone] = plan;
  }

  SharedSample at(std::size_t layer, std::uint8_t note) {
    const auto view = store.read();
    const auto& map = view->dyn_layers.at(kTone)[layer];
    const auto it = map.find(note);
    return it == map.end() ? nullptr : it->second.sample;
  }

  SampleStoreLock store;
  SharedSample shared, own;
  RecordingLogger logger;
};

TEST_F(GapFillStore, OneRenderServesEveryLayerShiftingTheSameSample) {
  const auto outcome = serve_gap_fill_job(store, GapFillJob{1, kTone, 63}, no_shifter());
  ASSERT_EQ(outcome, InsertOutcome::Inserted);
  const SharedSample render = at(1, 63);
  ASSERT_NE(render, nullptr);
  EXPECT_EQ(render->name, "Keys/060.wav_gen+3");
  EXPECT_EQ(render->note, 63);
  EXPECT_EQ(at(0, 63), render);
  EXPECT_EQ(at(3, 63), render);
  EXPECT_EQ(at(2, 63), nullptr);  // another sample: its own job when played
  const auto requested = store.read()->gap_plans.at(kTone).requested;
  EXPECT_EQ(requested, (std::set<std::pair<std::uint64_t, std::uint8_t>>{{0, 63}, {1, 63}, {3, 63}}));
  EXPECT_EQ(logger.count("gap-fill render inserted tone=Piano target=63 layers=[1, 0, 3] (no voice started)"), 1u);
  EXPECT_EQ(logger.count("[gap-fill] Piano: generated note 63 (+3 st from 60) for 3 layer(s) via rubberband in "), 1u);

  // The job of layer 2 renders its own sample; a second job for a served note is skipped.
  EXPECT_EQ(serve_gap_fill_job(store, GapFillJob{2, kTone, 63}, no_shifter()), InsertOutcome::Inserted);
  EXPECT_NE(at(2, 63), render);
  EXPECT_EQ(serve_gap_fill_job(store, GapFillJob{0, kTone, 63}, no_shifter()), std::nullopt);
}

TEST_F(GapFillStore, JobsThatNoLongerFitAreSkippedSilently) {
  EXPECT_EQ(serve_gap_fill_job(store, GapFillJob{4, kTone, 63}, no_shifter()), std::nullopt);
  EXPECT_EQ(serve_gap_fill_job(store, GapFillJob{1, kTone, 66}, no_shifter()), std::nullopt);
  EXPECT_EQ(serve_gap_fill_job(store, GapFillJob{1, ToneId{ToneKind::Wurli, 0}, 63}, no_shifter()), std::nullopt);
  store.write()->dyn_layers.at(kTone)[1].erase(60);
  EXPECT_EQ(serve_gap_fill_job(store, GapFillJob{1, kTone, 63}, no_shifter()), std::nullopt);
  store.write()->gap_plans.clear();
  EXPECT_EQ(serve_gap_fill_job(store, GapFillJob{0, kTone, 63}, no_shifter()), std::nullopt);
  EXPECT_EQ(at(0, 63), nullptr);
  EXPECT_EQ(logger.records().size(), 0u);
}

TEST_F(GapFillStore, ASampleFiledMeanwhileIsNeverReplaced) {
  const auto prepared = prepare_gap_fill_job(store, GapFillJob{1, kTone, 63});
  ASSERT_TRUE(prepared.has_value());
  EXPECT_EQ(prepared->shared_layers, (std::vector<std::uint64_t>{0, 3}));
  const auto meanwhile = std::make_shared<LoadedSample>();
  store.write()->dyn_layers.at(kTone)[3][63] = {"063.wav", meanwhile};
  const SharedSample render = render_gap_note(*prepared->source, 63, no_shifter());
  EXPECT_EQ(insert_gap_render(store, GapFillJob{1, kTone, 63}, *prepared, render), InsertOutcome::Inserted);
  EXPECT_EQ(at(1, 63), render);
  EXPECT_EQ(at(0, 63), render);
  EXPECT_EQ(at(3, 63), meanwhile);
}

TEST_F(GapFillStore, ARenderOfAReloadedOrUnloadedInstrumentIsDiscarded) {
  // The instrument is reloaded while the render runs: new objects at every note.
  const auto reload = [&](std::uint32_t, std::uint32_t) {
    auto view = store.write();
    for (auto& layer : view->dyn_layers.at(kTone)) layer[60] = {"060.wav", std::make_shared<LoadedSample>(*shared)};
    return std::unique_ptr<sample_store::pitch_shift::PitchShifter>();
  };
  EXPECT_EQ(serve_gap_fill_job(store, GapFillJob{1, kTone, 63}, reload), InsertOutcome::Discarded);
  for (std::size_t l = 0; l < 4; ++l) EXPECT_EQ(at(l, 63), nullptr);
  EXPECT_EQ(logger.count("gap-fill render DISCARDED tone=Piano target=63 (tone unloaded/reloaded meanwhile)"), 1u);
  EXPECT_EQ(logger.count("generated note"), 0u);

  // Unloaded while rendering: the store stays as it is.
  const auto unload = [&](std::uint32_t, std::uint32_t) {
    store.write()->dyn_layers.erase(kTone);
    return std::unique_ptr<sample_store::pitch_shift::PitchShifter>();
  };
  EXPECT_EQ(serve_gap_fill_job(store, GapFillJob{2, kTone, 63}, unload), InsertOutcome::Discarded);
  EXPECT_EQ(store.read()->dyn_layers.count(kTone), 0u);
  EXPECT_EQ(logger.count("DISCARDED"), 2u);
}

TEST_F(GapFillStore, WorkerServesJobsInOrderUntilTheChannelCloses) {
  auto [tx, rx] = make_channel<GapFillJob>();
  auto shared_store = std::shared_ptr<SampleStoreLock>(&store, [](SampleStoreLock*) {});
  std::thread worker([rx = std::move(rx), shared_store]() mutable { gap_fill_worker(std::move(rx), shared_store); });
  tx.send(GapFillJob{1, kTone, 63});
  tx.send(GapFillJob{2, kTone, 63});
  tx.send(GapFillJob{0, kTone, 63});  // served by the first render: skipped
  tx.reset();
  worker.join();
  EXPECT_NE(at(1, 63), nullptr);
  EXPECT_NE(at(2, 63), nullptr);
  // 50 ms windows: a 2400-frame source has one, too few to count as sustained.
  EXPECT_EQ(at(1, 63)->frame_count(), planned_length(std::pow(2.0, -3.0 / 48.0), 2400));
  EXPECT_EQ(logger.count("[gap-fill] worker thread started (backend: rubberband, lazy)"), 1u);
  EXPECT_EQ(logger.count("generated note 63"), 2u);
  EXPECT_EQ(logger.records().back().message, "[gap-fill] worker thread shutting down");
}

}  // namespace
}  // namespace quiravo::sample_store::gap_fill
