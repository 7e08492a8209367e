// The master section over the effects record: the OTT's crossfade when stage 9
// is switched in, recovery after a non-finite block that keeps gains and
// bypasses, the output-gain caps of a capture result, the inflamer's clip bit
// and fixed unity output, bypassed stages feeding both analysers and the
// loudness meter, and allocation-free processing of both chains.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "fx_test_util.h"
#include "quiravo-fx/src/chain.h"
#include "support/alloc_counter.h"
#include "test_models.h"

namespace {

namespace ch = quiravo::fx::chain;
namespace st = quiravo::fx::stage;

// Relies on the master stages having consecutive indices from kEqParametric through kLimiter.
void bypass_master(ch::FxEffects& fx) {
  for (std::size_t s = ch::kEqParametric; s <= ch::kLimiter; ++s) ch::fx_set_bypass(fx, s, true);
}

TEST(MasterBus, SwitchingTheOttInFadesOver480Frames) {
  auto fx = std::make_unique<ch::FxEffects>();
  bypass_master(*fx);
  EXPECT_EQ(fx->ott_wet, 0.0f);
  std::vector<float> first = fx_test::stereo_noise(256, 0.3, 1);
  // The first processed block clears not_yet_run. From then on, switching the OTT fades instead of
  // jumping.
  ch::process_master_bus(*fx, first);
  EXPECT_FALSE(fx->not_yet_run);

  ch::fx_set_bypass(*fx, ch::kOtt, false);
  EXPECT_EQ(fx->ott_wet, 0.0f);  // after the first block a switch fades
  // A separate Ott fed the same two blocks gives the fully wet signal that the mix is compared
  // against.
  quiravo::fx::ott::Ott reference;  // the wet signal, processed alone
  const std::vector<float> x1 = fx_test::stereo_noise(256, 0.3, 2), x2 = fx_test::stereo_noise(256, 0.3, 3);
  std::vector<float> wet1 = x1, wet2 = x2, y1 = x1, y2 = x2;
  quiravo::fx::ott::ott_process(reference, wet1);
  quiravo::fx::ott::ott_process(reference, wet2);
  ch::process_master_bus(*fx, y1);
  // 256 frames into the 480-frame fade.
  EXPECT_NEAR(fx->ott_wet, 256.0f / 480.0f, 1e-5);
  // Interleaved index 200 is frame 100. The weight has already advanced for that frame, so frame n
  // mixes with (n + 1) / 480.
  const float w = 101.0f / 480.0f;
  EXPECT_NEAR(y1[200], (1.0f - w) * x1[200] + w * wet1[200], 1e-5);
  ch::process_master_bus(*fx, y2);
  EXPECT_EQ(fx->ott_wet, 1.0f);
  // Frame 100 of the second block is frame 256 + 100 of the fade, so the weight is 357 / 480.
  EXPECT_NEAR(y2[2 * 100], (1.0f - 357.0f / 480.0f) * x2[200] + 357.0f / 480.0f * wet2[200], 1e-5);
  // From frame 224 of the second block, 256 + 224 = 480 frames have passed, and the output must
  // equal the wet signal exactly.
  for (std::size_t k = 2 * 224; k < y2.size(); ++k) ASSERT_EQ(y2[k], wet2[k]) << k;  // fully wet after the fade
}

TEST(MasterBus, BeforeTheFirstBlockTheOttSwitchesWithoutAFade) {
  auto fx = std::make_unique<ch::FxEffects>();
  ch::fx_set_bypass(*fx, ch::kOtt, true);
  EXPECT_EQ(fx->ott_wet, 0.0f);
  ch::fx_set_bypass(*fx, ch::kOtt, false);
  // Before any block has run, enabling the OTT sets the wet mix to 1 at once.
  EXPECT_EQ(fx->ott_wet, 1.0f);
}

TEST(MasterBus, ANanSilencesOneBlockAndResetsTheSectionKeepingGainsAndBypasses) {
  auto fx = std::make_unique<ch::FxEffects>();
  ch::FxRetired retired;
  // -6 dB is stored as the linear request 10^(-6/20) ≈ 0.501. The NaN block must not reset it.
  ASSERT_TRUE(ch::fx_set_param(*fx, "gain", "in_8", -6.0f, retired));
  ch::fx_set_bypass(*fx, ch::kInflamer, true);
  std::vector<float> warm = fx_test::stereo_noise(4800, 0.3);
  // Warming up with 4800 frames makes the meters nonzero, so their later zeroing shows that a
  // reset happened.
  fx_test::run_blocks(warm, 256, [&](std::span<float> b) { ch::process_master_bus(*fx, b); });
  EXPECT_GT(fx->stages[ch::kEqParametric].peak_meter[1], 0.0f);

  std::vector<float> block = fx_test::stereo_noise(256, 0.3, 4);
  // A single NaN in one sample is enough to make the whole block silent.
  block[77] = std::numeric_limits<float>::quiet_NaN();
  ch::process_master_bus(*fx, block);
  EXPECT_EQ(fx_test::peak_abs(block), 0.0);
  for (std::size_t s = ch::kEqParametric; s <= ch::kLimiter; ++s) {
    EXPECT_EQ(fx->stages[s].peak_meter[0], 0.0f) << s;
    EXPECT_EQ(fx->stages[s].peak_meter[1], 0.0f) << s;
  }
  EXPECT_FLOAT_EQ(fx->stages[ch::kEqParametric].in_gain_req, std::pow(10.0f, -6.0f / 20.0f));
  EXPECT_TRUE(fx->bypass[ch::kInflamer]);
  // The OTT bands' peak levels are also reset, to -100 dB.
  for (const auto& band : fx->ott.bands) EXPECT_EQ(band.peak_db, -100.0f);

  std::vector<float> next = fx_test::stereo_noise(256, 0.3, 5);
  ch::process_master_bus(*fx, next);
  EXPECT_TRUE(fx_test::all_finite(next));
  // The block after the reset processes normally again.
  EXPECT_GT(fx_test::peak_abs(next), 0.01);
}

TEST(MasterBus, CaptureResultsStopAtEachStagesCap) {
  auto fx = std::make_unique<ch::FxEffects>();
  for (std::size_t s : {ch::kEqParametric, ch::kOtt, ch::kLimiter}) {
    st::StageRecords& rec = fx->stages[s];
    st::start_gain_capture(rec);
    // An energy ratio of 4 : 1 is +6.02 dB, a linear gain of 2.
    rec.gain_capture.pre_energy = 4.0;  // the stage halved the level: a +6 dB result
    rec.gain_capture.post_energy = 1.0;
    rec.gain_capture.frames = 1;
    // Stopping a capture with a result starts a ramp of the output gain towards it, rather than
    // setting the gain at once.
    st::stop_gain_capture(rec, s, fx->timing);
    ASSERT_TRUE(rec.gain_capture.ramping) << s;
  }
  // 9600 silent frames give the ramps time to finish.
  std::vector<float> quiet(2 * 9600, 0.0f);
  fx_test::run_blocks(quiet, 256, [&](std::span<float> b) { ch::process_master_bus(*fx, b); });
  EXPECT_NEAR(fx->stages[ch::kEqParametric].out_gain_req, 2.0f, 0.01f);
  EXPECT_NEAR(fx->stages[ch::kOtt].out_gain_req, 2.0f, 0.01f);
  // The limiter's output gain is expected to stay at unity instead of reaching 2.
  EXPECT_EQ(fx->stages[ch::kLimiter].out_gain_req, 1.0f);
}

TEST(MasterBus, InflamerClipsOnItsInputAndKeepsUnityOutput) {
  auto fx = std::make_unique<ch::FxEffects>();
  bypass_master(*fx);
  ch::fx_set_bypass(*fx, ch::kInflamer, false);
  // The inflamer's output request is reset to 1 by processing, whatever was set.
  fx->stages[ch::kInflamer].out_gain_req = 0.5f;
  std::vector<float> hot = fx_test::stereo_sine(1000.0, 48000.0, 256, 1.5);
  ch::process_master_bus(*fx, hot);
  // With every other stage bypassed, the only clip bit set must be the inflamer's, caused by the
  // 1.5 input.
  EXPECT_EQ(fx->clip_flags, 1u << ch::kInflamer);
  EXPECT_LE(fx_test::peak_abs(hot), 1.0);
  EXPECT_EQ(fx->stages[ch::kInflamer].out_gain_req, 1.0f);
}

TEST(MasterBus, BypassedStagesPassWhileAnalysersAndMeterAreFed) {
  auto fx = std::make_unique<ch::FxEffects>();
  bypass_master(*fx);
  quiravo::fx::spectrum::spectrum_set_enabled(fx->spectrum_input, true);
  quiravo::fx::spectrum::spectrum_set_enabled(fx->spectrum_post_eq, true);
  // Three seconds of audio fill the loudness meter's window so that it has a value.
  const std::vector<float> x = fx_test::stereo_sine(1000.0, 48000.0, 3 * 48000, 0.5);
  std::vector<float> y = x;
  fx_test::run_blocks(y, 512, [&](std::span<float> b) { ch::process_master_bus(*fx, b); });
  // With every stage bypassed, the output is bit-identical to the input.
  EXPECT_EQ(y, x);
  // With the EQ bypassed, the input and post-EQ analysers see the same signal and must show the
  // same display.
  EXPECT_EQ(fx->spectrum_input.display, fx->spectrum_post_eq.display);
  EXPECT_GT(fx->spectrum_input.display[0][144], -30.0f);
  const auto lufs = quiravo::fx::lufs::lufs_meter_short_term(fx->lufs);
  ASSERT_TRUE(lufs.has_value());
  EXPECT_GT(*lufs, -20.0f);
}

TEST(MasterBus, BothChainsWithEveryStageOnAllocateNothing) {
  auto fx = std::make_unique<ch::FxEffects>();
  // The IR is prepared against this load's generation and installed before counting starts, so the
  // one-time setup allocations are not counted.
  auto ticket = quiravo::fx::reverb_slot::reverb_slot_begin_load(fx->reverb);
  auto [l, r] = quiravo::fx::ir_reverb::make_ir_channel_pair(fx_test::stereo_noise(48000, 0.05),
                                                             fx_test::stereo_noise(48000, 0.05, 7));
  auto prepared = quiravo::fx::ir_reverb::ir_reverb_prepare_ir(l, r, ticket->generation, 1.0f, 48000.0f);
  ASSERT_TRUE(prepared.ok());
  quiravo::fx::reverb_slot::reverb_slot_install_ir(fx->reverb, *prepared);
  auto path = quiravo::fx::cabinet_ir::cabinet_ir_prepare(fx_test::stereo_noise(2048, 0.05),
                                                          fx_test::stereo_noise(2048, 0.05, 3), 48000.0f);
  ASSERT_TRUE(path.ok());
  ASSERT_TRUE(quiravo::fx::cabinet_ir::cabinet_ir_install(fx->cabinet, *path));
  (void)ch::fx_install_nam(*fx, std::make_unique<fx_test::DelayModel>(8), 1.0f, 1.0f);
  (void)ch::fx_install_nam(*fx, std::make_unique<fx_test::DelayModel>(16), 1.0f, 1.0f);
  ch::FxRetired retired;
  ASSERT_TRUE(ch::fx_set_param(*fx, "limiter", "type_mastering2", 0.0f, retired));
  quiravo::fx::spectrum::spectrum_set_enabled(fx->spectrum_input, true);
  quiravo::fx::spectrum::spectrum_set_enabled(fx->spectrum_post_eq, true);
  std::vector<float> audio = fx_test::stereo_noise(20000, 0.3);
  // Only allocations made after this point count, that is, during processing of both chains and
  // the resets.
  test_support::CountAllocations count;
  fx_test::run_blocks(audio, 256, [&](std::span<float> b) {
    ch::process_fx_chain(*fx, b);
    ch::process_master_bus(*fx, b);
  });
  ch::fx_set_bypass(*fx, ch::kOtt, true);  // a fade out, then cleared states
  // Larger 4096-frame blocks must also run without allocating.
  fx_test::run_blocks(audio, 4096, [&](std::span<float> b) {
    ch::process_fx_chain(*fx, b);
    ch::process_master_bus(*fx, b);
  });
  ch::reset_fx_chain(*fx);
  // Resetting both chains must allocate and free nothing either.
  ch::reset_master_bus(*fx);
  EXPECT_EQ(count.counts().allocations, 0u);
  EXPECT_EQ(count.counts().frees, 0u);
}

}  // namespace
