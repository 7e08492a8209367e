// Per-block cost of every effect unit on a 256-frame stereo block at 48 kHz.
// Each benchmark reports "rt_percent", the block's processing time as a
// percentage of its real-time length (256 / 48000 s = 5.33 ms; printed with SI
// prefixes, so "29m" is 0.029 %); kernels with a plain reference are measured
// beside it.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

#include "quiravo-fx/src/biquad.h"
#include "quiravo-fx/src/dc_blocker.h"
#include "quiravo-fx/src/filter_stage.h"
#include "quiravo-fx/src/kweighting.h"
#include "quiravo-fx/src/lufs.h"
#include "quiravo-fx/src/stage.h"

namespace {

constexpr std::size_t kFrames = 256;
constexpr double kBlockSeconds = static_cast<double>(kFrames) / 48000.0;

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
  state.counters["rt_percent"] = benchmark::Counter(static_cast<double>(state.iterations()) * kBlockSeconds / 100.0,
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Runs `process` on a fresh copy of a noise block each iteration (the copy is
// part of the cost and the same for every unit).
template <class F>
void run_blocks(benchmark::State& state, F&& process) {
  const std::vector<float> source = noise_block();
  std::vector<float> block(source.size());
  for (auto _ : state) {
    std::copy(source.begin(), source.end(), block.begin());
    process(std::span<float>(block));
    benchmark::DoNotOptimize(block.data());
    benchmark::ClobberMemory();
  }
  report_budget(state);
}

void BM_BiquadStereo(benchmark::State& state) {
  quiravo::fx::biquad::Biquad l, r;
  quiravo::fx::biquad::biquad_design_peak(l, 48000, 1000, 6, 1);
  r = l;
  run_blocks(state, [&](std::span<float> b) { quiravo::fx::biquad::process_stereo(l, r, b); });
}
BENCHMARK(BM_BiquadStereo);

// Plain reference: direct form I with explicit history, one channel at a time.
void BM_BiquadStereoReferenceDf1(benchmark::State& state) {
  quiravo::fx::biquad::Biquad c;
  quiravo::fx::biquad::biquad_design_peak(c, 48000, 1000, 6, 1);
  double x1[2] = {}, x2[2] = {}, y1[2] = {}, y2[2] = {};
  run_blocks(state, [&](std::span<float> b) {
    for (int ch = 0; ch < 2; ++ch) {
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
    benchmark::DoNotOptimize(quiravo::fx::kweighting::kweighted_block_energy(k, b));
  });
}
BENCHMARK(BM_KWeightedBlockEnergy);

// The wrapper alone around a pass-through unit, at rest and while measuring.
void BM_StageWrapperIdle(benchmark::State& state) {
  quiravo::fx::stage::StageRecords rec;
  const auto timing = quiravo::fx::stage::stage_timing_for(48000.0f);
  run_blocks(state, [&](std::span<float> b) { quiravo::fx::stage::run_stage(rec, timing, b, [](std::span<float>) {}); });
}
BENCHMARK(BM_StageWrapperIdle);

void BM_StageWrapperMeasuring(benchmark::State& state) {
  quiravo::fx::stage::StageRecords rec;
  const auto timing = quiravo::fx::stage::stage_timing_for(48000.0f);
  run_blocks(state, [&](std::span<float> b) {
    if (!rec.loudness_match.active) quiravo::fx::stage::start_loudness_match(rec, 0, false);
    if (!rec.gain_capture.capturing) quiravo::fx::stage::start_gain_capture(rec);
    quiravo::fx::stage::run_stage(rec, timing, b, [](std::span<float>) {});
  });
}
BENCHMARK(BM_StageWrapperMeasuring);

}  // namespace
