// The IR reverb against Debian's zita-convolver on one 3 s stereo response at
// 48 kHz, side by side in one run. Each benchmark iteration convolves one
// second of stereo noise through both engines, block by block, and measures the
// CPU time of every thread of the process (zita runs its long partitions on
// threads of its own, in synchronous mode so that all its work is counted).
// Counters: "ours_cpu_per_s" and "zita_cpu_per_s" are CPU seconds per second of
// audio; "ratio" is ours / zita (the goal at 64 frames is at most 1.2).
// "ours_block_p99_pct" and "_max_pct" are the calling thread's CPU time for one
// block as a share of the block's length (99th percentile and worst), beside
// zita's caller's (its partitions run on its own threads); the goal at 64
// frames is at most 10 % at the 99th percentile, which the block that
// completes a 2048-frame partition decides.
// Our engine has no latency; zita's is one block.
#include <benchmark/benchmark.h>
#include <sched.h>
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>
#include <zita-convolver.h>

#include "quiravo-fx/src/ir_reverb.h"

namespace {

namespace ir = quiravo::fx::ir_reverb;

constexpr std::size_t kRate = 48000;
constexpr std::size_t kIrFrames = 3 * kRate;

std::vector<float> noise(std::size_t n, std::uint32_t seed, double decay_frames) {
  std::vector<float> v(n);
  std::uint32_t s = seed;
  for (std::size_t i = 0; i < n; ++i) {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    const double env = decay_frames > 0.0 ? std::exp(-static_cast<double>(i) / decay_frames) : 1.0;
    v[i] = static_cast<float>(0.5 * (static_cast<double>(s) / 2147483648.0 - 1.0) * env);
  }
  return v;
}

double thread_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// The q-quantile of the per-block times, as a percentage of `period` seconds.
double share_pct(std::vector<double> times, double q, double period) {
  if (times.empty()) return 0.0;
  const auto at = static_cast<std::size_t>(q * static_cast<double>(times.size() - 1));
  std::nth_element(times.begin(), times.begin() + static_cast<std::ptrdiff_t>(at), times.end());
  return 100.0 * times[at] / period;
}

double process_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

void BM_IrReverbVsZita(benchmark::State& state) {
  const auto block = static_cast<std::size_t>(state.range(0));
  std::vector<float> ir_l = noise(kIrFrames, 11, kRate * 0.8), ir_r = noise(kIrFrames, 29, kRate * 0.8);

  ir::IrReverb ours(static_cast<float>(kRate));
  auto [l, r] = ir::make_ir_channel_pair(ir_l, ir_r);
  auto prepared = ir::ir_reverb_prepare_ir(l, r, 1, 1.0f, static_cast<float>(kRate));
  if (!prepared) {
    state.SkipWithError("could not prepare the response");
    return;
  }
  ir::ir_reverb_install_ir(ours, *prepared);

  Convproc zita;
  if (zita.configure(2, 2, kIrFrames, static_cast<std::uint32_t>(block), static_cast<std::uint32_t>(block),
                     Convproc::MAXPART, 0.5f) != 0 ||
      zita.impdata_create(0, 0, 1, ir_l.data(), 0, kIrFrames) != 0 ||
      zita.impdata_create(1, 1, 1, ir_r.data(), 0, kIrFrames) != 0 || zita.start_process(0, SCHED_OTHER) != 0) {
    state.SkipWithError("zita-convolver could not start");
    return;
  }

  const std::vector<float> input = noise(2 * kRate, 7, 0.0);  // one second, interleaved
  std::vector<float> work(2 * block);
  double ours_cpu = 0.0, zita_cpu = 0.0;
  float sink = 0.0f;
  std::vector<double> ours_blocks, zita_blocks;
  ours_blocks.reserve(1 << 20);
  zita_blocks.reserve(1 << 20);
  for (auto _ : state) {
    const double t0 = process_cpu_seconds();
    for (std::size_t at = 0; at + 2 * block <= input.size(); at += 2 * block) {
      std::copy_n(input.begin() + static_cast<std::ptrdiff_t>(at), 2 * block, work.begin());
      const double b0 = thread_cpu_seconds();
      ir::ir_reverb_process(ours, work);
      if (ours_blocks.size() < ours_blocks.capacity()) ours_blocks.push_back(thread_cpu_seconds() - b0);
      sink += work[0];
    }
    const double t1 = process_cpu_seconds();
    for (std::size_t at = 0; at + 2 * block <= input.size(); at += 2 * block) {
      float* in_l = zita.inpdata(0);
      float* in_r = zita.inpdata(1);
      for (std::size_t i = 0; i < block; ++i) {
        in_l[i] = input[at + 2 * i];
        in_r[i] = input[at + 2 * i + 1];
      }
      const double b0 = thread_cpu_seconds();
      zita.process(true);
      if (zita_blocks.size() < zita_blocks.capacity()) zita_blocks.push_back(thread_cpu_seconds() - b0);
      sink += zita.outdata(0)[0] + zita.outdata(1)[0];
    }
    const double t2 = process_cpu_seconds();
    ours_cpu += t1 - t0;
    zita_cpu += t2 - t1;
  }
  benchmark::DoNotOptimize(sink);
  zita.stop_process();
  while (!zita.check_stop()) sched_yield();
  zita.cleanup();
  const double seconds = static_cast<double>(state.iterations());
  state.counters["ours_cpu_per_s"] = ours_cpu / seconds;
  state.counters["zita_cpu_per_s"] = zita_cpu / seconds;
  state.counters["ratio"] = zita_cpu > 0.0 ? ours_cpu / zita_cpu : 0.0;
  const double period = static_cast<double>(block) / static_cast<double>(kRate);
  state.counters["ours_block_p99_pct"] = share_pct(ours_blocks, 0.99, period);
  state.counters["ours_block_max_pct"] = share_pct(ours_blocks, 1.0, period);
  state.counters["zita_block_p99_pct"] = share_pct(zita_blocks, 0.99, period);
  state.counters["zita_block_max_pct"] = share_pct(zita_blocks, 1.0, period);
}
BENCHMARK(BM_IrReverbVsZita)->Arg(64)->Arg(256)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

}  // namespace
