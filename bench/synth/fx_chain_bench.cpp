// Synth effects chain cost: one 256-frame block at 48 kHz with every section
// on (distortion, the modulation effect, delay, reverb, EQ, OTT, tape, trims),
// once per modulation mode, reported as the share of the block's real-time
// budget (5.33 ms) one chain takes; the voice engine runs two chains a block.
#include <benchmark/benchmark.h>

#include <cmath>
#include <ctime>
#include <vector>

#include "synth/fx_chain.h"

namespace {

using namespace quiravo::synth;

constexpr float kRate = 48000.0f;
constexpr std::size_t kFrames = 256;
constexpr double kBlockBudgetNs = static_cast<double>(kFrames) / 48000.0 * 1e9;

SynthParams every_section(ModFxMode mode) {
  SynthParams p;
  p.distortion_enabled = p.chorus_enabled = p.delay_enabled = p.reverb_enabled = true;
  p.eq_enabled = p.ott_enabled = p.tape_enabled = true;
  p.modfx_mode = mode;
  p.distortion_mix = p.chorus_mix = p.delay_mix = p.reverb_mix = 0.5f;
  p.eq_bands = {SynthEqBand{"hpf", 60.0f, 0.0f, 0.7f, "filter", "stereo", true, false},
                SynthEqBand{"peak", 800.0f, -3.0f, 1.0f, "filter", "stereo", true, false},
                SynthEqBand{"peak", 3000.0f, 2.0f, 1.0f, "filter", "side", true, false},
                SynthEqBand{"lpf", 16000.0f, 0.0f, 0.7f, "filter", "stereo", true, false}};
  p.synth_in_trim = -1.0f;
  p.delay_trim = p.reverb_trim = p.eq_trim = p.ott_trim = p.tape_trim = p.morph_trim = -0.5f;
  p.auto_gain_db = -3.0f;
  return p;
}

double thread_cpu_ns() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
}

void run_chain(benchmark::State& state, ModFxMode mode) {
  SynthFxChain chain = synth_fx_new(kRate);
  update_synth_fx_chain(chain, every_section(mode));
  synth_fx_snap_params(chain);
  std::vector<float> input(2 * kFrames), block(2 * kFrames);
  for (std::size_t i = 0; i < kFrames; ++i) {
    input[2 * i] = 0.3f * std::sin(0.031f * static_cast<float>(i));
    input[2 * i + 1] = 0.3f * std::sin(0.029f * static_cast<float>(i));
  }
  // CPU time of this thread: the machine may be shared, and wall time would
  // count the other programs' turns.
  const double began = thread_cpu_ns();
  for (auto _ : state) {
    block = input;
    synth_fx_process(chain, block);
    benchmark::DoNotOptimize(block.data());
  }
  const double blocks = static_cast<double>(state.iterations());
  if (blocks == 0.0) return;
  const double ns = (thread_cpu_ns() - began) / blocks;
  state.counters["ns_per_block"] = ns;
  state.counters["share_of_block_budget"] = ns / kBlockBudgetNs;
}

void BM_ChainChorus1(benchmark::State& state) { run_chain(state, ModFxMode::Chorus1); }
void BM_ChainChorus2(benchmark::State& state) { run_chain(state, ModFxMode::Chorus2); }
void BM_ChainFlanger(benchmark::State& state) { run_chain(state, ModFxMode::Flanger); }
void BM_ChainPhaser(benchmark::State& state) { run_chain(state, ModFxMode::Phaser); }

BENCHMARK(BM_ChainChorus1);
BENCHMARK(BM_ChainChorus2);
BENCHMARK(BM_ChainFlanger);
BENCHMARK(BM_ChainPhaser);

}  // namespace
