// A burst of 10,000 warnings from 4 threads through the installed logger while the
// writer thread appends them to a real file. Reports the per-call latency
// percentiles seen by the callers, how often a caller had to wait (voluntary
// context switches during the burst: 0 means no call ever blocked) or was merely
// preempted, and how many lines the full inbox dropped.
#include "common/log.h"
#include "paths_log/core_log_file.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kThreads = 4;
constexpr int kWarningsPerThread = 2500;

// Installs the logger once, console off, with its file in a scratch folder that is
// removed at exit.
class LoggerFixture {
 public:
  LoggerFixture() {
    std::string pattern = (fs::temp_directory_path() / "quiravo-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    folder_ = pattern;
    ::setenv(quiravo::paths_log::core_log_file::kFilterVariable, "off", 1);
    quiravo::paths_log::core_log_file::install_logger();
    quiravo::paths_log::core_log_file::open_log_file(folder_ / "app.log", "bench session");
  }
  ~LoggerFixture() {
    quiravo::paths_log::core_log_file::shutdown_logger(std::chrono::seconds(5));
    std::error_code ec;
    fs::remove_all(folder_, ec);
  }

 private:
  fs::path folder_;
};

// Voluntary switches: this thread gave up the processor to wait (on a lock, on
// I/O). Involuntary ones: the scheduler preempted it, which explains a long call on
// a busy machine without the call having waited for anything.
struct Switches {
  long voluntary = 0, involuntary = 0;
};
Switches thread_switches() {
  rusage usage{};
  ::getrusage(RUSAGE_THREAD, &usage);
  return {usage.ru_nvcsw, usage.ru_nivcsw};
}

double percentile(std::vector<double>& sorted, double p) {
  if (sorted.empty()) return 0;
  const auto index = static_cast<std::size_t>(p * static_cast<double>(sorted.size() - 1));
  return sorted[index];
}

void BM_WarningBurst(benchmark::State& state) {
  static LoggerFixture fixture;
  std::vector<double> latencies_ns;
  latencies_ns.reserve(static_cast<std::size_t>(state.max_iterations) * kThreads * kWarningsPerThread);
  std::uint64_t dropped = 0;
  long caller_waits = 0;
  long caller_preemptions = 0;

  for (auto _ : state) {
    const std::uint64_t dropped_before = quiravo::paths_log::core_log_file::dropped_log_lines();
    std::vector<std::vector<double>> per_thread(kThreads);
    std::vector<Switches> switches(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([t, &per_thread, &switches] {
        auto& mine = per_thread[t];
        mine.reserve(kWarningsPerThread);
        const Switches before = thread_switches();
        for (int i = 0; i < kWarningsPerThread; ++i) {
          const auto start = Clock::now();
          quiravo::log::warn("quiravo::bench", "[bench] thread {} warning {} of the burst", t, i);
          mine.push_back(std::chrono::duration<double, std::nano>(Clock::now() - start).count());
        }
        const Switches after = thread_switches();
        switches[t] = {after.voluntary - before.voluntary, after.involuntary - before.involuntary};
      });
    }
    for (auto& thread : threads) thread.join();
    for (const Switches& s : switches) {
      caller_waits += s.voluntary;
      caller_preemptions += s.involuntary;
    }
    for (const auto& mine : per_thread) latencies_ns.insert(latencies_ns.end(), mine.begin(), mine.end());
    dropped += quiravo::paths_log::core_log_file::dropped_log_lines() - dropped_before;
  }

  std::sort(latencies_ns.begin(), latencies_ns.end());
  state.counters["p50_ns"] = percentile(latencies_ns, 0.50);
  state.counters["p99_ns"] = percentile(latencies_ns, 0.99);
  state.counters["p99.9_ns"] = percentile(latencies_ns, 0.999);
  state.counters["max_ns"] = latencies_ns.empty() ? 0 : latencies_ns.back();
  state.counters["dropped_per_burst"] = static_cast<double>(dropped) / static_cast<double>(state.iterations());
  state.counters["caller_waits_per_burst"] =
      static_cast<double>(caller_waits) / static_cast<double>(state.iterations());
  state.counters["caller_preemptions_per_burst"] =
      static_cast<double>(caller_preemptions) / static_cast<double>(state.iterations());
  state.SetItemsProcessed(state.iterations() * kThreads * kWarningsPerThread);
}

BENCHMARK(BM_WarningBurst)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

}  // namespace
