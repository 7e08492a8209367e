// Per-block cost of every effect unit on a 256-frame stereo block at 48 kHz.
// Each benchmark reports "rt_percent", the block's processing time as a
// percentage of its real-time length (256 / 48000 s = 5.33 ms). It is computed
// as an inverted rate, so the library prints it with a time suffix: "1.92s"
// reads 1.92 %, "4.6ms" 0.0046 %. Kernels with a plain reference are measured
// beside it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "quiravo-fx/src/biquad.h"
#include "quiravo-fx/src/chain.h"
#include "quiravo-fx/src/eq_parametric.h"
#include "quiravo-fx/src/ir.h"
#include "quiravo-fx/src/mastering2.h"
#include "quiravo-fx/src/ott.h"
#include "quiravo-fx/src/centaur.h"
#include "quiravo-fx/src/chorus.h"
#include "quiravo-fx/src/compressor.h"
#include "quiravo-fx/src/dc_blocker.h"
#include "quiravo-fx/src/delay.h"
#include "quiravo-fx/src/inflamer.h"
#include "quiravo-fx/src/filter_stage.h"
#include "quiravo-fx/src/kweighting.h"
#include "quiravo-fx/src/lufs.h"
#include "quiravo-fx/src/reverb_slot.h"
#include "quiravo-fx/src/stage.h"

namespace {

// Counted per channel: blocks are interleaved stereo, so each buffer holds 2 × 256 = 512 floats.
constexpr std::size_t kFrames = 256;
// 256 / 48000 ≈ 0.005333 s, the length every rt_percent is measured against; it stays at 48 kHz
// even where a unit runs at another rate.
constexpr double kBlockSeconds = static_cast<double>(kFrames) / 48000.0;

// A xorshift32 sequence from a fixed seed, so every call and every benchmark gets the same 512
// samples; s / 2^31 − 1 maps [0, 2^32) onto [−1, 1), and the 0.5 scales that to [−0.5, 0.5).
std::vector<float> noise_block() {
  std::vector<float> v(2 * kFrames);
  std::uint32_t s = 2463534242u;
  for (float& x : v) {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    x = static_cast<float>(0.5 * (static_cast<double>(s) / 2147483648.0 - 1.0));
  }
  return v;
}

// Time per iteration as a percentage of the block's real-time length: an
// inverted rate of (iterations x block length / 100) per elapsed second.
void report_budget(benchmark::State& state) {
  // The value V = iterations × 0.005333 / 100; kIsRate divides it by the elapsed seconds T and
  // kInvert takes the reciprocal, giving 100 × (T / iterations) / 0.005333. At 0.1024 ms per block
  // that is 0.1024 / 5.333 × 100 = 1.92, printed as "1.92s".
  state.counters["rt_percent"] = benchmark::Counter(static_cast<double>(state.iterations()) * kBlockSeconds / 100.0,
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Runs `process` on a fresh copy of a noise block each iteration (the copy is
// part of the cost and the same for every unit).
template <class F>
void run_blocks(benchmark::State& state, F&& process) {
  // Built once, outside the timed loop; only the copy into `block` is repeated.
  const std::vector<float> source = noise_block();
  std::vector<float> block(source.size());
  for (auto _ : state) {
    // Restores the same input every round; without it each round would process the previous
    // round's output, so the measured signal could drift toward silence or grow.
    std::copy(source.begin(), source.end(), block.begin());
    process(std::span<float>(block));
    // Together with ClobberMemory, keeps the compiler from dropping processing whose result is
    // never read.
    benchmark::DoNotOptimize(block.data());
    benchmark::ClobberMemory();
  }
  report_budget(state);
}

void BM_BiquadStereo(benchmark::State& state) {
  quiravo::fx::biquad::Biquad l, r;
  quiravo::fx::biquad::biquad_design_peak(l, 48000, 1000, 6, 1);
  // The right channel gets the same design as the left; both are then passed separately to
  // process_stereo.
  r = l;
  run_blocks(state, [&](std::span<float> b) { quiravo::fx::biquad::process_stereo(l, r, b); });
}
BENCHMARK(BM_BiquadStereo);

// Plain reference: direct form I with explicit history, one channel at a time.
void BM_BiquadStereoReferenceDf1(benchmark::State& state) {
  quiravo::fx::biquad::Biquad c;
  quiravo::fx::biquad::biquad_design_peak(c, 48000, 1000, 6, 1);
  // Per-channel history in double, [0] left and [1] right, starting at zero; captured by
  // reference, so it carries over from one round to the next like a real filter's.
  double x1[2] = {}, x2[2] = {}, y1[2] = {}, y2[2] = {};
  run_blocks(state, [&](std::span<float> b) {
    for (int ch = 0; ch < 2; ++ch) {
      // Starting at ch and stepping by 2 walks one channel of the interleaved block: channel 0
      // takes 0, 2, 4, …, channel 1 takes 1, 3, 5, ….
      for (std::size_t i = ch; i < b.size(); i += 2) {
        const double x = b[i];
        const double y = c.b0 * x + c.b1 * x1[ch] + c.b2 * x2[ch] - c.a1 * y1[ch] - c.a2 * y2[ch];
        x2[ch] = x1[ch];
        x1[ch] = x;
        y2[ch] = y1[ch];
        y1[ch] = y;
        b[i] = static_cast<float>(y);
      }
    }
  });
}
BENCHMARK(BM_BiquadStereoReferenceDf1);

void BM_DcBlocker(benchmark::State& state) {
  quiravo::fx::dc_blocker::DcBlocker dc(15.0);
  run_blocks(state, [&](std::span<float> b) { quiravo::fx::dc_blocker::dc_blocker_process(dc, b); });
}
BENCHMARK(BM_DcBlocker);

void BM_DcBlockerResting(benchmark::State& state) {
  quiravo::fx::dc_blocker::DcBlocker dc(15.0);
  // Starts idle_frames at idle_hold and feeds the same all-zero buffer, without run_blocks' copy,
  // so the unit sees only silence from its first block.
  dc.idle_frames = dc.idle_hold;
  std::vector<float> zeros(2 * kFrames, 0.0f);
  for (auto _ : state) {
    quiravo::fx::dc_blocker::dc_blocker_process(dc, zeros);
    benchmark::DoNotOptimize(zeros.data());
  }
  report_budget(state);
}
BENCHMARK(BM_DcBlockerResting);

void BM_FilterStage(benchmark::State& state) {
  quiravo::fx::filter_stage::FilterStage fs;
  quiravo::fx::filter_stage::filter_stage_set_param(fs, "xhighpass", "freq", 0.2f);
  quiravo::fx::filter_stage::filter_stage_set_param(fs, "ylowpass", "freq", 0.8f);
  run_blocks(state, [&](std::span<float> b) { quiravo::fx::filter_stage::filter_stage_process(fs, b); });
}
BENCHMARK(BM_FilterStage);

void BM_LufsMeterFeed(benchmark::State& state) {
  quiravo::fx::lufs::LufsMeter m;
  run_blocks(state, [&](std::span<float> b) { quiravo::fx::lufs::lufs_meter_feed(m, b); });
}
BENCHMARK(BM_LufsMeterFeed);

void BM_KWeightedBlockEnergy(benchmark::State& state) {
  quiravo::fx::kweighting::KWeighting k;
  run_blocks(state, [&](std::span<float> b) {
    // The returned energy is otherwise unused; DoNotOptimize keeps the call from being removed.
    benchmark::DoNotOptimize(quiravo::fx::kweighting::kweighted_block_energy(k, b));
  });
}
BENCHMARK(BM_KWeightedBlockEnergy);

// The wrapper alone around a pass-through unit, at rest and while measuring.
void BM_StageWrapperIdle(benchmark::State& state) {
  quiravo::fx::stage::StageRecords rec;
  const auto timing = quiravo::fx::stage::stage_timing_for(48000.0f);
  // An empty unit, so the time is run_stage's own work around it.
  run_blocks(state, [&](std::span<float> b) { quiravo::fx::stage::run_stage(rec, timing, b, [](std::span<float>) {}); });
}
BENCHMARK(BM_StageWrapperIdle);

void BM_StageWrapperMeasuring(benchmark::State& state) {
  quiravo::fx::stage::StageRecords rec;
  const auto timing = quiravo::fx::stage::stage_timing_for(48000.0f);
  run_blocks(state, [&](std::span<float> b) {
    // Started inside the block rather than once before the loop, and only when no longer active,
    // so a measurement that finishes mid-run begins again instead of being restarted on every
    // block.
    if (!rec.loudness_match.active) quiravo::fx::stage::start_loudness_match(rec, 0, false);
    if (!rec.gain_capture.capturing) quiravo::fx::stage::start_gain_capture(rec);
    quiravo::fx::stage::run_stage(rec, timing, b, [](std::span<float>) {});
  });
}
BENCHMARK(BM_StageWrapperMeasuring);

void BM_Compressor(benchmark::State& state, const char* model) {
  quiravo::fx::compressor::Compressor c;
  quiravo::fx::compressor::compressor_set_model(c, model);
  run_blocks(state, [&](std::span<float> b) { quiravo::fx::compressor::compressor_process(c, b); });
}
// Each capture passes its model name to compressor_set_model and is reported under that name.
BENCHMARK_CAPTURE(BM_Compressor, multi, "multi");
BENCHMARK_CAPTURE(BM_Compressor, vintage, "vintage");
BENCHMARK_CAPTURE(BM_Compressor, digital, "digital");

void BM_Centaur(benchmark::State& state) {
  quiravo::fx::centaur::Centaur c;
  quiravo::fx::centaur::centaur_set_param(c, "gain", 0.6f);
  run_blocks(state, [&](std::span<float> b) { quiravo::fx::centaur::centaur_process(c, b); });
}
BENCHMARK(BM_Centaur);

void BM_Chorus(benchmark::State& state) {
  quiravo::fx::chorus::Chorus c;
  quiravo::fx::chorus::chorus_set_param(c, "speed", 0.5f);
  quiravo::fx::chorus::chorus_set_param(c, "derez", static_cast<float>(state.range(0)) / 100.0f);
  run_blocks(state, [&](std::span<float> b) { quiravo::fx::chorus::chorus_process(c, b); });
}
// derez 0.5: the network every second frame; 0.55: nearly every frame.
BENCHMARK(BM_Chorus)->Arg(50)->Arg(55);

void BM_Delay(benchmark::State& state) {
  quiravo::fx::delay::Delay d;
  // The argument 0 or 1 becomes the "ping_pong" value 0.0 or 1.0, so both settings are measured.
  quiravo::fx::delay::delay_set_param(d, "ping_pong", static_cast<float>(state.range(0)));
  run_blocks(state, [&](std::span<float> b) { quiravo::fx::delay::delay_process(d, b); });
}
BENCHMARK(BM_Delay)->Arg(0)->Arg(1);

void BM_ReverbSlotAlgo(benchmark::State& state) {
  quiravo::fx::reverb_slot::ReverbSlot s;
  quiravo::fx::ir_reverb::PreparedIr retired;
  quiravo::fx::reverb_slot::reverb_slot_set_param(s, "type_algo", 0.0f, retired);
  quiravo::fx::reverb_slot::reverb_slot_set_param(s, "regen", 0.3f, retired);
  run_blocks(state, [&](std::span<float> b) { quiravo::fx::reverb_slot::reverb_slot_process(s, b); });
}
BENCHMARK(BM_ReverbSlotAlgo);

void BM_Inflamer(benchmark::State& state) {
  quiravo::fx::inflamer::Inflamer i;
  run_blocks(state, [&](std::span<float> b) { quiravo::fx::inflamer::inflamer_process(i, b); });
}
BENCHMARK(BM_Inflamer);

void BM_ParametricEq(benchmark::State& state) {
  quiravo::fx::eq_parametric::ParametricEq e;
  for (std::size_t i = 0; i < quiravo::fx::eq_parametric::kBands; ++i) {
    // Band i gets 100 × (i + 1) as its first value: band 0 gets 100, band 1 gets 200, and so on up
    // to kBands.
    quiravo::fx::eq_parametric::eq_set_band(e, i, 100.0 * static_cast<double>(i + 1), 3.0, 1.0);
  }
  run_blocks(state, [&](std::span<float> b) { quiravo::fx::eq_parametric::parametric_eq_process(e, b); });
}
BENCHMARK(BM_ParametricEq);

void BM_Ott(benchmark::State& state) {
  quiravo::fx::ott::Ott o;
  run_blocks(state, [&](std::span<float> b) { quiravo::fx::ott::ott_process(o, b); });
}
BENCHMARK(BM_Ott);

void BM_Mastering(benchmark::State& state) {
  quiravo::fx::mastering::MasteringStage m;
  // Argument 0 keeps the default type; argument 1 switches to "mastering2".
  if (state.range(0) == 1) quiravo::fx::mastering::mastering_set_type(m, "mastering2");
  run_blocks(state, [&](std::span<float> b) { quiravo::fx::mastering::mastering_process(m, b); });
}
BENCHMARK(BM_Mastering)->Arg(0)->Arg(1);

// A cabinet response of the largest size the loader passes at 48000 Hz
// (direct path) and its FFT path at 96000 Hz (the block stands for 256 frames
// at either rate).
void BM_CabinetIr(benchmark::State& state) {
  const float rate = static_cast<float>(state.range(0));
  quiravo::fx::cabinet_ir::CabinetIr c;
  (void)quiravo::fx::cabinet_ir::cabinet_ir_reinit(c, rate);
  // Both sizes span the same time: 4096 / 48000 = 8192 / 96000 ≈ 85.3 ms.
  const std::size_t taps = rate > 48000.0f ? 8192 : 4096;
  std::vector<float> response(taps);
  // An exponential decay with a 500-tap time constant, times (i mod 7 − 3) / 3, which cycles
  // through −1, −2/3, …, 1: tap 0 is −1, tap 3 is 0, tap 6 is exp(−6/500).
  for (std::size_t i = 0; i < taps; ++i) response[i] = std::exp(-static_cast<float>(i) / 500.0f) * ((i % 7) - 3.0f) / 3.0f;
  auto path = quiravo::fx::cabinet_ir::cabinet_ir_prepare(response, response, rate);
  // Both preparing and installing must succeed; otherwise the case is skipped instead of timing a
  // cabinet with no response.
  if (!path || !quiravo::fx::cabinet_ir::cabinet_ir_install(c, *path)) {
    state.SkipWithError("could not build the cabinet");
    return;
  }
  run_blocks(state, [&](std::span<float> b) { quiravo::fx::cabinet_ir::cabinet_ir_process(c, b); });
}
BENCHMARK(BM_CabinetIr)->Arg(48000)->Arg(96000);

// A one-pole stand-in for an amp model, so that the chain's cost is measured
// without a network's.
class OnePoleModel : public quiravo::fx::nam_inference::NamModel {
 public:
  void process(std::span<const float> in, std::span<float> out) noexcept override {
    // y = 0.5·y + 0.5·tanh(3x), a cheap smoothed saturator whose output stays within (−1, 1); from
    // rest, an input of 0.5 gives 0.5 × tanh(1.5) ≈ 0.453.
    for (std::size_t i = 0; i < in.size(); ++i) out[i] = state_ = 0.5f * state_ + 0.5f * std::tanh(3.0f * in[i]);
  }
  void prewarm(std::size_t) noexcept override {}
  // Clears the one sample of history.
  void reset() noexcept override { state_ = 0.0f; }

 private:
  float state_ = 0.0f;
};

// Both chains with every stage on: a 3 s reverb response, a 4096-tap cabinet,
// two stand-in amp models crossfading at every block, both analysers enabled.
void BM_BothChainsAllStagesOn(benchmark::State& state) {
  namespace ch = quiravo::fx::chain;
  auto fx = std::make_unique<ch::FxEffects>();
  std::vector<float> response(3 * 48000);
  std::uint32_t seed = 99;
  for (std::size_t i = 0; i < response.size(); ++i) {
    seed ^= seed << 13;
    seed ^= seed >> 17;
    seed ^= seed << 5;
    // seed / 2^32 − 0.5 lies in [−0.5, 0.5); the decay constant of 30000 frames is 0.625 s at 48
    // kHz.
    response[i] = static_cast<float>((static_cast<double>(seed) / 4294967296.0 - 0.5) * std::exp(-static_cast<double>(i) / 30000.0));
  }
  auto ticket = quiravo::fx::reverb_slot::reverb_slot_begin_load(fx->reverb);
  auto [l, r] = quiravo::fx::ir_reverb::make_ir_channel_pair(response, response);
  // Prepared with the generation of the load ticket just begun on the reverb slot.
  auto prepared = quiravo::fx::ir_reverb::ir_reverb_prepare_ir(l, r, ticket->generation, 1.0f, 48000.0f);
  // The cabinet takes the first 4096 frames of the same response, for both channels.
  auto cab = quiravo::fx::cabinet_ir::cabinet_ir_prepare(std::vector<float>(response.begin(), response.begin() + 4096),
                                                         std::vector<float>(response.begin(), response.begin() + 4096),
                                                         48000.0f);
  // If either response fails to build, the case is skipped before anything is installed.
  if (!prepared || !cab) {
    state.SkipWithError("could not build the responses");
    return;
  }
  quiravo::fx::reverb_slot::reverb_slot_install_ir(fx->reverb, *prepared);
  (void)quiravo::fx::cabinet_ir::cabinet_ir_install(fx->cabinet, *cab);
  (void)ch::fx_install_nam(*fx, std::make_unique<OnePoleModel>(), 1.0f, 1.0f);
  (void)ch::fx_install_nam(*fx, std::make_unique<OnePoleModel>(), 1.0f, 1.0f);
  fx->nam.fade_len = UINT64_MAX;  // the crossfade never ends: both models run
  ch::FxRetired retired;
  ch::fx_set_param(*fx, "reverb", "wetness", 0.4f, retired);
  quiravo::fx::spectrum::spectrum_set_enabled(fx->spectrum_input, true);
  quiravo::fx::spectrum::spectrum_set_enabled(fx->spectrum_post_eq, true);
  run_blocks(state, [&](std::span<float> b) {
    // The effects chain and then the master bus run in place on the same block, so the time covers
    // both in that order.
    ch::process_fx_chain(*fx, b);
    ch::process_master_bus(*fx, b);
  });
}
BENCHMARK(BM_BothChainsAllStagesOn);

}  // namespace
