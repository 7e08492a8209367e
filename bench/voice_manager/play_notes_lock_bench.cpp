// How long free play's play_notes of a six-note chord holds the voice
// manager's write lock, the lock every audio block waits for. The instrument
// is generated on disk (every third semitone from 36 to 84, four dynamic
// layers, a round robin and a release sample per note, 1 s each) and loaded
// whole through the sample loader, so each note start runs the sample
// library's real lookups with their per-call lists as they are: the variant
// pool, the fret-layer pool and, for the notes the instrument lacks, a
// gap-fill job. Two chords alternate, so every other chord repeats its notes
// within 180 ms (the accent path). No take runs, so play_notes does nothing
// outside the lock and its time is the hold time.
// Counters: "hold_us" (mean), "max_hold_us" and "share_of_128_frame_block"
// (the mean hold over the 2.67 ms a 128-frame block lasts at 48 kHz).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>

#include "catalogue/instrument_registry.h"
#include "free_chords/playback.h"
#include "sample_store/loading.h"
#include "sample_store/sample_library.h"
#include "support/generated_instrument.h"
#include "support/scratch.h"
#include "voice_manager/voice_manager.h"

namespace {

using namespace quiravo;
using Clock = std::chrono::steady_clock;

const catalogue::ToneId kTone = catalogue::tone_from_id(300);
constexpr double kBlock128Seconds = 128.0 / 48000.0;

// The generated instrument, written and loaded whole once; removed when the program ends.
struct LoadedLibrary {
  LoadedLibrary() {
    testing::write_generated_instrument(scratch.path() / "bench/Inst", {.notes = testing::every_third(36, 84),
                                                                        .layers = 4,
                                                                        .releases = true,
                                                                        .round_robins = true,
                                                                        .frames = 48000});
    catalogue::RecordMap records;
    records[kTone] = testing::record_for("bench/Inst");
    catalogue::replace_registry(records);
    sample_store::SampleLoader loader(built.library, std::move(built.loader_rx));
    built.library->send_to_loader(sample_store::LoaderCommand::load(kTone, sample_store::LoadDepth::Full));
    loader.try_step();
    if (!built.library->store().read()->preload_status.at(kTone).is_complete()) std::abort();
  }
  testing::TempDir scratch;
  sample_store::BuiltSampleLibrary built = sample_store::build_sample_library(scratch.path(), nullptr);
};

void BM_PlayNotesSixNoteChordLockHold(benchmark::State& state) {
  static LoadedLibrary loaded;
  voice_manager::SharedVoiceManager manager = voice_manager::new_voice_manager();
  {
    auto vm = manager->write();
    vm->sample_source = loaded.built.library;
    vm->current_tone = kTone;
  }
  free_chords::TakeRecorder recorder;
  const std::array<std::vector<std::uint8_t>, 2> chords = {{{40, 47, 52, 56, 59, 64}, {45, 52, 57, 61, 64, 69}}};
  const std::vector<std::uint8_t> velocities = {100, 92, 86, 80, 74, 68};
  double total = 0.0;
  double longest = 0.0;
  std::size_t runs = 0;
  for (auto _ : state) {
    std::vector<free_chords::FreeVoiceAction> actions;
    actions.emplace_back(free_chords::StartNotes{chords[runs % 2], velocities});
    const auto start = Clock::now();
    free_chords::play_notes(*manager, recorder, std::move(actions));
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(seconds);
    total += seconds;
    longest = std::max(longest, seconds);
    ++runs;
    // Back to an empty voice list and an empty gap-fill queue, outside the timing.
    {
      auto vm = manager->write();
      for (auto& v : vm->voices) v = voice_manager::Voice{};
      vm->free_retired();
    }
    while (loaded.built.gap_fill_rx.try_recv()) {
    }
  }
  const double mean = total / static_cast<double>(std::max<std::size_t>(runs, 1));
  state.counters["hold_us"] = mean * 1e6;
  state.counters["max_hold_us"] = longest * 1e6;
  state.counters["share_of_128_frame_block"] = mean / kBlock128Seconds;
}
BENCHMARK(BM_PlayNotesSixNoteChordLockHold)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(0.5);

}  // namespace
