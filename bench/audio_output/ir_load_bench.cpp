// Loading an impulse response as the effects' commands do (decode, then
// resample to 48 kHz and cut to the reverb's three seconds): an ordinary 44.1 kHz
// response, and an 8 KiB file that claims a rate of 1 Hz. The work of the
// second should follow the three seconds kept, not the 48000-fold rate ratio;
// the counter "kept_mb" is the memory the result held.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "audio_output/ir_files.h"
#include "support/audio_fixtures.h"
#include "support/scratch.h"

namespace {

using namespace quiravo::audio_output;

void load(benchmark::State& state, std::uint32_t rate, std::size_t frames) {
  quiravo::testing::TempDir dir;
  const auto path = dir.path() / "ir.wav";
  std::vector<float> s(2 * frames);
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = std::exp(-0.0005f * static_cast<float>(i)) * 0.5f;
  quiravo::test::write_file(path, quiravo::test::wav_float(2, rate, s));
  const IrKeep keep{48000, 3 * 48000};
  std::size_t held = 0;
  for (auto _ : state) {
    auto decoded = decode_ir_file(path, keep);
    if (!decoded) {
      state.SkipWithError(decoded.error().message.c_str());
      return;
    }
    auto ir = resample_ir(decoded->samples, decoded->frames(), decoded->sample_rate, keep.to_rate, keep.max_len);
    held = (ir.left.capacity() + ir.right.capacity()) * sizeof(float);
    benchmark::DoNotOptimize(ir);
  }
  state.counters["kept_mb"] = static_cast<double>(held) / 1e6;
}

void BM_OrdinaryResponse(benchmark::State& state) { load(state, 44100, 2 * 44100); }
void BM_TinyRateResponse(benchmark::State& state) { load(state, 1, 1024); }

BENCHMARK(BM_OrdinaryResponse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TinyRateResponse)->Unit(benchmark::kMillisecond);

}  // namespace
