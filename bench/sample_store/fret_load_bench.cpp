// The fret-layer load of a generated six-folder guitar (folders 0, 2, 5, 7, 9
// and 12; notes 40 to 64 in layers "_dyn1" and "_dyn2"; 0.5 s mono 16-bit WAV
// at 48 kHz each: 300 files), as a "fret-warm" thread runs it, while a lookup
// thread reads the store the way a note start does. Iteration time: the whole
// load. Counters: "first_playable_ms" (from the start to the first fret layer
// a lookup finds filled) and "complete_ms". The peer reads the same files with
// libsndfile into float frames, one after another, for the ratio of the whole
// load (decode, attach, store) to plain reading.
#include <benchmark/benchmark.h>
#include <sndfile.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "catalogue/instrument_registry.h"
#include "sample_store/fret_loading.h"
#include "sample_store/sample_library.h"
#include "support/generated_instrument.h"
#include "support/scratch.h"

namespace {

using namespace quiravo;
using namespace quiravo::catalogue;
using namespace quiravo::sample_store;
using Clock = std::chrono::steady_clock;

const ToneId kTone = tone_from_id(300);

struct Guitar {
  std::filesystem::path root;
  std::vector<std::filesystem::path> files;
};

const Guitar& guitar() {
  // Removed when the program ends.
  static const testing::TempDir scratch;
  static const Guitar built = [] {
    Guitar g{scratch.path(), {}};
    for (const char* folder : {"0", "2", "5", "7", "9", "12"}) {
      for (int note = 40; note <= 64; ++note) {
        for (int layer = 0; layer < 2; ++layer) {
          const auto path = g.root / "bench/Guitar" / folder /
                            (testing::note_stem(note) + "_dyn" + std::to_string(layer + 1) + ".wav");
          testing::write_sine(path, note, testing::layer_amplitude(layer), 24000, 48000);
          g.files.push_back(path);
        }
      }
    }
    RecordMap records;
    records[kTone] = testing::record_for("bench/Guitar");
    replace_registry(records);
    return g;
  }();
  return built;
}

double ms_since(Clock::time_point start, Clock::time_point end) {
  return std::chrono::duration<double, std::milli>(end - start).count();
}

void BM_FretLoadSixFolders(benchmark::State& state) {
  guitar();
  double first_sum = 0, complete_sum = 0;
  std::size_t runs = 0;
  for (auto _ : state) {
    auto built = build_sample_library(guitar().root, nullptr);
    SampleLibrary& library = *built.library;
    std::atomic<bool> done{false};
    std::atomic<double> first_ms{-1};
    const auto start = Clock::now();
    std::thread lookups([&] {
      while (!done.load(std::memory_order_acquire) && first_ms.load() < 0) {
        {
          auto view = library.store().read();
          const auto it = view->fret_layers.find(kTone);
          if (it != view->fret_layers.end() && !it->second.empty() && !it->second.front().layers[1].empty())
            first_ms.store(ms_since(start, Clock::now()));
        }
        std::this_thread::sleep_for(std::chrono::microseconds(100));
      }
    });
    library.ensure_fret_layers(kTone);
    const double complete = ms_since(start, Clock::now());
    done.store(true, std::memory_order_release);
    lookups.join();
    if (library.store().read()->fret_layers.at(kTone).size() != 6) std::abort();
    state.SetIterationTime(complete / 1e3);
    first_sum += first_ms.load();
    complete_sum += complete;
    ++runs;
  }
  state.counters["first_playable_ms"] = first_sum / static_cast<double>(runs);
  state.counters["complete_ms"] = complete_sum / static_cast<double>(runs);
}
BENCHMARK(BM_FretLoadSixFolders)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_SndfileReadSameFiles(benchmark::State& state) {
  const auto& files = guitar().files;
  for (auto _ : state) {
    std::size_t frames_read = 0;
    for (const auto& path : files) {
      SF_INFO info{};
      SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
      if (!file) std::abort();
      std::vector<float> frames(static_cast<std::size_t>(info.frames) * static_cast<std::size_t>(info.channels));
      frames_read += static_cast<std::size_t>(sf_readf_float(file, frames.data(), info.frames));
      sf_close(file);
      benchmark::DoNotOptimize(frames.data());
    }
    benchmark::DoNotOptimize(frames_read);
  }
}
BENCHMARK(BM_SndfileReadSameFiles)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
