// The decode road against a plain read of the same files, and the sinc resampler
// against libsoxr, each side by side in one run so every case prints a ratio.
//
// Decoding: 30 s stereo files at 44.1 kHz (WAV 16 and 24-bit, FLAC, MP3), decoded
// by `decode_stream` and by the whole `decode_and_attach`, against a plain
// libsndfile or libmpg123 read to float into a fresh buffer of the final size (what
// keeping a decoded sample needs). Each round times the three one after another
// in CPU time of this thread (page faults included); the counters are medians of
// the per-round ratios (ours over the plain read: lower is better). The cases run
// first with the allocator as the application runs it, then again with freed
// memory kept (no returning pages to the system), so fresh-page costs and
// arithmetic are seen apart.
//
// Resampling: `resample_to_rate` on 30 s of stereo against libsoxr's HQ setting
// on one thread fed in 4096-frame chunks, at every rate pair the sample loader
// meets. The two sides alternate which goes first from round to round; the
// counters are each side's median CPU time and the median, least and greatest of
// the per-round speed ratios (ours in input frames per CPU second over libsoxr's:
// higher is better). Freed memory is kept for both sides. On a CPU with AVX-512
// the pairs run again with the AVX2 form, the one a CPU without it runs.
#include "file_access/decode_frames.h"
#include "file_access/resample.h"
#include "file_access/vfs.h"
#include "sample_store/decode.h"

#include "support/audio_fixtures.h"
#include "support/scratch.h"

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <mpg123.h>
#include <sndfile.h>
#include <soxr.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>

namespace {

using namespace quiravo;

constexpr int kRate = 44100;
constexpr std::size_t kFrames = 30 * kRate;
constexpr int kRounds = 9;
// More rounds for resampling: the machine may be shared, so the spread matters.
constexpr int kResampleRounds = 15;

// One folder for the whole program, removed when it ends.
const testing::TempDir& scratch() {
  static const testing::TempDir dir;
  return dir;
}

const std::filesystem::path& fixture(int format, const char* name) {
  static std::map<std::string, std::filesystem::path> made;
  if (auto it = made.find(name); it != made.end()) return it->second;
  const auto path = scratch() / name;
  const auto l = test::sine(kFrames, 440.0, kRate, 0.5);
  const auto r = test::sine(kFrames, 660.0, kRate, 0.4);
  std::vector<float> interleaved(2 * kFrames);
  for (std::size_t i = 0; i < kFrames; ++i) {
    interleaved[2 * i] = l[i];
    interleaved[2 * i + 1] = r[i];
  }
  if (!test::write_with_sndfile(path, format, 2, kRate, interleaved)) std::abort();
  return made.emplace(name, path).first->second;
}

double thread_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

template <class F>
double cpu_seconds(F&& f) {
  const double start = thread_cpu_seconds();
  benchmark::DoNotOptimize(f());
  return thread_cpu_seconds() - start;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The plain read: the stated length allocated up front, filled in 4096-frame reads.
std::size_t plain_sndfile_read(const std::filesystem::path& path) {
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (f == nullptr) std::abort();
  const auto ch = static_cast<std::size_t>(info.channels);
  std::vector<float> frames(static_cast<std::size_t>(info.frames) * ch);
  std::size_t total = 0;
  for (sf_count_t n; total < static_cast<std::size_t>(info.frames) &&
                     (n = sf_readf_float(f, frames.data() + total * ch, 4096)) > 0;)
    total += static_cast<std::size_t>(n);
  sf_close(f);
  benchmark::DoNotOptimize(frames.data());
  return total;
}

std::size_t plain_mpg123_read(const std::filesystem::path& path) {
  static const int init = mpg123_init();
  (void)init;
  mpg123_handle* h = mpg123_new(nullptr, nullptr);
  mpg123_param(h, MPG123_ADD_FLAGS, MPG123_FORCE_FLOAT, 0.0);
  mpg123_param(h, MPG123_REMOVE_FLAGS, MPG123_GAPLESS, 0.0);
  if (mpg123_open(h, path.c_str()) != MPG123_OK) std::abort();
  long rate = 0;
  int channels = 0, encoding = 0;
  mpg123_getformat(h, &rate, &channels, &encoding);
  mpg123_format_none(h);
  mpg123_format(h, rate, channels, MPG123_ENC_FLOAT_32);
  const off_t length = mpg123_length(h);
  const auto ch = static_cast<std::size_t>(channels);
  std::vector<float> frames((static_cast<std::size_t>(std::max<off_t>(length, 0)) + 4096) * ch);
  std::size_t bytes = 0;
  for (;;) {
    std::size_t done = 0;
    const std::size_t room = std::min<std::size_t>(frames.size() * sizeof(float) - bytes, 65536);
    if (room == 0) break;
    const int rc = mpg123_read(h, reinterpret_cast<unsigned char*>(frames.data()) + bytes, room, &done);
    bytes += done;
    if (rc != MPG123_OK && rc != MPG123_NEW_FORMAT) break;
  }
  mpg123_close(h);
  mpg123_delete(h);
  benchmark::DoNotOptimize(frames.data());
  return bytes / (sizeof(float) * ch);
}

std::size_t ours_stream(const std::filesystem::path& path) {
  auto source = file_access::vfs::vfs_open(path);
  if (!source) std::abort();
  auto frames = file_access::decode_stream(std::move(*source), path.extension().string().substr(1));
  if (!frames) std::abort();
  return frames->left.size();
}

std::size_t ours_attach(const std::filesystem::path& path) {
  auto sample = sample_store::decode_and_attach(path, 60, std::nullopt, {});
  if (!sample) std::abort();
  return sample->left.size();
}

void keep_freed_memory() {
  mallopt(M_MMAP_THRESHOLD, 1 << 30);
  mallopt(M_TRIM_THRESHOLD, -1);
}

void decode_case(benchmark::State& state, int format, const char* name, bool keep_freed) {
  if (keep_freed) keep_freed_memory();
  const auto& path = fixture(format, name);
  const bool mp3 = path.extension() == ".mp3";
  std::vector<double> plain, stream_ratio, attach_ratio;
  for (auto _ : state) {
    const double p = cpu_seconds([&] { return mp3 ? plain_mpg123_read(path) : plain_sndfile_read(path); });
    const double s = cpu_seconds([&] { return ours_stream(path); });
    const double a = cpu_seconds([&] { return ours_attach(path); });
    plain.push_back(p);
    stream_ratio.push_back(s / p);
    attach_ratio.push_back(a / p);
  }
  state.counters["plain_ms"] = median(plain) * 1e3;
  state.counters["stream_x"] = median(stream_ratio);
  state.counters["attach_x"] = median(attach_ratio);
}

struct Format {
  const char* label;
  int format;
  const char* name;
};
constexpr Format kFormats[] = {
    {"Wav16", SF_FORMAT_WAV | SF_FORMAT_PCM_16, "a16.wav"},
    {"Wav24", SF_FORMAT_WAV | SF_FORMAT_PCM_24, "a24.wav"},
    {"Flac16", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, "a.flac"},
    {"Mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, "a.mp3"},
};

// libsoxr HQ, one thread, fed in 4096-frame chunks; returns output frames.
std::size_t soxr_convert(const std::vector<std::vector<float>>& in, double from, double to) {
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_S, SOXR_FLOAT32_S);
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
  const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
  soxr_error_t error = nullptr;
  soxr_t s = soxr_create(from, to, 2, &error, &io, &quality, &runtime);
  if (error != nullptr) std::abort();
  const std::size_t n = in[0].size();
  const auto expected = static_cast<std::size_t>(static_cast<double>(n) * to / from) + 64;
  std::vector<std::vector<float>> out(2, std::vector<float>(expected));
  std::size_t made = 0;
  for (std::size_t pos = 0;; pos += 4096) {
    const std::size_t count = pos < n ? std::min<std::size_t>(4096, n - pos) : 0;
    const float* ip[2] = {in[0].data() + pos, in[1].data() + pos};
    float* op[2] = {out[0].data() + made, out[1].data() + made};
    std::size_t done = 0;
    soxr_process(s, count > 0 ? ip : nullptr, count, nullptr, op, expected - made, &done);
    made += done;
    if (count == 0) break;
  }
  soxr_delete(s);
  return made;
}

void resample_case(benchmark::State& state, std::uint32_t from, std::uint32_t to, file_access::DotWidth width) {
  keep_freed_memory();
  const file_access::DotWidth widest = file_access::dot_width();
  file_access::set_dot_width(width);
  const std::size_t frames = 30 * static_cast<std::size_t>(from);
  const std::vector<std::vector<float>> channels = {test::sine(frames, 440.0, from), test::sine(frames, 550.0, from)};
  auto ours = [&] { return cpu_seconds([&] { return file_access::resample_to_rate(channels, from, to); }); };
  auto soxr = [&] { return cpu_seconds([&] { return soxr_convert(channels, from, to); }); };
  std::vector<double> ours_ms, soxr_ms, speed;
  bool ours_first = true;
  for (auto _ : state) {
    double o = 0.0, s = 0.0;
    if (ours_first) {
      o = ours();
      s = soxr();
    } else {
      s = soxr();
      o = ours();
    }
    ours_first = !ours_first;
    ours_ms.push_back(o * 1e3);
    soxr_ms.push_back(s * 1e3);
    speed.push_back(s / o);
  }
  state.counters["ours_ms"] = median(ours_ms);
  state.counters["soxr_hq_ms"] = median(soxr_ms);
  state.counters["speed_vs_soxr_hq"] = median(speed);
  state.counters["speed_min"] = *std::min_element(speed.begin(), speed.end());
  state.counters["speed_max"] = *std::max_element(speed.begin(), speed.end());
  char label[160];
  std::snprintf(label, sizeof label, "ours %.1f ms, soxr HQ %.1f ms, speed %.2fx (%.2f..%.2f)", median(ours_ms),
                median(soxr_ms), median(speed), state.counters["speed_min"].value, state.counters["speed_max"].value);
  state.SetLabel(label);
  file_access::set_dot_width(widest);
}

// Registered in this order: the untuned allocator first, as mallopt cannot be undone.
const bool registered = [] {
  for (bool keep : {false, true})
    for (const Format& f : kFormats)
      benchmark::RegisterBenchmark(
          (std::string("BM_Decode30sStereo/") + f.label + (keep ? "/keep_freed" : "/untuned")).c_str(),
          [f, keep](benchmark::State& s) { decode_case(s, f.format, f.name, keep); })
          ->Iterations(kRounds)
          ->Unit(benchmark::kMillisecond);
  const std::pair<std::uint32_t, std::uint32_t> ratios[] = {
      {48000, 44100}, {88200, 48000}, {96000, 44100}, {96000, 48000}, {192000, 48000}};
  // The widest vector form the CPU has, then the AVX2 one on a CPU that has a
  // wider one too: what a CPU without AVX-512 runs.
  std::vector<std::pair<file_access::DotWidth, std::string>> forms = {{file_access::dot_width(), ""}};
  if (file_access::dot_width() == file_access::DotWidth::Avx512)
    forms.emplace_back(file_access::DotWidth::Avx2Fma, "/avx2");
  for (const auto& [width, suffix] : forms)
    for (auto [from, to] : ratios)
      benchmark::RegisterBenchmark(
          ("BM_Resample30sStereo/" + std::to_string(from) + "to" + std::to_string(to) + suffix).c_str(),
          [from, to, width](benchmark::State& s) { resample_case(s, from, to, width); })
          ->Iterations(kResampleRounds)
          ->Unit(benchmark::kMillisecond);
  return true;
}();

}  // namespace
