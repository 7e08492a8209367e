// Sampled voices of the shipped organs against libfluidsynth playing the
// General MIDI programs they were rendered from. Our side loads the build
// tree's default library through the sample loader and starts its notes with
// start_batch (note start, as playing does: shelf, release-tail ring,
// accents, tuning variation); the peer loads FluidR3_GM in the same process
// (fourth-order interpolation, reverb and chorus off, one thread) and plays
// the same notes at the same velocities. Both at 48 kHz in blocks of 256.
//
// The figure is the marginal throughput, note-seconds rendered per CPU second
// between 16 and 60 held notes, so what a block costs whatever it holds does
// not count. Repetitions interleave ours and the peer's; the counters give the
// ratio's median with its min..max (goal: at least 1.5 on both organs), each
// side's median figure, our share of a core for 60 notes, and the label
// carries a fingerprint of our 60-note render, which stays the same as long
// as the output's bits do.
#include <benchmark/benchmark.h>

#include <fluidsynth.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "catalogue/instrument_registry.h"
#include "catalogue/instrument_walk.h"
#include "catalogue/registry_build.h"
#include "common/denormals.h"
#include "sample_store/loading.h"
#include "sample_store/sample_library.h"
#include "voice_manager/playback_core.h"
#include "voice_manager/voice_manager.h"

namespace {

using namespace quiravo;
namespace fs = std::filesystem;

constexpr double kRate = 48000.0;
constexpr int kBlock = 256;
constexpr int kBlocks = 375;  // 2 s of audio per measurement
constexpr int kFewNotes = 16;
constexpr int kManyNotes = 60;
constexpr int kRepetitions = 15;
constexpr int kChord = 4;  // notes per start_batch, as a played chord

struct Shipped {
  const char* folder;  // below the library's chords/organs
  int program;         // the General MIDI program (0-based) it was rendered from
};

// Notes 36..95 (the organs' range), velocities spread so that some voices
// start with the brightness shelf and some without.
std::uint8_t note_at(int i) { return static_cast<std::uint8_t>(36 + i); }
std::uint8_t velocity_at(int i) {
  static constexpr std::uint8_t kVelocities[] = {100, 64, 112, 82, 127, 92};
  return kVelocities[i % 6];
}

double thread_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// The default library rendered into the build tree, its registry installed
// and the organs loaded whole.
struct ShippedLibrary {
  ShippedLibrary() {
    const fs::path root = QUIRAVO_BENCH_LIBRARY;
    catalogue::RecordMap records =
        catalogue::build_registry_from_disk(root, catalogue::collect_instrument_folders(root, root), false);
    for (const auto& [tone, record] : records) folders.emplace_back(record.folder.filename().string(), tone);
    catalogue::replace_registry(std::move(records));
    built = sample_store::build_sample_library(root, nullptr);
    loader.emplace(built.library, std::move(built.loader_rx));
  }

  // The organ's tone, loaded; none when the library lacks it.
  std::optional<catalogue::ToneId> load(const char* folder) {
    for (const auto& [name, tone] : folders) {
      if (name != folder) continue;
      built.library->send_to_loader(sample_store::LoaderCommand::load(tone, sample_store::LoadDepth::Full));
      while (loader->try_step()) {
      }
      const auto& status = built.library->store().read()->preload_status;
      if (auto it = status.find(tone); it == status.end() || !it->second.is_complete()) return std::nullopt;
      return tone;
    }
    return std::nullopt;
  }

  std::vector<std::pair<std::string, catalogue::ToneId>> folders;
  sample_store::BuiltSampleLibrary built;
  std::optional<sample_store::SampleLoader> loader;
};

// A voice manager holding `notes` notes of `tone`, started chord by chord
// through start_batch at a still clock (so every run starts the same voices),
// past their attack.
std::unique_ptr<voice_manager::VoiceManager> started(ShippedLibrary& lib, const catalogue::ToneId& tone, int notes) {
  auto vm = std::make_unique<voice_manager::VoiceManager>();
  vm->sample_source = lib.built.library;
  vm->current_tone = tone;
  auto clock = std::make_shared<voice_manager::Clock::time_point>(std::chrono::hours(1));
  vm->now = [clock] { return *clock; };
  for (int first = 0; first < notes; first += kChord) {
    std::vector<std::uint8_t> chord, velocities;
    for (int i = first; i < std::min(first + kChord, notes); ++i) {
      chord.push_back(note_at(i));
      velocities.push_back(velocity_at(i));
    }
    voice_manager::start_batch(*vm, chord, velocities, {});
    *clock += std::chrono::milliseconds(400);
  }
  for (int b = 0; b < 4; ++b) vm->render_block(kBlock);
  if (vm->active_voice_count() != static_cast<std::size_t>(notes)) return nullptr;
  return vm;
}

double ours_seconds(ShippedLibrary& lib, const catalogue::ToneId& tone, int notes) {
  auto vm = started(lib, tone, notes);
  if (!vm) return -1.0;
  const double t0 = thread_seconds();
  for (int b = 0; b < kBlocks; ++b) {
    vm->render_block(kBlock);
    benchmark::DoNotOptimize(vm->stream_buffers[0].data());
  }
  return thread_seconds() - t0;
}

// FNV-1a over the bits of the three streams of 200 blocks of 60 notes.
std::uint64_t ours_fingerprint(ShippedLibrary& lib, const catalogue::ToneId& tone) {
  auto vm = started(lib, tone, kManyNotes);
  if (!vm) return 0;
  std::uint64_t h = 1469598103934665603ull;
  for (int b = 0; b < 200; ++b) {
    vm->render_block(kBlock);
    for (const auto& stream : vm->stream_buffers) {
      for (std::size_t i = 0; i < 2 * kBlock; ++i) {
        std::uint32_t bits;
        std::memcpy(&bits, &stream[i], sizeof bits);
        h = (h ^ bits) * 1099511628211ull;
      }
    }
  }
  return h;
}

struct Fluid {
  explicit Fluid(int program) {
    settings = new_fluid_settings();
    fluid_settings_setnum(settings, "synth.sample-rate", kRate);
    fluid_settings_setint(settings, "synth.reverb.active", 0);
    fluid_settings_setint(settings, "synth.chorus.active", 0);
    fluid_settings_setint(settings, "synth.polyphony", 256);
    fluid_settings_setint(settings, "synth.cpu-cores", 1);
    synth = new_fluid_synth(settings);
    ok = fluid_synth_sfload(synth, QUIRAVO_BENCH_SOUNDFONT, 1) != FLUID_FAILED;
    fluid_synth_set_interp_method(synth, -1, FLUID_INTERP_4THORDER);
    ok = ok && fluid_synth_program_change(synth, 0, program) == FLUID_OK;
  }
  ~Fluid() {
    delete_fluid_synth(synth);
    delete_fluid_settings(settings);
  }
  Fluid(const Fluid&) = delete;
  Fluid& operator=(const Fluid&) = delete;

  fluid_settings_t* settings;
  fluid_synth_t* synth;
  bool ok;
};

// The peer's synth holds the soundfont for the whole run; each measurement
// starts from silence.
double fluid_seconds(Fluid& f, int notes) {
  fluid_synth_all_sounds_off(f.synth, -1);
  std::vector<float> left(kBlock), right(kBlock);
  fluid_synth_write_float(f.synth, kBlock, left.data(), 0, 1, right.data(), 0, 1);
  for (int i = 0; i < notes; ++i) fluid_synth_noteon(f.synth, 0, note_at(i), velocity_at(i));
  for (int b = 0; b < 4; ++b) fluid_synth_write_float(f.synth, kBlock, left.data(), 0, 1, right.data(), 0, 1);
  const double t0 = thread_seconds();
  for (int b = 0; b < kBlocks; ++b) {
    fluid_synth_write_float(f.synth, kBlock, left.data(), 0, 1, right.data(), 0, 1);
    benchmark::DoNotOptimize(left.data());
  }
  const double seconds = thread_seconds() - t0;
  return fluid_synth_get_active_voice_count(f.synth) >= notes ? seconds : -1.0;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void run_against_fluidsynth(benchmark::State& state, const Shipped& organ) {
  enable_flush_to_zero();
  static ShippedLibrary lib;
  const auto tone = lib.load(organ.folder);
  if (!tone) {
    state.SkipWithError("the build tree's default library lacks the instrument (build quiravo_resources)");
    return;
  }
  const double note_seconds = (kManyNotes - kFewNotes) * kBlocks * kBlock / kRate;
  const double audio_seconds = kBlocks * kBlock / kRate;
  Fluid fluid(organ.program);
  if (!fluid.ok) {
    state.SkipWithError("libfluidsynth could not load the soundfont's program");
    return;
  }
  std::vector<double> ratios, ours, peers, shares;
  for (auto _ : state) {
    for (int r = 0; r < kRepetitions; ++r) {
      const double ours_few = ours_seconds(lib, *tone, kFewNotes), peer_few = fluid_seconds(fluid, kFewNotes);
      const double ours_many = ours_seconds(lib, *tone, kManyNotes),
                   peer_many = fluid_seconds(fluid, kManyNotes);
      if (ours_few < 0.0 || ours_many < 0.0) {
        state.SkipWithError("note start did not sound every note");
        return;
      }
      if (peer_few < 0.0 || peer_many < 0.0) {
        state.SkipWithError("libfluidsynth did not play the program");
        return;
      }
      ours.push_back(note_seconds / (ours_many - ours_few));
      peers.push_back(note_seconds / (peer_many - peer_few));
      ratios.push_back(ours.back() / peers.back());
      shares.push_back(ours_many / audio_seconds);
    }
  }
  state.counters["ratio"] = median(ratios);
  state.counters["ratio_min"] = *std::min_element(ratios.begin(), ratios.end());
  state.counters["ratio_max"] = *std::max_element(ratios.begin(), ratios.end());
  state.counters["ours_note_s_per_s"] = median(ours);
  state.counters["fluidsynth_note_s_per_s"] = median(peers);
  state.counters["ours_core_share_60"] = median(shares);
  char label[64];
  std::snprintf(label, sizeof label, "fingerprint %016llx",
                static_cast<unsigned long long>(ours_fingerprint(lib, *tone)));
  state.SetLabel(label);
}

void BM_RockOrganAgainstFluidsynth(benchmark::State& state) { run_against_fluidsynth(state, {"rock_organ", 18}); }
void BM_TonewheelOrganAgainstFluidsynth(benchmark::State& state) {
  run_against_fluidsynth(state, {"tonewheel_organ", 16});
}
BENCHMARK(BM_RockOrganAgainstFluidsynth)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TonewheelOrganAgainstFluidsynth)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
