// Render time of one gap-fill note against the length of its source: a 5 s
// stereo decaying tone at 48 kHz shifted by a few semitones either way. The
// "x_realtime" counter is the source's duration over the render time.
#include "sample_store/gap_fill.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>

#include "file_access/attach_utils.h"

namespace {

using quiravo::sample_store::gap_fill::render_gap_note;
using quiravo::file_access::LoadedSample;
using quiravo::file_access::SampleBuffer;

constexpr std::uint32_t kRate = 48000;
constexpr double kSeconds = 5.0;

LoadedSample five_second_source() {
  const std::size_t frames = static_cast<std::size_t>(kSeconds * kRate);
  std::vector<float> left(frames), right(frames);
  for (std::size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / kRate;
    const double envelope = std::exp(-t / 0.8);
    left[i] = static_cast<float>(0.5 * envelope *
                                 (std::sin(2 * std::numbers::pi * 261.63 * t) + 0.3 * std::sin(2 * std::numbers::pi * 523.25 * t)));
    right[i] = static_cast<float>(0.5 * envelope * std::sin(2 * std::numbers::pi * 261.63 * t + 0.4));
  }
  LoadedSample s;
  s.name = "Bench/060.wav";
  s.note = 60;
  s.sample_rate = kRate;
  s.rms_envelope = quiravo::file_access::mid_rms_envelope(left, right, kRate);
  s.left = SampleBuffer::from_f32(std::move(left));
  s.right = SampleBuffer::from_f32(std::move(right));
  return s;
}

void BM_GapFillRender5sStereo(benchmark::State& state) {
  static const LoadedSample source = five_second_source();
  const auto target = static_cast<std::uint8_t>(60 + state.range(0));
  for (auto _ : state) {
    auto render = render_gap_note(source, target, quiravo::sample_store::pitch_shift::make_rubberband_shifter);
    benchmark::DoNotOptimize(render);
  }
  state.counters["source_s"] = kSeconds;
  state.counters["x_realtime"] =
      benchmark::Counter(kSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_GapFillRender5sStereo)->Arg(3)->Arg(-3)->Arg(12)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
