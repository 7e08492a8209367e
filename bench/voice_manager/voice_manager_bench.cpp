// The voice engine's block render: 64 looping stereo voices with every filter
// on, at 48 kHz, in blocks of 128, 256 and 512 frames, reported as the share
// of one core that real-time playback takes (goal: below 0.20).
// Side by side, the plain voice path's marginal cost per voice (the slope from
// 32 to 64 voices) against libfluidsynth playing the same 16-bit looping sine
// from a SoundFont this program writes (4th-order interpolation, no reverb or
// chorus), reported as voice-seconds rendered per CPU second for each and
// their ratio (goal: at least 1.5).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "common/denormals.h"
#include "voice_manager/voice_fixtures.h"
#include "voice_manager/voice_manager.h"

#ifdef QUIRAVO_HAVE_FLUIDSYNTH
#include <fluidsynth.h>
#endif

namespace {

using namespace quiravo::voice_manager;
using namespace quiravo::voice_manager::fixtures;

constexpr double kRate = 48000.0;

// A one-second 16-bit sine at 220 Hz whose loop holds whole periods.
constexpr std::uint32_t kSineFrames = 48000;
constexpr std::uint32_t kLoopStart = 4800;
constexpr std::uint32_t kLoopEnd = 43200;
constexpr std::uint8_t kRoot = 57;

std::vector<std::int16_t> sine_16bit() { return to_i16(sine(220.0, kRate, kSineFrames, 0.4)); }

void add_shaped_voices(VoiceManager& vm, int count) {
  auto long_loop = looping_stereo(220.0, kSineFrames, 2400);
  auto short_loop = looping_stereo(220.0, 8000, 480);
  for (int i = 0; i < count; ++i) place(vm, shaped_voice(i % 2 == 0 ? long_loop : short_loop, i));
}

void BM_RenderBlockEveryFilter(benchmark::State& state) {
  quiravo::enable_flush_to_zero();
  const auto block = static_cast<std::uint64_t>(state.range(0));
  VoiceManager vm;
  add_shaped_voices(vm, 64);
  vm.render_block(block);
  for (auto _ : state) {
    vm.render_block(block);
    benchmark::DoNotOptimize(vm.stream_buffers[0].data());
  }
  // CPU seconds per second of audio: the share of one core real time takes.
  state.counters["core_share"] = benchmark::Counter(static_cast<double>(block) / kRate,
                                                    benchmark::Counter::kIsIterationInvariantRate |
                                                        benchmark::Counter::kInvert);
}
BENCHMARK(BM_RenderBlockEveryFilter)->Arg(128)->Arg(256)->Arg(512)->Unit(benchmark::kMicrosecond);

// ---- the plain path against the peer

// CPU seconds of the calling thread, so other load on the machine does not count.
double thread_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double seconds_for(auto&& render_one_block, int blocks) {
  const double t0 = thread_seconds();
  for (int b = 0; b < blocks; ++b) render_one_block();
  return thread_seconds() - t0;
}

constexpr int kBlock = 256;
constexpr int kBlocks = 1500;  // 8 s of audio per measurement

double plain_seconds(int voices) {
  auto s = std::make_shared<LoadedSample>();
  s->left = SampleBuffer::from_i16(sine_16bit(), 1.0f / 32768.0f);
  s->sample_rate = static_cast<std::uint32_t>(kRate);
  s->loop = std::make_pair(kLoopStart, kLoopEnd);
  VoiceManager vm;
  for (int i = 0; i < voices; ++i) {
    Voice v = sample_voice(s, static_cast<float>(std::pow(2.0, (30 + i - kRoot) / 12.0)));
    v.loop_filter_mode = kLoopFilterOff;
    place(vm, std::move(v));
  }
  vm.render_block(kBlock);
  return seconds_for([&] { vm.render_block(kBlock); benchmark::DoNotOptimize(vm.stream_buffers[0].data()); }, kBlocks);
}

#ifdef QUIRAVO_HAVE_FLUIDSYNTH

// The smallest SoundFont 2 file with one looping mono sample in one preset.
class SoundFontWriter {
 public:
  static void write(const std::filesystem::path& path, const std::vector<std::int16_t>& samples) {
    std::string info = chunk("ifil", u16(2) + u16(1)) + chunk("isng", zstr("EMU8000", 8)) + chunk("INAM", zstr("bench", 6));
    std::string smpl;
    for (std::int16_t v : samples) smpl += u16(static_cast<std::uint16_t>(v));
    smpl += std::string(46 * 2, '\0');  // the zero frames every sample must be followed by
    std::string pdta;
    pdta += chunk("phdr", name("sine") + u16(0) + u16(0) + u16(0) + u32(0) + u32(0) + u32(0) +
                              name("EOP") + u16(0) + u16(0) + u16(1) + u32(0) + u32(0) + u32(0));
    pdta += chunk("pbag", u16(0) + u16(0) + u16(1) + u16(0));
    pdta += chunk("pmod", std::string(10, '\0'));
    pdta += chunk("pgen", u16(41) + u16(0) + u16(0) + u16(0));  // instrument 0, then the terminal
    pdta += chunk("inst", name("sine") + u16(0) + name("EOI") + u16(1));
    pdta += chunk("ibag", u16(0) + u16(0) + u16(2) + u16(0));
    pdta += chunk("imod", std::string(10, '\0'));
    pdta += chunk("igen", u16(54) + u16(1) + u16(53) + u16(0) + u16(0) + u16(0));  // loop, sample 0
    pdta += chunk("shdr", name("sine") + u32(0) + u32(static_cast<std::uint32_t>(samples.size())) + u32(kLoopStart) +
                              u32(kLoopEnd) + u32(static_cast<std::uint32_t>(kRate)) + std::string(1, char(kRoot)) +
                              std::string(1, '\0') + u16(0) + u16(1) + name("EOS") + std::string(26, '\0'));
    const std::string body = "sfbk" + list("INFO", info) + list("sdta", chunk("smpl", smpl)) + list("pdta", pdta);
    std::ofstream(path, std::ios::binary) << chunk("RIFF", body);
  }

 private:
  static std::string u16(std::uint16_t v) { return {char(v & 0xff), char(v >> 8)}; }
  static std::string u32(std::uint32_t v) { return u16(v & 0xffff) + u16(v >> 16); }
  static std::string zstr(const char* s, std::size_t size) {
    std::string out(s);
    out.resize(size, '\0');
    return out;
  }
  static std::string name(const char* s) { return zstr(s, 20); }
  static std::string chunk(const char* id, const std::string& data) {
    std::string out = std::string(id, 4) + u32(static_cast<std::uint32_t>(data.size())) + data;
    if (data.size() % 2) out += '\0';
    return out;
  }
  static std::string list(const char* type, const std::string& data) { return chunk("LIST", std::string(type, 4) + data); }
};

double fluid_seconds(const std::filesystem::path& soundfont, int voices) {
  fluid_settings_t* settings = new_fluid_settings();
  fluid_settings_setnum(settings, "synth.sample-rate", kRate);
  fluid_settings_setint(settings, "synth.reverb.active", 0);
  fluid_settings_setint(settings, "synth.chorus.active", 0);
  fluid_settings_setint(settings, "synth.polyphony", 256);
  fluid_settings_setint(settings, "synth.cpu-cores", 1);
  fluid_synth_t* synth = new_fluid_synth(settings);
  if (fluid_synth_sfload(synth, soundfont.c_str(), 1) == FLUID_FAILED) {
    delete_fluid_synth(synth);
    delete_fluid_settings(settings);
    return -1.0;
  }
  fluid_synth_set_interp_method(synth, -1, FLUID_INTERP_4THORDER);
  for (int i = 0; i < voices; ++i) fluid_synth_noteon(synth, 0, 30 + i, 100);
  std::vector<float> left(kBlock), right(kBlock);
  fluid_synth_write_float(synth, kBlock, left.data(), 0, 1, right.data(), 0, 1);
  const double seconds = seconds_for(
      [&] {
        fluid_synth_write_float(synth, kBlock, left.data(), 0, 1, right.data(), 0, 1);
        benchmark::DoNotOptimize(left.data());
      },
      kBlocks);
  const int sounding = fluid_synth_get_active_voice_count(synth);
  delete_fluid_synth(synth);
  delete_fluid_settings(settings);
  return sounding == voices ? seconds : -1.0;
}

void BM_PlainVoiceThroughputAgainstFluidsynth(benchmark::State& state) {
  quiravo::enable_flush_to_zero();
  const auto soundfont = std::filesystem::temp_directory_path() / ("quiravo_bench_" + std::to_string(::getpid()) + ".sf2");
  SoundFontWriter::write(soundfont, sine_16bit());
  const double audio_seconds = kBlocks * kBlock / kRate;
  double ours = 0.0, peer = 0.0;
  for (auto _ : state) {
    const double ours_slope = (plain_seconds(64) - plain_seconds(32)) / 32.0;
    const double f64 = fluid_seconds(soundfont, 64), f32 = fluid_seconds(soundfont, 32);
    if (f64 < 0.0 || f32 < 0.0) {
      state.SkipWithError("libfluidsynth did not play the benchmark's SoundFont");
      break;
    }
    const double peer_slope = (f64 - f32) / 32.0;
    ours = audio_seconds / ours_slope;  // voice-seconds rendered per CPU second, at the margin
    peer = audio_seconds / peer_slope;
  }
  std::filesystem::remove(soundfont);
  state.counters["ours_voice_s_per_s"] = ours;
  state.counters["fluidsynth_voice_s_per_s"] = peer;
  state.counters["ratio"] = peer > 0.0 ? ours / peer : 0.0;
}
BENCHMARK(BM_PlainVoiceThroughputAgainstFluidsynth)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);

#endif

}  // namespace
