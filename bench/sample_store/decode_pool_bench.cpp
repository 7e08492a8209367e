// Decoding a generated 200-file instrument (four layers of 50 notes, 1.5 s of
// stereo 16-bit WAV at 48 kHz each) through the decode pool with 1, 2 and N
// workers (N: the processors here, at most 8). Counters: "speedup" over the
// 1-worker run, "files_per_s", and "max_write_hold_us", the longest single hold
// of the store's write lock, which is what a lookup on a note start can wait for.
#include "sample_store/decode_pool.h"

#include "support/audio_fixtures.h"
#include "support/scratch.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <string>

namespace {

using namespace quiravo;
using namespace quiravo::file_access;
using namespace quiravo::catalogue;
using namespace quiravo::sample_store;

constexpr int kNotes = 50;
constexpr int kLayers = 4;
constexpr int kRate = 48000;
constexpr std::size_t kFrames = kRate * 3 / 2;

const std::vector<ClassifiedSample>& instrument() {
  // Removed when the program ends.
  static const testing::TempDir scratch;
  static const std::vector<ClassifiedSample> entries = [] {
    const auto dir = scratch.path();
    std::vector<ClassifiedSample> out;
    for (int layer = 0; layer < kLayers; ++layer) {
      for (int n = 0; n < kNotes; ++n) {
        const int note = 36 + n;
        std::vector<std::int16_t> frames(kFrames * 2);
        const double freq = 440.0 * std::pow(2.0, (note - 69) / 12.0);
        for (std::size_t i = 0; i < kFrames; ++i) {
          const double v = std::sin(2.0 * 3.141592653589793 * freq * static_cast<double>(i) / kRate);
          frames[2 * i] = static_cast<std::int16_t>(v * (9000 - 2000 * layer));
          frames[2 * i + 1] = static_cast<std::int16_t>(v * (8000 - 1500 * layer));
        }
        char name[32];
        std::snprintf(name, sizeof name, "%03d_dyn%d.wav", note, layer + 1);
        test::write_file(dir / name, test::wav_pcm16(2, kRate, frames));
        ClassifiedSample e;
        e.path = dir / name;
        e.note = static_cast<std::uint8_t>(note);
        e.layer = static_cast<std::uint8_t>(layer);
        out.push_back(std::move(e));
      }
    }
    return out;
  }();
  return entries;
}

// Mean seconds per pool run, by worker count, so later runs can report their speed-up.
std::map<unsigned, double>& mean_seconds() {
  static std::map<unsigned, double> means;
  return means;
}

void BM_DecodePool(benchmark::State& state) {
  const unsigned workers = static_cast<unsigned>(state.range(0));
  const auto& entries = instrument();
  std::chrono::nanoseconds longest{0};
  double total_seconds = 0.0;
  std::size_t inserted = 0;
  for (auto _ : state) {
    SampleStoreLock store;
    const auto start = std::chrono::steady_clock::now();
    const auto report =
        run_decode_pool(store, make_load_cancel_flag(), ToneId{ToneKind::Piano, 0}, entries, {}, {workers, {}});
    total_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    longest = std::max(longest, report.longest_write_hold);
    inserted = report.inserted;
    if (report.workers != std::min<std::size_t>(workers, kMaxDecodeWorkers)) state.SkipWithError("wrong worker count");
  }
  const double mean = total_seconds / static_cast<double>(state.iterations());
  mean_seconds()[workers] = mean;
  state.counters["files_per_s"] = static_cast<double>(inserted) / mean;
  state.counters["max_write_hold_us"] = static_cast<double>(longest.count()) / 1000.0;
  if (const auto base = mean_seconds().find(1); base != mean_seconds().end())
    state.counters["speedup"] = base->second / mean;
  if (inserted != entries.size()) state.SkipWithError("not every file was inserted");
}

void worker_counts(benchmark::internal::Benchmark* b) {
  const unsigned n = std::clamp(online_processors(), 1u, static_cast<unsigned>(kMaxDecodeWorkers));
  b->Arg(1)->Arg(2);
  if (n > 2) b->Arg(n);
}

BENCHMARK(BM_DecodePool)->Apply(worker_counts)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

}  // namespace
