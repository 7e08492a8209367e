// A synth note start and its ticks allocate nothing and take no lock, unison 8
// and a noise clip included, once the wavetables are warm; nor do the ticks,
// resets and style changes of the distortion unit and the modulation graphs,
// nor the effects chain's control update, processing (mode crossfades and the
// non-finite guard included), meter publishing and idle reset.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <span>
#include <vector>
#include <memory>

#include "support/alloc_counter.h"
#include "support/lock_counter.h"
#include "synth/fx_chain.h"
#include "synth/expression_table.h"
#include "synth/oversample.h"
#include "synth/synth_modfx.h"
#include "synth/synth_voice.h"
#include "synth/wavetables.h"

namespace quiravo::synth {
namespace {

// The wavetables are warmed and the expression table reset outside the counted scope, so any
// one-time setup is not counted. The note start itself, one second of ticks at unison 1 and then
// at 8, and a lift at sample 24000 are all inside it.
TEST(SynthVoiceRealtime, NoteStartAndTicksAllocateNothingAndTakeNoLock) {
  warm_synth_wavetables();
  expression_table().reset();
  // The clip is built before counting; passing the shared_ptr later only touches its reference
  // count.
  auto clip = std::make_shared<NoiseClip>();
  clip->samples.assign(4800, 0.1f);
  SynthParams p;
  p.noise_enabled = true;
  p.noise_level = 0.3f;
  p.noise_keytrack = true;
  p.lfo1_to_pitch = 0.2f;
  p.lfo2_to_pan = 0.5f;
  p.mod_env1_to_cutoff = 0.3f;
  p.filter_type = SynthFilterType::Lp48;
  auto voice = std::make_unique<SynthVoice>();
  float sum = 0.0f;
  std::size_t allocations = 0, frees = 0, locks = 0;
  for (std::uint8_t unison : {1, 8}) {
    p.unison_voices = unison;
    test_support::CountLocks lock_count;
    {
      test_support::CountAllocations count;
      synth_voice_note_on(*voice, 60, 100, p, SynthExprSource{1, 2, 0}, 3, clip, false, 0, 48000.0f);
      for (int i = 0; i < 48000; ++i) {
        // A unison voice ticks in stereo, so the matching tick function must be chosen for each
        // sample.
        if (voice->has_unison()) {
          const auto [l, r] = synth_voice_tick_unison(*voice);
          sum += l + r;
        } else {
          sum += synth_voice_tick(*voice);
        }
        if (i == 24000) synth_voice_apply_lift(*voice);
      }
      allocations += count.counts().allocations;
      frees += count.counts().frees;
    }
    locks += lock_count.locks();
  }
  EXPECT_EQ(allocations, 0u);
  EXPECT_EQ(frees, 0u);
  EXPECT_EQ(locks, 0u);
  // A non-zero sum shows the voice actually produced sound.
  EXPECT_NE(sum, 0.0f);
}

TEST(SynthEffectsRealtime, DistortionAndGraphsAllocateNothingAndTakeNoLock) {
  DistortionUnit unit = distortion_unit_new(48000.0f);
  auto phase = graph::make_cell(0.0f), depth = graph::make_cell(0.7f);
  Chorus2Graph chorus = chorus2_graph_new(0, phase, depth);
  FlangerGraph flanger = flanger_graph_new(phase, depth, 0.25f);
  PhaserGraph phaser = phaser_graph_new(phase, depth, 0.0f);
  ModFxGraph* graphs[] = {&chorus, &flanger, &phaser};
  for (ModFxGraph* g : graphs) g->set_sample_rate(48000.0);
  float sum = 0.0f;
  test_support::CountLocks lock_count;
  test_support::CountAllocations count;
  for (int i = 0; i < 48000; ++i) {
    if (i % 4800 == 0) distortion_unit_set_style(unit, static_cast<DistortionStyle>((i / 4800) % 5));
    if (i == 30000) {
      distortion_unit_clear(unit);
      for (ModFxGraph* g : graphs) g->reset();
    }
    *phase += 0.5f / 48000.0f;
    const float x = 0.5f * std::sin(0.01f * static_cast<float>(i));
    sum += distortion_unit_tick(unit, x).second;
    for (ModFxGraph* g : graphs) sum += g->tick(x);
  }
  EXPECT_EQ(count.counts().allocations, 0u);
  EXPECT_EQ(count.counts().frees, 0u);
  EXPECT_EQ(lock_count.locks(), 0u);
  EXPECT_TRUE(std::isfinite(sum));
  EXPECT_NE(sum, 0.0f);
}

// update_synth_fx_chain runs outside the counted scope. Inside it, blocks alternate between 4096
// and 256 frames, and the controls change every block. The last argument turns false from block 30
// on.
TEST(SynthEffectsRealtime, TheEffectsChainAllocatesNothingAndTakesNoLock) {
  SynthParams p;
  p.distortion_enabled = p.chorus_enabled = p.delay_enabled = p.reverb_enabled = true;
  p.eq_enabled = p.ott_enabled = p.tape_enabled = true;
  p.distortion_mix = p.chorus_mix = p.delay_mix = p.reverb_mix = 0.5f;
  p.wheel_to_reverb_mix = 0.3f;
  p.mod_env1_to_dist_drive = 0.4f;
  p.eq_bands = {SynthEqBand{"peak", 2000.0f, 4.0f, 1.0f, "filter", "side", true, false}};
  p.synth_in_trim = -1.0f;
  SynthFxChain chain = synth_fx_new(48000.0f);
  chain.meter_publish = true;
  // Sized for the largest block of 4096 interleaved stereo frames; shorter blocks use a span over
  // its front.
  std::vector<float> block(2 * 4096);
  std::size_t allocations = 0, frees = 0, locks = 0;
  float sum = 0.0f;
  // Each mode, switched to from the one before so its crossfade runs too.
  for (ModFxMode mode : {ModFxMode::Chorus2, ModFxMode::Flanger, ModFxMode::Phaser, ModFxMode::Chorus1}) {
    p.modfx_mode = mode;
    update_synth_fx_chain(chain, p);  // on a command thread in the application
    test_support::CountLocks lock_count;
    {
      test_support::CountAllocations count;
      for (int b = 0; b < 40; ++b) {
        const std::size_t frames = b % 3 == 0 ? 4096 : 256;
        for (std::size_t i = 0; i < frames; ++i) {
          block[2 * i] = 0.5f * std::sin(0.01f * static_cast<float>(i + 256 * b));
          block[2 * i + 1] = -block[2 * i];
        }
        // Index 7 is the right channel of frame 3. The finiteness check on sum relies on the
        // chain's non-finite guard.
        if (b == 20) block[7] = std::numeric_limits<float>::quiet_NaN();
        synth_fx_update_controls(chain, frames, static_cast<std::uint8_t>(b * 3), 20, b < 30);
        synth_fx_process(chain, std::span<float>(block.data(), 2 * frames));
        sum += block[10];
      }
      // Reset and zero-meter publishing are counted as well, once per mode.
      synth_fx_reset(chain);
      publish_zero_meters(chain);
      allocations += count.counts().allocations;
      frees += count.counts().frees;
    }
    locks += lock_count.locks();
  }
  EXPECT_EQ(allocations, 0u);
  EXPECT_EQ(frees, 0u);
  EXPECT_EQ(locks, 0u);
  EXPECT_TRUE(std::isfinite(sum));
  EXPECT_NE(sum, 0.0f);
}

}  // namespace
}  // namespace quiravo::synth
