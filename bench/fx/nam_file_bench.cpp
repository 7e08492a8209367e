// Peak heap of reading a large ".nam" file, beside Debian's nlohmann JSON
// reading the same text into its document: our reader keeps the weights as
// floats while it parses, so its peak stays a small multiple of the file.
// Goal: our peak at most a quarter of the peer's. Time per read is reported
// too, side by side.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "quiravo-fx/nam-inference/src/loader/nam_file.h"

namespace {

std::atomic<std::size_t> live_bytes{0};
std::atomic<std::size_t> peak_bytes{0};

// Kept out of line: inlined into the replaced operators, the compiler would
// take the free below for a mismatch with the new it can see.
[[gnu::noinline]] void* allocate(std::size_t n) {
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  const std::size_t now = live_bytes.fetch_add(malloc_usable_size(p)) + malloc_usable_size(p);
  std::size_t peak = peak_bytes.load();
  while (now > peak && !peak_bytes.compare_exchange_weak(peak, now)) {
  }
  return p;
}

[[gnu::noinline]] void release(void* p) noexcept {
  if (p == nullptr) return;
  live_bytes.fetch_sub(malloc_usable_size(p));
  std::free(p);
}

}  // namespace

void* operator new(std::size_t n) { return allocate(n); }
void* operator new[](std::size_t n) { return allocate(n); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }

namespace {

// A model file of about 16 MB: a list of 700,000 weights written the way
// trainers write them (shortest double text, one per line, indented).
const std::string& model_text() {
  static const std::string text = [] {
    std::string t = "{\n  \"version\": \"0.5.2\",\n  \"architecture\": \"LSTM\",\n"
                    "  \"config\": {\"num_layers\": 1, \"hidden_size\": 8},\n  \"weights\": [\n";
    std::uint32_t state = 57;
    for (std::size_t i = 0; i < 700000; ++i) {
      state = state * 1664525u + 1013904223u;
      const double w = (static_cast<double>(state >> 8) / 16777216.0 - 0.5) * 0.6;
      t += fmt::format("{}    {}", i == 0 ? "" : ",\n", static_cast<double>(static_cast<float>(w)));
    }
    t += "\n  ]\n}\n";
    return t;
  }();
  return text;
}

template <class Read>
std::size_t peak_of(Read read) {
  const std::size_t before = live_bytes.load();
  peak_bytes.store(before);
  read();
  return peak_bytes.load() - before;
}

void report(benchmark::State& state, std::size_t peak) {
  state.counters["peak_MB"] = static_cast<double>(peak) / 1e6;
  state.counters["peak_per_file_byte"] = static_cast<double>(peak) / static_cast<double>(model_text().size());
}

void BM_NamFileOurs(benchmark::State& state) {
  std::size_t peak = 0;
  for (auto _ : state) {
    peak = peak_of([] {
      auto parsed = quiravo::fx::nam_inference::read_nam_json(model_text());
      if (!parsed) std::abort();
      benchmark::DoNotOptimize(parsed->weights.data());
    });
  }
  report(state, peak);
}

void BM_NamFilePeerNlohmann(benchmark::State& state) {
  std::size_t peak = 0;
  for (auto _ : state) {
    peak = peak_of([] {
      auto doc = nlohmann::json::parse(model_text());
      benchmark::DoNotOptimize(doc.size());
    });
  }
  report(state, peak);
}

BENCHMARK(BM_NamFileOurs)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_NamFilePeerNlohmann)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  (void)model_text();
  const std::size_t ours = peak_of([] {
    const auto parsed = quiravo::fx::nam_inference::read_nam_json(model_text());
    if (!parsed) std::abort();
  });
  const std::size_t peer = peak_of([] {
    const auto doc = nlohmann::json::parse(model_text());
    benchmark::DoNotOptimize(doc.size());
  });
  benchmark::RunSpecifiedBenchmarks();
  const double ratio = static_cast<double>(ours) / static_cast<double>(peer);
  std::printf("nam file of %.1f MB: peak heap ours %.1f MB, nlohmann %.1f MB, ratio %.3f (goal <= 0.25) %s\n",
              static_cast<double>(model_text().size()) / 1e6, static_cast<double>(ours) / 1e6,
              static_cast<double>(peer) / 1e6, ratio, ratio <= 0.25 ? "met" : "MISSED");
  benchmark::Shutdown();
  return 0;
}
