// Decoding throughput of 5-second stereo WAV and FLAC files through our decoder
// path, against libsndfile reading the same files raw (the "overhead" counter is
// our time over raw time), and the sinc resampler on 60 s of stereo, 96 -> 48 kHz.
#include "file_access/decode_frames.h"
#include "file_access/resample.h"
#include "file_access/vfs.h"

#include "support/audio_fixtures.h"

#include <benchmark/benchmark.h>
#include <sndfile.h>

#include <chrono>
#include <map>

namespace {

using namespace quiravo;

const std::filesystem::path& fixture(int format, const char* name) {
  static std::map<std::string, std::filesystem::path> made;
  auto it = made.find(name);
  if (it != made.end()) return it->second;
  const auto dir = test::temp_folder("decode-bench");
  const auto path = dir / name;
  const auto l = test::sine(5 * 44100, 440.0, 44100.0, 0.5);
  const auto r = test::sine(5 * 44100, 660.0, 44100.0, 0.4);
  std::vector<float> interleaved;
  for (std::size_t i = 0; i < l.size(); ++i) {
    interleaved.push_back(l[i]);
    interleaved.push_back(r[i]);
  }
  test::write_with_sndfile(path, format, 2, 44100, interleaved);
  return made.emplace(name, path).first->second;
}

std::size_t decode_ours(const std::filesystem::path& path) {
  auto source = file_access::vfs::vfs_open(path);
  auto frames = file_access::decode_stream(std::move(*source), path.extension().string().substr(1));
  return frames ? frames->left.size() : 0;
}

std::size_t decode_raw(const std::filesystem::path& path) {
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  std::vector<float> buffer(4096 * static_cast<std::size_t>(info.channels));
  std::size_t total = 0;
  for (sf_count_t n; (n = sf_readf_float(f, buffer.data(), 4096)) > 0;) total += static_cast<std::size_t>(n);
  sf_close(f);
  return total;
}

template <class F>
double seconds_per_call(F f, int calls) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < calls; ++i) benchmark::DoNotOptimize(f());
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / calls;
}

void decode_benchmark(benchmark::State& state, int format, const char* name) {
  const auto& path = fixture(format, name);
  for (auto _ : state) benchmark::DoNotOptimize(decode_ours(path));
  const double ours = seconds_per_call([&] { return decode_ours(path); }, 10);
  const double raw = seconds_per_call([&] { return decode_raw(path); }, 10);
  state.counters["overhead"] = ours / raw;
  state.SetItemsProcessed(state.iterations() * 5 * 44100);
}

void BM_DecodeWav5sStereo(benchmark::State& state) { decode_benchmark(state, SF_FORMAT_WAV | SF_FORMAT_PCM_16, "a.wav"); }
void BM_DecodeFlac5sStereo(benchmark::State& state) { decode_benchmark(state, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, "a.flac"); }

void raw_benchmark(benchmark::State& state, int format, const char* name) {
  const auto& path = fixture(format, name);
  for (auto _ : state) benchmark::DoNotOptimize(decode_raw(path));
  state.SetItemsProcessed(state.iterations() * 5 * 44100);
}
void BM_RawSndfileWav5sStereo(benchmark::State& state) { raw_benchmark(state, SF_FORMAT_WAV | SF_FORMAT_PCM_16, "a.wav"); }
void BM_RawSndfileFlac5sStereo(benchmark::State& state) { raw_benchmark(state, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, "a.flac"); }

void BM_ResampleToRate60sStereo96to48(benchmark::State& state) {
  const std::vector<std::vector<float>> channels = {test::sine(60 * 96000, 440.0, 96000.0),
                                                    test::sine(60 * 96000, 550.0, 96000.0)};
  for (auto _ : state) {
    auto out = file_access::resample_to_rate(channels, 96000, 48000);
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations() * 60 * 96000);
}

void BM_ResampleToRate60sStereo48to44(benchmark::State& state) {
  const std::vector<std::vector<float>> channels = {test::sine(60 * 48000, 440.0, 48000.0),
                                                    test::sine(60 * 48000, 550.0, 48000.0)};
  for (auto _ : state) {
    auto out = file_access::resample_to_rate(channels, 48000, 44100);
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations() * 60 * 48000);
}

}  // namespace

BENCHMARK(BM_DecodeWav5sStereo)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawSndfileWav5sStereo)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeFlac5sStereo)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawSndfileFlac5sStereo)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ResampleToRate60sStereo96to48)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ResampleToRate60sStereo48to44)->Unit(benchmark::kMillisecond);
