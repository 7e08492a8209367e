// Recording's two costs, each beside a Debian library doing the same work in
// the same run. Capture: the render thread's time to send one 256-frame block
// into a stem tap while a writer drains it, beside JACK's lock-free ring
// buffer taking the same frames ("ns_per_block", "jack_ns_per_block",
// "vs_jack" = ours over JACK's; below 1 is faster). Writing: the stem writer
// draining ten seconds of queued frames into its 24-bit file, beside
// libsndfile writing the same frames as a 24-bit WAV in 256-frame blocks
// ("x_realtime" = seconds of audio written per second, "vs_sndfile" = our rate
// over libsndfile's; above 1 is faster), at 48 and 96 kHz.
#include <benchmark/benchmark.h>
#include <jack/ringbuffer.h>
#include <sndfile.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <thread>
#include <vector>

#include "recording/recording.h"
#include "recording/recording_session.h"
#include "support/scratch.h"

namespace {

using namespace quiravo;
using Message = voice_manager::StemFrameMessage;
using Clock = std::chrono::steady_clock;
constexpr std::size_t kBlock = 256;
constexpr std::size_t kBlocksPerRound = 64;

std::vector<float> sine(std::size_t frames, double rate) {
  std::vector<float> out(2 * frames);
  for (std::size_t j = 0; j < frames; ++j) {
    const float v = 0.5f * static_cast<float>(std::sin(2.0 * 3.141592653589793 * 1000.0 * double(j) / rate));
    out[2 * j] = v;
    out[2 * j + 1] = -v;
  }
  return out;
}

double seconds_since(Clock::time_point begun) { return std::chrono::duration<double>(Clock::now() - begun).count(); }

void BM_CapturePerBlock(benchmark::State& state) {
  const std::size_t capacity = recording::stem_channel_capacity(48000);
  auto channel = std::make_shared<voice_manager::StemChannelState>(capacity);
  voice_manager::StemTap tap(channel);
  jack_ringbuffer_t* ring = jack_ringbuffer_create(capacity * sizeof(Message));
  std::atomic<bool> run{true};
  std::thread drain([&] {
    voice_manager::StemReceiver receiver(channel);
    Message m;
    while (run.load(std::memory_order_relaxed)) {
      const bool ours = receiver.try_receive().has_value();
      const bool peer = jack_ringbuffer_read(ring, reinterpret_cast<char*>(&m), sizeof m) != 0;
      if (!ours && !peer) std::this_thread::yield();
    }
  });
  const std::vector<float> block = sine(kBlock, 48000.0);
  double ours = 0.0, peer = 0.0;
  std::size_t peer_dropped = 0;
  // Each round starts with both rings drained (untimed), and a round's 64
  // blocks fit either ring: what is timed is sending, never the drop path.
  const auto drained = [&] {
    while (!channel->ring.empty() || jack_ringbuffer_read_space(ring) != 0) std::this_thread::yield();
  };
  for (auto _ : state) {
    drained();
    auto begun = Clock::now();
    for (std::size_t b = 0; b < kBlocksPerRound; ++b)
      for (std::size_t j = 0; j < kBlock; ++j) tap.send_frame(block[2 * j], block[2 * j + 1]);
    ours += seconds_since(begun);
    drained();
    begun = Clock::now();
    for (std::size_t b = 0; b < kBlocksPerRound; ++b) {
      for (std::size_t j = 0; j < kBlock; ++j) {
        const Message m{Message::Kind::Frame, block[2 * j], block[2 * j + 1], 0};
        if (jack_ringbuffer_write_space(ring) < sizeof m) {
          ++peer_dropped;
          continue;
        }
        jack_ringbuffer_write(ring, reinterpret_cast<const char*>(&m), sizeof m);
      }
    }
    peer += seconds_since(begun);
  }
  run.store(false);
  drain.join();
  jack_ringbuffer_free(ring);
  const double blocks = static_cast<double>(state.iterations() * kBlocksPerRound);
  state.counters["ns_per_block"] = 1e9 * ours / blocks;
  state.counters["jack_ns_per_block"] = 1e9 * peer / blocks;
  state.counters["vs_jack"] = ours / peer;
  state.counters["share_of_block"] = ours / blocks / (double(kBlock) / 48000.0);
  state.counters["dropped"] = static_cast<double>(tap.total_dropped());
  state.counters["jack_dropped"] = static_cast<double>(peer_dropped);
}
BENCHMARK(BM_CapturePerBlock)->Unit(benchmark::kMicrosecond);

constexpr double kSeconds = 10.0;

double our_writer(const std::vector<float>& audio, std::uint32_t rate, const std::filesystem::path& path) {
  const std::size_t frames = audio.size() / 2;
  auto channel = std::make_shared<voice_manager::StemChannelState>(frames + 1);
  for (std::size_t j = 0; j < frames; ++j) channel->ring.try_push({Message::Kind::Frame, audio[2 * j], audio[2 * j + 1], 0});
  const auto begun = Clock::now();
  auto written = recording::stem_wav_writer({channel, path, std::make_shared<std::atomic<bool>>(false), rate});
  const double took = seconds_since(begun);
  return written.ok() ? took : -1.0;
}

double sndfile_writer(const std::vector<float>& audio, std::uint32_t rate, const std::filesystem::path& path) {
  const auto begun = Clock::now();
  SF_INFO info{};
  info.samplerate = static_cast<int>(rate);
  info.channels = 2;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (file == nullptr) return -1.0;
  const std::size_t frames = audio.size() / 2;
  for (std::size_t j = 0; j < frames; j += kBlock)
    sf_writef_float(file, audio.data() + 2 * j, static_cast<sf_count_t>(std::min(kBlock, frames - j)));
  sf_close(file);
  return seconds_since(begun);
}

void BM_WriterThroughput(benchmark::State& state) {
  const auto rate = static_cast<std::uint32_t>(state.range(0));
  const std::vector<float> audio = sine(static_cast<std::size_t>(kSeconds * rate), rate);
  testing::TempDir dir;
  double ours = 0.0, peer = 0.0;
  for (auto _ : state) {
    const double a = our_writer(audio, rate, dir / "master.wav");
    const double b = sndfile_writer(audio, rate, dir / "peer.wav");
    if (a < 0 || b < 0) {
      state.SkipWithError("a writer failed");
      break;
    }
    ours += a;
    peer += b;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["x_realtime"] = kSeconds * n / ours;
  state.counters["sndfile_x_realtime"] = kSeconds * n / peer;
  state.counters["vs_sndfile"] = peer / ours;
}
BENCHMARK(BM_WriterThroughput)->Arg(48000)->Arg(96000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
