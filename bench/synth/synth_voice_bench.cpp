// Synth voice cost: ns per sample per voice for three patches (a plain saw
// through "lp24", every route with both LFOs, unison 8 through "lp48"), with
// the voices one core renders in real time at 48 kHz and the polyphony that
// fits half the budget of a 256-frame block (2.67 ms); and the wavetable build.
#include <benchmark/benchmark.h>

#include <ctime>
#include <memory>
#include <utility>

#include "synth/synth_voice.h"
#include "synth/wavetables.h"

namespace {

using namespace quiravo::synth;

constexpr float kRate = 48000.0f;
constexpr int kBlock = 256;
// 0.5 × 256 / 48000 s is 2,666,667 ns, half the 5.33 ms that a 256-frame block lasts at 48 kHz.
constexpr double kHalfBlockNs = 0.5 * kBlock / 48000.0 * 1e9;

SynthParams plain_saw() {
  SynthParams p;
  p.osc1_waveform = SynthWaveform::Saw;
  // The chained assignment sets all three flags false, so only oscillator 1 and the "lp24" filter
  // are left to time.
  p.osc2_enabled = p.sub_enabled = p.noise_enabled = false;
  p.filter_type = SynthFilterType::Lp24;
  p.analog_enabled = false;
  p.amp_sustain = 1.0f;
  return p;
}

SynthParams every_route() {
  SynthParams p;
  p.osc1_waveform = SynthWaveform::Square;
  p.osc2_waveform = SynthWaveform::Saw;
  p.sub_level = 0.5f;
  p.noise_level = 0.2f;
  p.noise_type = NoiseType::Pink;
  p.amp_sustain = 1.0f;
  p.analog = 0.5f;
  // Each listed route gets the same small nonzero depth of 0.1, taken through a pointer to its
  // field so one loop sets them all.
  for (float* route :
       {&p.lfo1_to_pitch, &p.lfo1_to_cutoff, &p.lfo2_to_pwm, &p.lfo2_to_pan, &p.vel_to_cutoff, &p.wheel_to_cutoff,
        &p.wheel_to_vibrato, &p.press_to_cutoff, &p.press_to_amp, &p.mod_env1_to_pitch, &p.mod_env1_to_cutoff,
        &p.mod_env1_to_pwm, &p.mod_env2_to_pitch, &p.mod_env2_to_cutoff, &p.mod_env2_to_pwm, &p.lfo1_to_amp,
        &p.lfo1_to_pan, &p.lfo1_to_osc1_pwm, &p.lfo2_to_osc2_pitch, &p.lfo2_to_osc2_pwm, &p.lfo2_to_osc2_detune,
        &p.lfo2_to_osc2_level, &p.lfo2_to_sub_level, &p.lfo2_to_noise_level, &p.mod_env2_to_osc2_level,
        &p.mod_env2_to_sub_level, &p.mod_env2_to_noise_level, &p.wheel_to_lfo1_depth, &p.wheel_to_lfo2_depth,
        &p.press_to_lfo1_depth, &p.press_to_lfo2_depth, &p.mod_env1_to_lfo1_depth, &p.mod_env1_to_lfo2_depth}) {
    *route = 0.1f;
  }
  return p;
}

SynthParams unison_lp48() {
  // This patch builds on every_route, so its cost adds eight unison voices and the "lp48" filter
  // on top of every route.
  SynthParams p = every_route();
  p.unison_voices = 8;
  p.unison_detune = 20.0f;
  p.filter_type = SynthFilterType::Lp48;
  return p;
}

double thread_cpu_ns() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  // Seconds and nanoseconds are combined into one nanosecond count; a double holds this exactly up
  // to about 104 days of thread time.
  return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
}

void run_voice(benchmark::State& state, const SynthParams& patch) {
  warm_synth_wavetables();
  auto voice = std::make_unique<SynthVoice>();
  // The note starts once, before timing, so only the per-sample ticks are measured.
  synth_voice_note_on(*voice, 48, 100, patch, SynthExprSource{0, 0, 0}, 1, nullptr, false, 0, kRate);
  float sink = 0.0f;
  const double began = thread_cpu_ns();
  for (auto _ : state) {
    for (int i = 0; i < kBlock; ++i) {
      // A unison voice ticks a stereo pair, and both sides are summed into the sink; a plain voice
      // returns one sample.
      if (voice->has_unison()) {
        const auto [l, r] = synth_voice_tick_unison(*voice);
        sink += l + r;
      } else {
        sink += synth_voice_tick(*voice);
      }
    }
    benchmark::DoNotOptimize(sink);
  }
  // CPU time of this thread: the machine may be shared, and wall time would
  // count the other programs' turns.
  const double elapsed_ns = thread_cpu_ns() - began;
  const double samples = static_cast<double>(state.iterations()) * kBlock;
  // If no iterations ran there are no samples, and this return avoids a division by zero.
  if (samples == 0.0) return;
  const double ns = elapsed_ns / samples;
  state.counters["ns_per_sample"] = ns;
  // 1e9 ns in a second over the ns that 48000 samples take; at 20 ns per sample this is 1e9 /
  // 960000 ≈ 1042 voices.
  state.counters["voices_per_core_48k"] = 1e9 / (ns * 48000.0);
  // The half block over one voice's cost for 256 samples; at 20 ns this is 2,666,667 / 5120 ≈ 521
  // voices.
  state.counters["voices_in_half_block"] = kHalfBlockNs / (ns * kBlock);
}

void BM_PlainSawLp24(benchmark::State& state) {
  run_voice(state, plain_saw());
}
void BM_EveryRouteBothLfos(benchmark::State& state) {
  run_voice(state, every_route());
}
void BM_Unison8Lp48(benchmark::State& state) {
  run_voice(state, unison_lp48());
}

// Each iteration builds both the saw and the triangle wavetable sets from scratch.
void BM_WavetableBuild(benchmark::State& state) {
  for (auto _ : state) {
    auto saw = build_wavetable_set(WavetableKind::Saw);
    auto triangle = build_wavetable_set(WavetableKind::Triangle);
    benchmark::DoNotOptimize(saw.get());
    benchmark::DoNotOptimize(triangle.get());
  }
}

BENCHMARK(BM_PlainSawLp24);
BENCHMARK(BM_EveryRouteBothLfos);
BENCHMARK(BM_Unison8Lp48);
BENCHMARK(BM_WavetableBuild)->Unit(benchmark::kMillisecond);

}  // namespace
