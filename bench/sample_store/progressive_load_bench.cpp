// A progressive load of a generated 200-file instrument (four layers of 50
// notes, 1 s mono 16-bit WAV at 48 kHz each) through the loader, as a
// selection runs it, while a lookup thread keeps reading the store the way a
// note start does. Iteration time: the whole load (Complete). Counters:
// "first_playable_ms" (from the request to the first note a lookup finds),
// "complete_ms", and "max_lookup_wait_us", the longest a lookup waited for the
// store's read lock while the bulk decode inserted.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "catalogue/instrument_registry.h"
#include "sample_store/loading.h"
#include "sample_store/sample_library.h"
#include "sample_store/store_memory.h"
#include "support/generated_instrument.h"
#include "support/scratch.h"

namespace {

using namespace quiravo;
using namespace quiravo::file_access;
using namespace quiravo::catalogue;
using namespace quiravo::sample_store;
using Clock = std::chrono::steady_clock;

const ToneId kTone = tone_from_id(300);

const std::filesystem::path& library_root() {
  // Removed when the program ends.
  static const testing::TempDir scratch;
  static const std::filesystem::path root = [] {
    const auto dir = scratch.path();
    std::vector<int> notes;
    for (int n = 36; n < 86; ++n) notes.push_back(n);
    testing::write_generated_instrument(dir / "bench/Inst", {.notes = notes, .layers = 4, .frames = 48000});
    RecordMap records;
    records[kTone] = testing::record_for("bench/Inst");
    replace_registry(records);
    return dir;
  }();
  return root;
}

struct Timings {
  double first_playable = 0;
  double complete = 0;
  double max_wait = 0;
};

double seconds_between(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

Timings load_once() {
  auto built = build_sample_library(library_root(), nullptr);
  SampleLibrary& library = *built.library;
  SampleLoader loader(built.library, std::move(built.loader_rx));

  std::atomic<bool> done{false};
  std::atomic<std::int64_t> first_found_ns{-1};
  std::atomic<std::int64_t> max_wait_ns{0};
  const auto start = Clock::now();
  std::thread lookups([&] {
    while (!done.load(std::memory_order_acquire)) {
      const auto before = Clock::now();
      {
        auto view = library.store().read();
        const auto waited = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - before).count();
        if (waited > max_wait_ns.load(std::memory_order_relaxed)) max_wait_ns.store(waited, std::memory_order_relaxed);
        const auto it = view->dyn_layers.find(kTone);
        if (first_found_ns.load(std::memory_order_relaxed) < 0 && it != view->dyn_layers.end() &&
            nearest_layer_sample(it->second, 1, 60, false)) {
          first_found_ns.store(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count(),
                               std::memory_order_relaxed);
        }
      }
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
  });
  library.send_to_loader(LoaderCommand::load(kTone, LoadDepth::Full));
  loader.try_step();
  const auto end = Clock::now();
  done.store(true, std::memory_order_release);
  lookups.join();
  if (!library.store().read()->preload_status.at(kTone).is_complete()) std::abort();
  return {static_cast<double>(first_found_ns.load()) / 1e6, seconds_between(start, end) * 1e3,
          static_cast<double>(max_wait_ns.load()) / 1e3};
}

void BM_ProgressiveLoad200Files(benchmark::State& state) {
  library_root();
  Timings worst;
  double first_sum = 0, complete_sum = 0;
  std::size_t runs = 0;
  for (auto _ : state) {
    const Timings t = load_once();
    state.SetIterationTime(t.complete / 1e3);
    first_sum += t.first_playable;
    complete_sum += t.complete;
    worst.max_wait = std::max(worst.max_wait, t.max_wait);
    ++runs;
  }
  state.counters["first_playable_ms"] = first_sum / static_cast<double>(runs);
  state.counters["complete_ms"] = complete_sum / static_cast<double>(runs);
  state.counters["max_lookup_wait_us"] = worst.max_wait;
}
BENCHMARK(BM_ProgressiveLoad200Files)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
