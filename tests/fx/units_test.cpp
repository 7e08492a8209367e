// Properties every effect unit shares, checked against the unit itself as the
// oracle: reset returns it to the state of a fresh unit (also after NaN and
// infinite blocks), its output is finite again once reset, and, for units
// without per-block interpolation, a block gives the same samples as the same
// frames processed one at a time.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "fx_test_util.h"
#include "quiravo-fx/src/centaur.h"
#include "quiravo-fx/src/chorus.h"
#include "quiravo-fx/src/compressor.h"
#include "quiravo-fx/src/constants.h"
#include "quiravo-fx/src/dc_blocker.h"
#include "quiravo-fx/src/delay.h"
#include "quiravo-fx/src/eq_parametric.h"
#include "quiravo-fx/src/filter_stage.h"
#include "quiravo-fx/src/inflamer.h"
#include "quiravo-fx/src/ir.h"
#include "quiravo-fx/src/mastering2.h"
#include "quiravo-fx/src/ott.h"
#include "quiravo-fx/src/reverb_slot.h"

namespace {

using namespace quiravo::fx;

// A unit behind three operations, built and configured the same way each time.
struct Unit {
  // Each call receives interleaved two-channel samples, two per frame, because run_blocks slices
  // the buffer in steps of 2 * block_frames; the unit is expected to process in place.
  std::function<void(std::span<float>)> process;
  // Takes a sample rate, but some kinds ignore it and reset at a rate of their own, so the reset
  // unit still matches one made fresh.
  std::function<void(float)> reset;
};

// block_invariant is false only for the chorus, which the two block-size tests skip; the reset and
// silence tests still run it.
struct UnitKind {
  std::string name;
  std::function<Unit()> make;
  bool block_invariant;
};

// make builds a new T on every call and applies configure, so each test gets units that start
// identical. Both lambdas in the returned Unit hold the same shared_ptr, so process and reset
// always act on one instance and keep it alive.
template <class T, class Configure, class Process, class Reset>
UnitKind kind(std::string name, Configure configure, Process process, Reset reset, bool block_invariant) {
  return {name,
          [=] {
            auto u = std::make_shared<T>();
            configure(*u);
            return Unit{[u, process](std::span<float> b) { process(*u, b); }, [u, reset](float sr) { reset(*u, sr); }};
          },
          block_invariant};
}

// The kind list is rebuilt on each call, so no unit state carries over between tests. Several
// kinds use a set-sample-rate or clear-state call as their reset.
std::vector<UnitKind> all_units() {
  return {
      kind<filter_stage::FilterStage>(
          "filter stage",
          [](filter_stage::FilterStage& s) {
            filter_stage::filter_stage_set_param(s, "xhighpass", "freq", 0.3f);
            filter_stage::filter_stage_set_param(s, "ylowpass", "freq", 0.6f);
            filter_stage::filter_stage_set_param(s, "eq3", "hi", 0.9f);
          },
          filter_stage::filter_stage_process, filter_stage::filter_stage_set_sample_rate, true),
      kind<compressor::Compressor>(
          "compressor multi", [](compressor::Compressor& c) { compressor::compressor_set_param(c, "fire_gain", 0.8f); },
          compressor::compressor_process, compressor::compressor_reset, true),
      kind<compressor::Compressor>(
          "compressor vintage", [](compressor::Compressor& c) { compressor::compressor_set_model(c, "vintage"); },
          compressor::compressor_process, compressor::compressor_reset, true),
      kind<compressor::Compressor>(
          "compressor digital",
          [](compressor::Compressor& c) {
            compressor::compressor_set_model(c, "digital");
            compressor::compressor_set_param(c, "digital_makeup", 6.0f);
          },
          compressor::compressor_process, compressor::compressor_reset, true),
      kind<centaur::Centaur>(
          "centaur", [](centaur::Centaur& c) { centaur::centaur_set_param(c, "gain", 0.7f); }, centaur::centaur_process,
          centaur::centaur_set_sample_rate, true),
      kind<chorus::Chorus>(
          "chorus",
          [](chorus::Chorus& c) {
            chorus::chorus_set_param(c, "speed", 0.6f);
            chorus::chorus_set_param(c, "regen", 0.4f);
            chorus::chorus_set_param(c, "buffer", 0.3f);
          },
          chorus::chorus_process, chorus::chorus_reset, false),
      kind<delay::Delay>(
          "delay",
          [](delay::Delay& d) {
            delay::delay_set_param(d, "dry_wet", 0.6f);
            delay::delay_set_param(d, "time", 0.9f);
          },
          delay::delay_process, delay::delay_reset, true),
      kind<delay::Delay>(
          "delay ping-pong at 96 kHz",
          [](delay::Delay& d) {
            delay::delay_set_param(d, "ping_pong", 1.0f);
            delay::delay_set_param(d, "time", 1.0f);
            // The fresh unit is set to 96 kHz here, and the reset lambda below ignores the 48000
            // the tests pass and resets to 96 kHz again, so a reset unit and a fresh one run at
            // the same rate.
            delay::delay_reset(d, 96000.0f);
          },
          delay::delay_process, [](delay::Delay& d, float) { delay::delay_reset(d, 96000.0f); }, true),
      kind<reverb_slot::ReverbSlot>(
          "reverb slot algo",
          [](reverb_slot::ReverbSlot& s) {
            // Receives any response the slot gives up; it is discarded when configure returns.
            quiravo::fx::ir_reverb::PreparedIr retired;
            reverb_slot::reverb_slot_set_param(s, "type_algo", 1.0f, retired);
            reverb_slot::reverb_slot_set_param(s, "regen", 0.4f, retired);
            reverb_slot::reverb_slot_set_param(s, "wetness", 0.7f, retired);
            reverb_slot::reverb_slot_set_param(s, "predelay_ms", 5.0f, retired);
          },
          reverb_slot::reverb_slot_process, reverb_slot::reverb_slot_reset, true),
      kind<inflamer::Inflamer>(
          "inflamer", [](inflamer::Inflamer& i) { inflamer::inflamer_set_param(i, "drive", 0.9f); },
          inflamer::inflamer_process, inflamer::inflamer_set_sample_rate, true),
      kind<reverb_slot::ReverbSlot>(
          "reverb slot with a response",
          [](reverb_slot::ReverbSlot& s) {
            ir_reverb::PreparedIr retired;
            reverb_slot::reverb_slot_set_param(s, "wetness", 0.7f, retired);
            // The load has to begin before the response is prepared, because prepare takes the
            // ticket's generation and install accepts the prepared result against it.
            auto ticket = reverb_slot::reverb_slot_begin_load(s);
            auto [l, r] = ir_reverb::make_ir_channel_pair(fx_test::stereo_noise(3000, 0.2, 5),
                                                          fx_test::stereo_noise(3000, 0.2, 6));
            auto p = ir_reverb::ir_reverb_prepare_ir(l, r, ticket->generation, 1.0f, 48000.0f);
            reverb_slot::reverb_slot_install_ir(s, *p);
          },
          reverb_slot::reverb_slot_process, reverb_slot::reverb_slot_reset, true),
      kind<cabinet_ir::CabinetIr>(
          "cabinet",
          [](cabinet_ir::CabinetIr& c) {
            // The result of install is cast to void, so a failed install goes unnoticed here.
            auto p = cabinet_ir::cabinet_ir_prepare(fx_test::stereo_noise(700, 0.2, 8), fx_test::stereo_noise(700, 0.2, 9),
                                                    48000.0f);
            (void)cabinet_ir::cabinet_ir_install(c, *p);
          },
          cabinet_ir::cabinet_ir_process, [](cabinet_ir::CabinetIr& c, float) { cabinet_ir::cabinet_ir_clear_state(c); },
          true),
      kind<eq_parametric::ParametricEq>(
          "parametric eq",
          [](eq_parametric::ParametricEq& e) {
            eq_parametric::parametric_eq_set_param(e, "band_2_gain", 9.0f);
            eq_parametric::parametric_eq_set_param(e, "hpf_freq", 120.0f);
            eq_parametric::parametric_eq_set_param(e, "band_0_channel", 1.0f);
          },
          eq_parametric::parametric_eq_process, eq_parametric::parametric_eq_set_sample_rate, true),
      kind<ott::Ott>(
          "ott", [](ott::Ott& o) { ott::ott_set_param(o, "depth", 0.8f); }, ott::ott_process, ott::ott_set_sample_rate,
          true),
      kind<mastering::MasteringStage>(
          "tapehack2", [](mastering::MasteringStage& m) { mastering::mastering_set_param(m, "drive", 0.6f); },
          mastering::tapehack2_process, mastering::mastering_set_sample_rate, true),
      kind<mastering::MasteringStage>(
          "mastering2",
          [](mastering::MasteringStage& m) {
            mastering::mastering_set_type(m, "mastering2");
            mastering::mastering_set_param(m, "glue", 0.5f);
          },
          mastering::mastering2_process, mastering::mastering_set_sample_rate, true),
  };
}

// Fixed seed 777 and fixed sine parameters make every call with the same frame count return equal
// buffers, so a and b in the tests start bit-identical.
std::vector<float> signal(std::size_t frames) {
  std::vector<float> s = fx_test::stereo_sine(220.0, 48000.0, frames, 0.4);
  const std::vector<float> n = fx_test::stereo_noise(frames, 0.2, 777);
  for (std::size_t i = 0; i < s.size(); ++i) s[i] += n[i];
  return s;
}

// The last block may be shorter than the rest. For example, 9000 frames is 18000 samples; with
// 256-frame blocks that is 35 calls of 512 samples (17920) and a final call of 80 samples, which
// is 40 frames.
void run_blocks(Unit& u, std::vector<float>& buf, std::size_t block_frames) {
  for (std::size_t i = 0; i < buf.size(); i += 2 * block_frames) {
    u.process(std::span<float>(buf).subspan(i, std::min(2 * block_frames, buf.size() - i)));
  }
}

// A used unit, reset, must play a signal exactly as a fresh unit does: after an
// ordinary history and after one with NaN and infinite samples in it.
TEST(EffectUnits, ResetEqualsAFreshUnitAfterOrdinaryAndNonFiniteHistories) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  for (const UnitKind& k : all_units()) {
    for (bool poisoned : {false, true}) {
      Unit used = k.make();
      std::vector<float> history = signal(9000);
      if (poisoned) {
        // Index 6001 is odd, so with interleaved samples the infinity lands in the second channel,
        // while the NaN and the negative infinity land in the first.
        history[4000] = nan;
        history[6001] = inf;
        history[7000] = -inf;
      }
      run_blocks(used, history, 256);
      used.reset(48000.0f);

      Unit fresh = k.make();
      // EXPECT_EQ compares the float vectors exactly, so a reset unit has to reproduce a fresh
      // unit's samples bit for bit, not merely within a tolerance.
      std::vector<float> a = signal(20000), b = a;
      run_blocks(used, a, 256);
      run_blocks(fresh, b, 256);
      EXPECT_TRUE(fx_test::all_finite(a)) << k.name << (poisoned ? " after NaN" : "");
      EXPECT_EQ(a, b) << k.name << (poisoned ? " after NaN" : "");
    }
  }
}

// One call of 3000 frames against 3000 calls of one frame each; any state updated once per block
// instead of once per frame shows up as a difference.
TEST(EffectUnits, ABlockEqualsItsFramesProcessedOneAtATime) {
  for (const UnitKind& k : all_units()) {
    if (!k.block_invariant) continue;
    Unit whole = k.make(), framewise = k.make();
    std::vector<float> a = signal(3000), b = a;
    run_blocks(whole, a, 3000);
    run_blocks(framewise, b, 1);
    EXPECT_EQ(a, b) << k.name;
  }
}

TEST(EffectUnits, BlocksLongerThanTheWorkBuffersMatchShortBlocks) {
  for (const UnitKind& k : all_units()) {
    if (!k.block_invariant) continue;
    Unit whole = k.make(), pieces = k.make();
    // Passing a.size() / 2 as block_frames makes 2 * block_frames equal to the whole buffer, so
    // whole gets a single call of 3 * kMaxBlockFrames + 17 frames. That is longer than the work
    // buffers, so the unit has to split the block itself.
    std::vector<float> a = signal(3 * kMaxBlockFrames + 17), b = a;
    run_blocks(whole, a, a.size() / 2);
    run_blocks(pieces, b, 100);
    EXPECT_EQ(a, b) << k.name;
  }
}

TEST(EffectUnits, SilenceAfterResetStaysSilent) {
  for (const UnitKind& k : all_units()) {
    Unit u = k.make();
    std::vector<float> loud = signal(4000);
    run_blocks(u, loud, 256);
    u.reset(48000.0f);
    // 24000 frames of zeros, half a second at 48 kHz. The peak has to be exactly zero, so any tail
    // or denormal left behind by reset fails the test.
    std::vector<float> quiet(2 * 24000, 0.0f);
    run_blocks(u, quiet, 256);
    EXPECT_EQ(fx_test::peak_abs(quiet), 0.0) << k.name;
  }
}

}  // namespace
