// FluidSynth finishes its global set-up inside the first new_fluid_synth call
// after it has already told other callers it is done, so two threads creating
// their first synths together can get one that ignores velocity. The maker
// must finish that first call before any worker creates a synth: this test
// puts itself in front of new_fluid_synth and holds the first call open for a
// while, so any synth another thread starts meanwhile is seen.
#include <fluidsynth.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "instruments.h"

extern "C" fluid_synth_t* __real_new_fluid_synth(fluid_settings_t* settings);

namespace {

struct Watch {
  std::mutex mutex;
  std::condition_variable changed;
  int calls = 0;
  int in_flight = 0;
  int started_while_first_ran = 0;
  bool first_running = false;
  std::thread::id first_thread;
};

Watch& watch() {
  static Watch w;
  return w;
}

}  // namespace

extern "C" fluid_synth_t* __wrap_new_fluid_synth(fluid_settings_t* settings) {
  Watch& w = watch();
  bool first = false;
  {
    std::unique_lock lock(w.mutex);
    first = w.calls++ == 0;
    if (first) {
      w.first_running = true;
      w.first_thread = std::this_thread::get_id();
      // Long enough for workers started at the same moment to reach their
      // own new_fluid_synth; a second call ends the wait at once.
      w.changed.wait_for(lock, std::chrono::milliseconds(700), [&] { return w.calls > 1; });
    } else if (w.first_running) {
      ++w.started_while_first_ran;
      w.changed.notify_all();
    }
  }
  fluid_synth_t* synth = __real_new_fluid_synth(settings);
  if (first) {
    std::lock_guard lock(w.mutex);
    w.first_running = false;
  }
  return synth;
}

namespace quiravo::make_resources {
namespace {

TEST(FluidSetup, NoWorkerCreatesASynthBeforeTheFirstSynthIsFinished) {
  // A soundfont that is not there: each worker fails right after its synth,
  // which is all this test needs of it.
  const std::filesystem::path missing = std::filesystem::temp_directory_path() / "no-such-soundfont.sf2";
  const std::filesystem::path out = std::filesystem::temp_directory_path() / "make-resources-fluid-setup";
  std::size_t failures = 0;
  render_instruments(instrument_recipes(), missing, out, 4, [&](const InstrumentRecipe&, const Error&) { ++failures; });

  Watch& w = watch();
  std::lock_guard lock(w.mutex);
  EXPECT_EQ(failures, instrument_recipes().size());
  EXPECT_GT(w.calls, 4);
  EXPECT_EQ(w.first_thread, std::this_thread::get_id()) << "the first synth was made on a worker";
  EXPECT_EQ(w.started_while_first_ran, 0) << "workers created synths while the library's set-up was unfinished";
  std::filesystem::remove_all(out);
}

}  // namespace
}  // namespace quiravo::make_resources
