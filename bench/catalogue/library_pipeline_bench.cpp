// The library pipeline over a generated library of 500 instrument folders
// (flat instruments, hi/lo pairs, S/A/T/B sets and packed instruments across
// the category folders): the first run, which generates and restores every
// sidecar, and a second run over the finished library, which writes nothing.
// Each step's time is reported as a counter in milliseconds per run; the second
// run also reports the system calls it makes, as the kernel counts them.
#include <benchmark/benchmark.h>
#include <linux/perf_event.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <map>

#include "catalogue/library_pipeline.h"
#include "support/pack_writer.h"

namespace {

namespace fs = std::filesystem;
using quiravo::catalogue::LibraryPipelineResult;
using quiravo::catalogue::run_library_pipeline;
using quiravo::testing::pack_of;
using quiravo::testing::TempDir;
using quiravo::testing::write_file;

constexpr int kFolders = 500;
constexpr const char* kCategories[] = {"chords/pianos", "chords/guitars", "chords/synth_pads", "chords/organs",
                                       "bass", "melody"};

void add_samples(const fs::path& folder, int count) {
  for (int n = 0; n < count; ++n) write_file(folder / (std::to_string(100 + n * 2).substr(0, 3) + "_x.wav"), "RIFF");
}

// Every tenth folder is a hi/lo pair, every twentieth an S/A/T/B set, every
// fifth a packed instrument carrying its own default; the rest are flat.
void build_library(const fs::path& root) {
  for (int i = 0; i < kFolders; ++i) {
    const fs::path folder = root / kCategories[i % std::size(kCategories)] / ("Instrument_" + std::to_string(i));
    if (i % 20 == 0) {
      for (const char* v : {"S", "A", "T", "B"}) add_samples(folder / v, 4);
    } else if (i % 10 == 0) {
      add_samples(folder / "hi", 6);
      add_samples(folder / "lo", 6);
    } else if (i % 5 == 0) {
      write_file(folder / (folder.filename().string() + ".quiravo"),
                 pack_of({{"048_x.wav", "RIFF"},
                          {"060_x.wav", "RIFF"},
                          {"_credit.txt", "credit"},
                          {"instrument.json", "{\"coreTone\": " + std::to_string(1000 + i) + ", \"id\": \"p" +
                                                  std::to_string(i) + "\"}"}}));
    } else {
      add_samples(folder, 12);
    }
  }
}

// The system calls of this process (threads it starts included) between
// start() and stop(): the kernel's count of its raw_syscalls:sys_enter
// tracepoint, so nothing traces the process. -1 where tracefs or the
// permission to count is missing.
class SyscallCounter {
 public:
  SyscallCounter() {
    long long id = -1;
    for (const char* root : {"/sys/kernel/tracing", "/sys/kernel/debug/tracing"})
      if (std::ifstream in(std::string(root) + "/events/raw_syscalls/sys_enter/id"); in >> id) break;
    if (id < 0) return;
    perf_event_attr attr{};
    attr.type = PERF_TYPE_TRACEPOINT;
    attr.size = sizeof(attr);
    attr.config = static_cast<std::uint64_t>(id);
    attr.disabled = 1;
    attr.inherit = 1;
    fd_ = static_cast<int>(syscall(SYS_perf_event_open, &attr, 0, -1, -1, 0));
  }
  SyscallCounter(const SyscallCounter&) = delete;
  SyscallCounter& operator=(const SyscallCounter&) = delete;
  ~SyscallCounter() {
    if (fd_ >= 0) close(fd_);
  }

  void start() {
    if (fd_ < 0) return;
    ioctl(fd_, PERF_EVENT_IOC_RESET, 0);
    ioctl(fd_, PERF_EVENT_IOC_ENABLE, 0);
  }
  long long stop() {
    if (fd_ < 0) return -1;
    ioctl(fd_, PERF_EVENT_IOC_DISABLE, 0);
    long long count = 0;
    return read(fd_, &count, sizeof(count)) == sizeof(count) ? count : -1;
  }

 private:
  int fd_ = -1;
};

// "sync_pack_names (...)" -> "sync_pack_names_ms"
std::string counter_name(const std::string& label) { return label.substr(0, label.find(' ')) + "_ms"; }

void add_step_times(std::map<std::string, double>& totals, const LibraryPipelineResult& result) {
  for (const auto& step : result.steps) {
    totals[counter_name(step.label)] += std::chrono::duration<double, std::milli>(step.elapsed).count();
  }
}

void report(benchmark::State& state, const std::map<std::string, double>& totals, std::size_t records) {
  for (const auto& [name, ms] : totals) state.counters[name] = ms / static_cast<double>(state.iterations());
  state.counters["records"] = static_cast<double>(records);
}

void BM_PipelineFirstRun(benchmark::State& state) {
  std::map<std::string, double> totals;
  std::size_t records = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto lib = std::make_unique<TempDir>();
    build_library(lib->path());
    state.ResumeTiming();
    const LibraryPipelineResult result = run_library_pipeline(lib->path());
    state.PauseTiming();
    add_step_times(totals, result);
    records = result.records.size();
    lib.reset();
    state.ResumeTiming();
  }
  report(state, totals, records);
}
BENCHMARK(BM_PipelineFirstRun)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_PipelineSecondRun(benchmark::State& state) {
  TempDir lib;
  build_library(lib.path());
  run_library_pipeline(lib.path());
  std::map<std::string, double> totals;
  std::size_t records = 0;
  SyscallCounter counter;
  long long syscalls = 0;
  for (auto _ : state) {
    counter.start();
    const LibraryPipelineResult result = run_library_pipeline(lib.path());
    const long long made = counter.stop();
    syscalls = made < 0 || syscalls < 0 ? -1 : syscalls + made;
    add_step_times(totals, result);
    records = result.records.size();
  }
  report(state, totals, records);
  state.counters["syscalls"] = syscalls < 0 ? -1.0 : static_cast<double>(syscalls) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_PipelineSecondRun)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
