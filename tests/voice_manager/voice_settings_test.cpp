// The page's voice settings as whole operations: clamps, stored values and
// their log lines.
#include "voice_manager/voice_settings.h"

#include <gtest/gtest.h>

#include <limits>

#include "support/scratch.h"
#include "synth/expression_table.h"

namespace quiravo::voice_manager {
namespace {

TEST(VoiceSettings, VolumeClampsAndLogsTheClampedValue) {
  quiravo::testing::RecordingLogger logger;
  SharedVoiceManager vm = new_voice_manager();
  struct Case {
    double db;
    float gain;
    const char* log;
  };
  // Requests are clamped to -60..0 dB. -60 gives a gain of exactly 0, 0 dB gives 1 and -6 dB gives
  // 10^(-6/20). The log shows the clamped figure, so -80 is logged as -60, and only the leading
  // part of the -6 dB line is given to the count.
  const Case cases[] = {
      {-80.0, 0.0f, "Volume set to -60 dB (gain: 0)"},
      {-60.0, 0.0f, "Volume set to -60 dB (gain: 0)"},
      {3.0, 1.0f, "Volume set to 0 dB (gain: 1)"},
      {-6.0, 0.50118723f, "Volume set to -6 dB (gain: 0.5011872"},
  };
  for (const Case& c : cases) {
    logger.clear();
    set_volume(*vm, c.db);
    EXPECT_FLOAT_EQ(vm->read()->volume_gain, c.gain) << c.db;
    EXPECT_EQ(logger.count(c.log), 1u) << c.db;
  }
}

TEST(VoiceSettings, SwitchesVoiceCountBendLimitAndSolfegeVowel) {
  quiravo::testing::RecordingLogger logger;
  SharedVoiceManager vm = new_voice_manager();
  set_accent_enabled(*vm, false);
  set_tuning_variation_enabled(*vm, false);
  set_solfege_ah_mode(*vm, true);
  {
    auto locked = vm->read();
    EXPECT_EQ(locked->accent_enabled, 0);
    EXPECT_EQ(locked->tuning_variation_enabled, 0);
    EXPECT_TRUE(locked->solfege_ah);
  }
  EXPECT_EQ(logger.count("[CORE] set_accent_enabled: false"), 1u);
  EXPECT_EQ(logger.count("[CORE] set_tuning_variation_enabled: false"), 1u);
  EXPECT_EQ(logger.count("[CORE] set_solfege_ah_mode: true"), 1u);

  // The free function clamps like the manager's method, so 2 reads back as 4 and 100 as 64.
  set_max_voices(*vm, 2);
  EXPECT_EQ(get_max_voices(*vm), 4u);
  set_max_voices(*vm, 100);
  EXPECT_EQ(get_max_voices(*vm), 64u);

  // Zero, negative, infinite and NaN limits are each replaced by 24, not by the 5 stored before
  // the call. The table is global, so it is restored to 24 afterwards.
  for (double bad : {0.0, -3.0, std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}) {
    synth::expression_table().mpe_bend_limit.store(5.0f);
    set_mpe_bend_limit(bad);
    EXPECT_EQ(synth::expression_table().mpe_bend_limit.load(), 24.0f) << bad;
  }
  set_mpe_bend_limit(2.0);
  EXPECT_EQ(synth::expression_table().mpe_bend_limit.load(), 2.0f);
  synth::expression_table().mpe_bend_limit.store(24.0f);
}

TEST(VoiceSettings, PlaybackSettingsLogTheValuesTheyStore) {
  quiravo::testing::RecordingLogger logger;
  SharedVoiceManager vm = new_voice_manager();
  // The NaN threshold and NaN master tune are stored and logged as 0, and anchor 13 is logged as
  // pitch class 1. The threshold lands in max_tune_correction.
  set_tuning(*vm, std::numeric_limits<float>::quiet_NaN(), 7, 13);
  set_master_tune_cents(*vm, std::numeric_limits<float>::quiet_NaN());
  set_sustain_mode(*vm, 3, nullptr);
  // Alterations are logged in the order given, with the repeated pitch class 1 kept as its own
  // entry.
  const std::pair<std::uint8_t, std::int8_t> entries[] = {{1, -3}, {6, 2}, {1, 0}};
  set_solfege_alterations(*vm, entries);
  set_gain_variation_enabled(*vm, true);
  EXPECT_EQ(logger.count("[CORE] set_tuning: threshold=0 cents, system=7, anchor_pc=1"), 1u);
  EXPECT_EQ(logger.count("[CORE] set_master_tune_cents: 0 cents"), 1u);
  EXPECT_EQ(logger.count("Sustain mode set to 3"), 1u);
  EXPECT_EQ(logger.count("[CORE] set_solfege_alterations: [(1, -3), (6, 2), (1, 0)]"), 1u);
  EXPECT_EQ(logger.count("[CORE] set_gain_variation_enabled: true"), 1u);
  auto locked = vm->read();
  EXPECT_EQ(locked->max_tune_correction, 0.0f);
  EXPECT_EQ(locked->master_tune_cents, 0.0f);
}

TEST(VoiceSettings, ReloadingTheNoiseClipFollowsTheChordsPatch) {
  SharedVoiceManager vm = new_voice_manager();
  // A placeholder clip is stored first, so the reload must actively clear it.
  vm->write()->noise_clip = std::make_shared<synth::NoiseClip>();
  // A patch that asks for no clip leaves none.
  reload_noise_clip(*vm, 44100.0f);
  EXPECT_EQ(vm->read()->noise_clip, nullptr);
  // One that asks for a clip that cannot be found leaves none either.
  {
    auto locked = vm->write();
    locked->synth_params[0].noise_sample = "no such clip";
    locked->noise_clip = std::make_shared<synth::NoiseClip>();
  }
  reload_noise_clip(*vm, 44100.0f);
  EXPECT_EQ(vm->read()->noise_clip, nullptr);
}

}  // namespace
}  // namespace quiravo::voice_manager
