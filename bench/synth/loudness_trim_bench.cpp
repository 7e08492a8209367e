// One loudness auto-trim of the chord figure (three notes, 4.5 s at 48 kHz)
// with eight-voice unison and every section of the effects chain on, and the
// same without unison and effects for comparison; each reports how many times
// faster than real time the render ran and the trim it answered.
#include <benchmark/benchmark.h>

#include "synth/loudness_trim.h"
#include "synth/wavetables.h"

namespace {

using namespace quiravo::synth;

constexpr float kRate = 48000.0f;

SynthParams unison_and_every_effect() {
  SynthParams p;
  p.unison_voices = 8;
  p.unison_detune = 25.0f;
  p.sub_level = 0.4f;
  p.noise_level = 0.1f;
  p.distortion_enabled = true;
  p.chorus_enabled = true;
  p.modfx_mode = ModFxMode::Chorus2;
  p.delay_enabled = true;
  p.reverb_enabled = true;
  p.eq_enabled = true;
  p.eq_bands = {{"hpf", 80.0f, 0.0f, 0.707f, "filter", "stereo", true, false},
                {"peak", 1200.0f, 3.0f, 1.0f, "filter", "stereo", true, false}};
  p.ott_enabled = true;
  p.tape_enabled = true;
  p.morph_trim = 1.0f;
  return p;
}

SynthParams plain_voices() {
  SynthParams p;
  p.reverb_enabled = false;
  return p;
}

void run_trim(benchmark::State& state, const SynthParams& patch) {
  warm_synth_wavetables();
  double trim = 0.0;
  for (auto _ : state) {
    trim = synth_autotrim_db(patch, 0, kRate);
    benchmark::DoNotOptimize(trim);
  }
  state.counters["x_real_time"] =
      benchmark::Counter(kAutoTrimRenderSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["trim_db"] = trim;
}

void BM_AutoTrimChordsUnison8FullChain(benchmark::State& state) { run_trim(state, unison_and_every_effect()); }
void BM_AutoTrimChordsPlain(benchmark::State& state) { run_trim(state, plain_voices()); }

BENCHMARK(BM_AutoTrimChordsUnison8FullChain)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_AutoTrimChordsPlain)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
