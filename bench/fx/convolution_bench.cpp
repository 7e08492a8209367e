// The IR reverb against Debian's zita-convolver on one 3 s stereo response at
// 48 kHz, side by side in one run. Each benchmark iteration convolves one
// second of stereo noise through both engines, block by block, and measures the
// CPU time of every thread of the process (zita runs its long partitions on
// threads of its own, in synchronous mode so that all its work is counted).
// Counters: "ours_cpu_per_s" and "zita_cpu_per_s" are CPU seconds per second of
// audio; "ratio" is ours / zita (the goal at 64 frames is at most 1.2).
// Our engine has no latency; zita's is one block.
#include <benchmark/benchmark.h>
#include <sched.h>
#include <time.h>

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
  for (auto _ : state) {
    const double t0 = process_cpu_seconds();
    for (std::size_t at = 0; at + 2 * block <= input.size(); at += 2 * block) {
      std::copy_n(input.begin() + static_cast<std::ptrdiff_t>(at), 2 * block, work.begin());
      ir::ir_reverb_process(ours, work);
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
      zita.process(true);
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
}
BENCHMARK(BM_IrReverbVsZita)->Arg(64)->Arg(256)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

}  // namespace
