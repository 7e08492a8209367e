// A large library's first start beside its second one, in the same run: 5,000
// instrument folders whose instrument.json files lack only what the repair
// passes derive from the folder's place ("name" and "libraryPath"), as a
// library copied in from elsewhere does. The first run of the library pipeline
// writes every one of them; the second, over the same library right after,
// writes nothing. Reported per run in milliseconds, with the first run's time
// over the second's (the aim: at most 2).
//
// Each first run gets a fresh copy of the library, written to the disk before
// the clock starts, so that it flushes only what it writes itself.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>

#include "catalogue/library_pipeline.h"
#include "common/json_read.h"
#include "common/json_write.h"
#include "support/scratch.h"

namespace {

namespace fs = std::filesystem;
using quiravo::catalogue::run_library_pipeline;
using quiravo::testing::read_file;
using quiravo::testing::TempDir;
using quiravo::testing::write_file;
using Clock = std::chrono::steady_clock;

constexpr int kFolders = 5000;
constexpr const char* kCategories[] = {"chords/pianos", "chords/guitars", "chords/synth_pads", "chords/organs",
                                       "bass", "melody"};

// Instrument folders as the pipeline leaves them, then stripped of the two
// keys it takes from the folders' places.
void build_template(const fs::path& root) {
  for (int i = 0; i < kFolders; ++i) {
    const fs::path folder = root / kCategories[i % std::size(kCategories)] / ("Instrument_" + std::to_string(i));
    for (const char* name : {"048_x.wav", "060_x.wav", "072_x.wav"}) write_file(folder / name, "RIFF");
  }
  run_library_pipeline(root);
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.path().filename() != "instrument.json") continue;
    auto document = quiravo::json::parse(read_file(entry.path()));
    if (!document || !document->is_object()) continue;
    document->erase("name");
    document->erase("libraryPath");
    write_file(entry.path(), quiravo::json::to_pretty_file(*document));
  }
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void BM_FirstStartBesideSecond(benchmark::State& state) {
  TempDir library_template;
  build_template(library_template.path());
  double first_ms = 0;
  double second_ms = 0;
  std::size_t records = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto lib = std::make_unique<TempDir>();
    fs::copy(library_template.path(), lib->path(), fs::copy_options::recursive);
    ::sync();
    state.ResumeTiming();
    auto start = Clock::now();
    run_library_pipeline(lib->path());
    first_ms += ms_since(start);
    start = Clock::now();
    records = run_library_pipeline(lib->path()).records.size();
    second_ms += ms_since(start);
    state.PauseTiming();
    lib.reset();
    state.ResumeTiming();
  }
  const auto runs = static_cast<double>(state.iterations());
  state.counters["first_start_ms"] = first_ms / runs;
  state.counters["second_start_ms"] = second_ms / runs;
  state.counters["first_over_second"] = second_ms > 0 ? first_ms / second_ms : 0;
  state.counters["records"] = static_cast<double>(records);
}
BENCHMARK(BM_FirstStartBesideSecond)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
