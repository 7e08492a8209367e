// relprobe throughput: folders per second through the worker pool with 1, 2 and N
// workers (dry run, so every iteration sees the same folders), against merely
// decoding the same files, and the detection alone on a long sample.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sndfile.h>
#include <stdlib.h>

#include <time.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "decode.h"
#include "level_scan.h"
#include "output.h"
#include "release_detect.h"
#include "worker_pool.h"

namespace {

namespace fs = std::filesystem;
constexpr std::uint32_t kRate = 48000;
constexpr int kFolders = 16;
constexpr int kSamplesPerFolder = 6;

class NullOutput final : public relprobe::Output {
 public:
  void out(std::string_view) override {}
  void err(std::string_view) override {}
};

// A 3 s note: held, then a 20 dB drop and a decay, like a plucked or damped tone.
std::vector<float> note_frames(int note) {
  std::vector<float> frames(3 * kRate, 0.0f);
  const double hz = 440.0 * std::pow(2.0, (note - 69) / 12.0);
  for (std::size_t n = 0; n < frames.size(); ++n) {
    const double t = static_cast<double>(n) / kRate;
    const double env = t < 2.0 ? 0.5 : 0.05 * std::exp(-(t - 2.0) / 0.15);
    frames[n] = static_cast<float>(env * std::sin(2.0 * 3.141592653589793 * hz * t));
  }
  return frames;
}

void write_wav(const fs::path& path, const std::vector<float>& frames) {
  SF_INFO info{};
  info.samplerate = kRate;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (file == nullptr) std::abort();
  sf_writef_float(file, frames.data(), static_cast<sf_count_t>(frames.size()));
  sf_close(file);
}

struct Library {
  fs::path root;
  std::vector<fs::path> folders;
  std::vector<fs::path> files;

  Library() {
    std::string pattern = (fs::temp_directory_path() / "relprobe-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    root = pattern;
    for (int f = 0; f < kFolders; ++f) {
      const fs::path folder = root / ("instrument" + std::to_string(f));
      fs::create_directories(folder);
      for (int s = 0; s < kSamplesPerFolder; ++s) {
        const int note = 48 + 3 * s;
        const fs::path file = folder / (std::to_string(100 + note).substr(1) + ".wav");
        write_wav(file, note_frames(note));
        files.push_back(file);
      }
      folders.push_back(folder);
    }
  }
  ~Library() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

const Library& library() {
  static const Library lib;
  return lib;
}

void BM_AnalyseFolders(benchmark::State& state) {
  const Library& lib = library();
  NullOutput output;
  relprobe::RunOptions options;
  options.dry_run = true;
  const auto workers = static_cast<unsigned>(state.range(0));
  auto bound = relprobe::FolderHandle::open(lib.root).value();
  for (auto _ : state) {
    const bool ok = relprobe::run_workers(lib.folders, options, bound, workers, output);
    benchmark::DoNotOptimize(ok);
  }
  state.counters["folders/s"] =
      benchmark::Counter(static_cast<double>(state.iterations() * kFolders), benchmark::Counter::kIsRate);
}

// The same files, only decoded, spread over the same number of threads.
void BM_DecodeOnly(benchmark::State& state) {
  const Library& lib = library();
  const auto workers = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    std::vector<std::thread> threads;
    for (std::size_t w = 0; w < workers; ++w) {
      threads.emplace_back([&, w] {
        for (std::size_t i = w; i < lib.files.size(); i += workers) {
          auto decoded = relprobe::decode_to_mono(AT_FDCWD, lib.files[i]);
          benchmark::DoNotOptimize(decoded);
        }
      });
    }
    for (auto& t : threads) t.join();
  }
  state.counters["folders/s"] =
      benchmark::Counter(static_cast<double>(state.iterations() * kFolders), benchmark::Counter::kIsRate);
}

void worker_counts(benchmark::internal::Benchmark* b) {
  const long n = std::max(1u, std::thread::hardware_concurrency());
  b->Arg(1)->Arg(2);
  if (n > 2) b->Arg(n);
  b->UseRealTime()->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_AnalyseFolders)->Apply(worker_counts);
BENCHMARK(BM_DecodeOnly)->Apply(worker_counts);

double process_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The worker pool (one worker, dry run) and decoding alone, side by side: each
// round times both in CPU time of the process (the workers' threads included);
// the counter is the median per-round speed of the analysis relative to decoding
// the same files (decode CPU over analysis CPU: 1.0 would mean the analysis costs
// nothing beyond decoding).
void BM_AnalyseAgainstDecodeOnlyCpu(benchmark::State& state) {
  const Library& lib = library();
  NullOutput output;
  relprobe::RunOptions options;
  options.dry_run = true;
  std::vector<double> speed, analyse_ms;
  auto bound = relprobe::FolderHandle::open(lib.root).value();
  for (auto _ : state) {
    double start = process_cpu_seconds();
    benchmark::DoNotOptimize(relprobe::run_workers(lib.folders, options, bound, 1, output));
    const double analyse = process_cpu_seconds() - start;
    start = process_cpu_seconds();
    for (const auto& file : lib.files) {
      auto decoded = relprobe::decode_to_mono(AT_FDCWD, file);
      benchmark::DoNotOptimize(decoded);
    }
    const double decode = process_cpu_seconds() - start;
    speed.push_back(decode / analyse);
    analyse_ms.push_back(analyse * 1e3);
  }
  std::sort(speed.begin(), speed.end());
  std::sort(analyse_ms.begin(), analyse_ms.end());
  state.counters["speed_vs_decode_only"] = speed[speed.size() / 2];
  state.counters["analyse_cpu_ms"] = analyse_ms[analyse_ms.size() / 2];
}
BENCHMARK(BM_AnalyseAgainstDecodeOnlyCpu)->Iterations(9)->Unit(benchmark::kMillisecond);

// Scans and detection on one 60 s sample (no decoding).
void BM_DetectLongSample(benchmark::State& state) {
  std::vector<float> frames(60 * kRate);
  for (std::size_t n = 0; n < frames.size(); ++n) {
    const double t = static_cast<double>(n) / kRate;
    frames[n] = static_cast<float>(0.5 * std::exp(-t / 20.0) * std::sin(2.0 * 3.141592653589793 * 220.0 * t));
  }
  for (auto _ : state) {
    const float peak = relprobe::peak_level(frames);
    const std::size_t end = relprobe::end_point(frames, peak);
    auto detection = relprobe::detect_release_point(frames, kRate, end, std::nullopt);
    auto trim = relprobe::find_end_trim(frames, kRate);
    benchmark::DoNotOptimize(detection);
    benchmark::DoNotOptimize(trim);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * frames.size() * sizeof(float)));
}
BENCHMARK(BM_DetectLongSample)->Unit(benchmark::kMillisecond);

}  // namespace
