// Amp-model slot: pass-through without a model, the mono fold and its gains,
// the 100 ms crossfade from silence and between models (with the released
// models handed back), input clipping, the DC coefficient, re-timing and
// recovery calls into the models, and allocation-free processing.
#include "quiravo-fx/src/nam.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "fx_test_util.h"
#include "support/alloc_counter.h"
#include "test_models.h"

namespace {

namespace nam = quiravo::fx::nam;

void run_in_blocks(nam::NamSlot& s, std::vector<float>& buf, std::size_t block) {
  fx_test::run_blocks(buf, block, [&](std::span<float> b) { nam::nam_slot_process(s, b); });
}

TEST(NamSlot, WithoutAModelTheStereoBlockPasses) {
  nam::NamSlot s;
  const std::vector<float> x = fx_test::stereo_noise(1000, 0.5);
  std::vector<float> y = x;
  run_in_blocks(s, y, 256);
  EXPECT_EQ(y, x);
}

TEST(NamSlot, FoldsToMonoAndWritesBothChannels) {
  nam::NamSlot s;
  auto retired = nam::nam_slot_install(s, std::make_unique<fx_test::GainModel>(1.0f), 1.0f, 1.0f);
  EXPECT_FALSE(retired.first || retired.second);
  s.fade_pos = s.fade_len;  // no fade for this check
  std::vector<float> y = fx_test::stereo_sine(1000.0, 48000.0, 4800, 0.5, 0.25);
  run_in_blocks(s, y, 256);
  for (std::size_t i = 0; i < y.size(); i += 2) ASSERT_EQ(y[i], y[i + 1]);
  // (0.5 + 0.25) / 2 through an 8 Hz high-pass at 1 kHz.
  EXPECT_NEAR(fx_test::amplitude_at(std::span<const float>(y).subspan(2 * 2400), 0, 1000.0, 48000.0), 0.375, 0.002);
  std::vector<float> opposite = fx_test::stereo_sine(1000.0, 48000.0, 4800, 0.5);
  for (std::size_t i = 1; i < opposite.size(); i += 2) opposite[i] = -opposite[i - 1];
  nam::NamSlot quiet;
  (void)nam::nam_slot_install(quiet, std::make_unique<fx_test::GainModel>(1.0f), 1.0f, 1.0f);
  run_in_blocks(quiet, opposite, 256);
  EXPECT_EQ(fx_test::peak_abs(opposite), 0.0);
}

TEST(NamSlot, ModelChangesCrossfadeOver100Ms) {
  nam::NamSlot s;
  (void)nam::nam_slot_install(s, std::make_unique<fx_test::GainModel>(1.0f), 1.0f, 1.0f);
  EXPECT_EQ(s.fade_len, 4800u);
  EXPECT_EQ(s.old_output_level, 0.0f);
  // The first model fades in from silence: its amplitude grows linearly.
  std::vector<float> y = fx_test::stereo_sine(1000.0, 48000.0, 2400, 1.0);
  run_in_blocks(s, y, 240);
  auto amp = [&](const std::vector<float>& b, std::size_t from) {
    return fx_test::amplitude_at(std::span<const float>(b).subspan(2 * from, 2 * 48), 0, 1000.0, 48000.0);
  };
  EXPECT_NEAR(amp(y, 0), 24.0 / 4800.0, 0.01);
  EXPECT_NEAR(amp(y, 1200), 1224.0 / 4800.0, 0.01);
  EXPECT_NEAR(amp(y, 2352), 2376.0 / 4800.0, 0.01);
  EXPECT_EQ(s.fade_pos, 2400u);

  // 50 ms later a second model (gain 2, level 0.5) fades in over the first.
  auto first_change = nam::nam_slot_install(s, std::make_unique<fx_test::GainModel>(2.0f), 1.0f, 0.5f);
  EXPECT_FALSE(first_change.first);  // the first fade had no outgoing model
  EXPECT_EQ(s.fade_pos, 0u);
  EXPECT_EQ(s.old_output_level, 1.0f);
  ASSERT_TRUE(s.old_model);
  y = fx_test::stereo_sine(1000.0, 48000.0, 4800, 1.0);
  run_in_blocks(s, y, 256);
  // Both paths give the same level (1 x 1 and 2 x 0.5), so the blend stays at 1.
  EXPECT_NEAR(amp(y, 2400), 1.0, 0.01);
  EXPECT_EQ(s.fade_pos, 4800u);

  // A change during a fade releases the model that was fading out.
  (void)nam::nam_slot_install(s, std::make_unique<fx_test::GainModel>(3.0f), 1.0f, 1.0f);
  auto during_fade = nam::nam_slot_install(s, std::make_unique<fx_test::GainModel>(4.0f), 1.0f, 1.0f);
  EXPECT_TRUE(during_fade.first);
  auto all = nam::nam_slot_unload(s);
  EXPECT_TRUE(all.first && all.second);
  const std::vector<float> x = fx_test::stereo_noise(256, 0.5);
  y = x;
  nam::nam_slot_process(s, y);
  EXPECT_EQ(y, x);
}

TEST(NamSlot, GainsClipFlagAndDcCoefficient) {
  nam::NamSlot s;
  (void)nam::nam_slot_install(s, std::make_unique<fx_test::GainModel>(1.0f), 1.0f, 1.0f);
  EXPECT_TRUE(nam::nam_slot_set_param(s, "input_gain", 30.0f));
  EXPECT_NEAR(s.input_gain_req, std::pow(10.0f, 24.0f / 20.0f), 1e-4);
  EXPECT_TRUE(nam::nam_slot_set_param(s, "output_gain", -80.0f));
  EXPECT_NEAR(s.output_gain_req, 1e-3f, 1e-7);
  EXPECT_FALSE(nam::nam_slot_set_param(s, "post_fx", 1.0f));
  nam::nam_slot_set_sample_rate(s, 48000.0f);
  std::vector<float> y = fx_test::stereo_sine(1000.0, 48000.0, 256, 1.0);
  nam::nam_slot_process(s, y);
  EXPECT_TRUE(s.input_clipped);
  EXPECT_NEAR(nam::nam_dc_coef(48000.0f), 0.998953f, 1e-6);
  EXPECT_NEAR(nam::nam_dc_coef(96000.0f), 1.0f - 50.265482f / 96000.0f, 1e-6);
  EXPECT_EQ(nam::nam_dc_coef(100.0f), 0.9f);
}

TEST(NamSlot, RetimingPrewarmsAndRecoveryResetsBothModels) {
  nam::NamSlot s;
  fx_test::ModelCalls a, b;
  (void)nam::nam_slot_install(s, std::make_unique<fx_test::GainModel>(1.0f, &a), 1.0f, 1.0f);
  (void)nam::nam_slot_install(s, std::make_unique<fx_test::GainModel>(1.0f, &b), 1.0f, 1.0f);
  nam::nam_slot_reset(s);
  EXPECT_EQ(a.resets, 1);
  EXPECT_EQ(b.resets, 1);
  nam::nam_slot_set_sample_rate(s, 96000.0f);
  EXPECT_EQ(b.prewarms, 1);
  EXPECT_EQ(a.prewarms, 0);
  EXPECT_EQ(s.fade_len, 9600u);
  EXPECT_EQ(s.fade_pos, s.fade_len);  // the crossfade ended
  std::vector<float> y = fx_test::stereo_noise(300, 0.5);
  nam::nam_slot_process(s, y);
  EXPECT_EQ(a.processed, 0u);  // the outgoing model no longer runs
}

TEST(NamSlot, CrossfadingAllocatesNothing) {
  nam::NamSlot s;
  (void)nam::nam_slot_install(s, std::make_unique<fx_test::DelayModel>(10), 1.0f, 1.0f);
  (void)nam::nam_slot_install(s, std::make_unique<fx_test::DelayModel>(20), 1.0f, 1.0f);
  std::vector<float> y = fx_test::stereo_noise(5000, 0.5);
  test_support::CountAllocations count;
  nam::nam_slot_process(s, y);
  nam::nam_slot_reset(s);
  EXPECT_EQ(count.counts().allocations, 0u);
  EXPECT_EQ(count.counts().frees, 0u);
}

}  // namespace
