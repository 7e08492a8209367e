// The instrument-switching case: the whole core (voice engine, sample library
// with its loader, effects host, audio supervisor) on a copy of the shipped
// library, playing through the PulseAudio layer on a private server's null
// sink. A chord is held while the instrument is switched each second, as the
// page switches it (set_tone to another instrument and back), so every second
// a full load, a memory cleanup freeing the other instrument and note restarts
// meet the render. The render callback is timed block by block; the worst
// block's time as a share of its period is the figure (goal: under 50 % at
// 256 frames); beside it the engine's own diagnostics give the longest block
// and the longest wait for the voice manager's lock.
//
// Usage: pulse_hold_bench --switch-instruments [--seconds S] [--frames N]
//                         [--tones A,B] [--server-realtime yes|no] [--render-fifo P]
//   S: the hold, 20 by default; N: the block, 256 by default; A,B: the two
//   instruments' tone numbers, 13 and 26 by default; P: the render thread is
//   put at SCHED_FIFO priority P on its first block (where the process may),
//   to see what is left once it runs at real-time priority.
#include "pulse_hold_switch.h"

#include <nlohmann/json.hpp>
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "audio_output/audio_diagnostics.h"
#include "audio_output/audio_engine.h"
#include "audio_output/output_stream.h"
#include "command_table.h"
#include "commands/app_state.h"
#include "ipc/invocation.h"
#include "paths_log/app_paths.h"
#include "paths_log/core_log_file.h"
#include "platform/audio_backend.h"
#include "platform/audio_pulse.h"
#include "sample_store/sample_library.h"
#include "shell/boot_sequence.h"
#include "support/pulse_server.h"
#include "support/scratch.h"

namespace quiravo::bench {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr double kGoalShare = 0.5;
constexpr const char* kSink = "quiravo_switch";

struct Options {
  int seconds = 20;
  std::uint32_t frames = 256;
  int tone_a = 13;
  int tone_b = 26;
  bool realtime_server = true;
  int render_fifo = 0;  // 0: the render thread keeps its scheduling
};

Options parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i + 1 < argc; ++i) {
    const std::string name = argv[i];
    const char* value = argv[i + 1];
    if (name == "--seconds") options.seconds = std::max(std::atoi(value), 2);
    if (name == "--frames") options.frames = static_cast<std::uint32_t>(std::max(std::atoi(value), 16));
    if (name == "--server-realtime") options.realtime_server = std::string(value) != "no";
    if (name == "--render-fifo") options.render_fifo = std::clamp(std::atoi(value), 0, 99);
    if (name == "--tones") std::sscanf(value, "%d,%d", &options.tone_a, &options.tone_b);
  }
  return options;
}

// Each block's time in the render callback, kept as a maximum and a count of
// the blocks over the goal; written by the render thread with atomics only.
struct BlockTimes {
  std::atomic<std::uint64_t> blocks{0};
  std::atomic<std::uint64_t> over_goal{0};
  std::atomic<std::uint64_t> worst_ns{0};
  std::atomic<std::uint64_t> worst_period_ns{1};
  std::atomic<std::uint64_t> worst_at_ms{0};  // from the first block
  std::atomic<std::int64_t> first_block_ns{-1};
  std::atomic<bool> measuring{false};

  void record(Clock::time_point start, Clock::time_point end, std::uint64_t period_ns) {
    const auto ns = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count());
    const auto at = start.time_since_epoch().count();
    std::int64_t first = -1;
    first_block_ns.compare_exchange_strong(first, at, std::memory_order_relaxed);
    if (!measuring.load(std::memory_order_relaxed)) return;
    blocks.fetch_add(1, std::memory_order_relaxed);
    if (static_cast<double>(ns) > kGoalShare * static_cast<double>(period_ns))
      over_goal.fetch_add(1, std::memory_order_relaxed);
    if (ns > worst_ns.load(std::memory_order_relaxed)) {
      worst_ns.store(ns, std::memory_order_relaxed);
      worst_period_ns.store(period_ns, std::memory_order_relaxed);
      const std::int64_t since = at - first_block_ns.load(std::memory_order_relaxed);
      worst_at_ms.store(static_cast<std::uint64_t>(std::max<std::int64_t>(since, 0)) / 1'000'000,
                        std::memory_order_relaxed);
    }
  }
};

// The device layer with every stream's render callback timed.
class TimedBackend final : public platform::AudioBackend {
 public:
  TimedBackend(std::shared_ptr<platform::AudioBackend> inner, BlockTimes& times, int render_fifo)
      : inner_(std::move(inner)), times_(times), render_fifo_(render_fifo) {}

  Result<std::vector<std::string>> output_device_names() override { return inner_->output_device_names(); }
  std::optional<std::string> default_output_device() override { return inner_->default_output_device(); }
  Result<std::vector<platform::AudioConfigRange>> config_ranges(const std::string& device) override {
    return inner_->config_ranges(device);
  }
  Result<platform::AudioCurrentConfig> current_config(const std::string& device) override {
    return inner_->current_config(device);
  }
  Result<std::unique_ptr<platform::AudioStream>> build_stream(const std::string& device,
                                                              const platform::AudioStreamConfig& config,
                                                              platform::AudioDataCallback data,
                                                              platform::AudioErrorCallback error) override {
    const std::uint32_t rate = std::max<std::uint32_t>(config.rate, 1);
    platform::AudioDataCallback timed = [this, rate, data = std::move(data)](std::span<float> samples,
                                                                            std::size_t channels) {
      thread_local bool raised = false;
      if (render_fifo_ > 0 && !raised) {
        raised = true;
        const sched_param param{render_fifo_};
        if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) != 0) fifo_refused_.store(true);
      }
      const auto start = Clock::now();
      data(samples, channels);
      const std::uint64_t frames = samples.size() / std::max<std::size_t>(channels, 1);
      times_.record(start, Clock::now(), frames * 1'000'000'000ULL / rate);
    };
    return inner_->build_stream(device, config, std::move(timed), std::move(error));
  }

  bool fifo_refused() const { return fifo_refused_.load(); }

 private:
  std::shared_ptr<platform::AudioBackend> inner_;
  BlockTimes& times_;
  int render_fifo_;
  std::atomic<bool> fifo_refused_{false};
};

// One command through the dispatcher, as the page sends it; its answer text.
std::string call(shell::CoreApp& core, const std::string& name, const nlohmann::json& args) {
  auto reply = std::make_shared<std::promise<ipc::Reply>>();
  auto answered = reply->get_future();
  ipc::Invocation invocation(name, args, ipc::ReplyRoute([reply](ipc::Reply r) { reply->set_value(std::move(r)); }));
  if (!commands::dispatch_command(std::move(invocation), core.context)) return "not dispatched";
  const ipc::Reply r = answered.get();
  return r.ok ? "" : r.text;
}

nlohmann::json press(int id, int note) {
  return {{"id", id},
          {"group", "chord"},
          {"source", {{"kind", "note"}, {"note", note}}},
          {"velocities", {100}},
          {"chordChange", false},
          {"mono", false},
          {"synth", false}};
}

// Until the tone is fully in memory, at most `limit`.
bool wait_loaded(commands::AppState& app, int tone, std::chrono::seconds limit) {
  const auto library = app.sample_library();
  if (!library) return false;
  const auto id = catalogue::tone_from_id(static_cast<std::uint16_t>(tone));
  const auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    {
      auto store = library->store().read();
      const auto it = store->preload_status.find(id);
      if (it != store->preload_status.end() && it->second.is_complete()) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace

bool wants_switch_instruments(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::string(argv[i]) == "--switch-instruments") return true;
  return false;
}

int run_switch_instruments(int argc, char** argv) {
  const Options options = parse(argc, argv);
  const fs::path shipped = fs::path(QUIRAVO_BUILD_RESOURCES) / "audio";
  if (!fs::is_directory(shipped)) {
    std::fprintf(stderr, "no shipped library at %s: build the resources first\n", shipped.c_str());
    return 2;
  }
  testing::PulseServer server({{kSink, "Switch"}}, std::nullopt, options.realtime_server);
  if (!server.running()) {
    std::fprintf(stderr, "no private PulseAudio server: %s\n", server.why().c_str());
    return 2;
  }
  const testing::ScopedEnv env("PULSE_SERVER", server.address());

  // The library is played from a copy, so the run writes nothing into the build tree.
  testing::TempDir dir;
  fs::copy(shipped, dir / "audio", fs::copy_options::recursive);
  paths_log::app_paths::set_writable_root(dir / "Quiravo");
  paths_log::app_paths::set_resource_root(fs::path(QUIRAVO_BUILD_RESOURCES));
  paths_log::core_log_file::install_logger();
  // The engine then times each block and its wait for the voice manager's
  // lock itself, and logs the late ones.
  ::setenv("QUIRAVO_AUDIO_DIAGNOSTICS", "1", 1);
  if (!audio_output::init_audio_diagnostics()) {
    std::fprintf(stderr, "the audio diagnostics did not start\n");
    return 2;
  }
  audio_output::buffer_size_preference.store(options.frames);

  BlockTimes times;
  shell::boot_sequence::BootOptions boot;
  boot.library = shell::boot_sequence::LibrarySource::Given;
  boot.library_root = dir / "audio";
  boot.audio = shell::boot_sequence::AudioStart::Given;
  auto timed_backend = std::make_shared<TimedBackend>(platform::make_device_backend(), times, options.render_fifo);
  boot.audio_backend = timed_backend;
  auto booted = shell::boot_sequence::boot_application(std::move(boot));
  if (!booted) {
    std::fprintf(stderr, "the core did not start: %s\n", booted.error().message.c_str());
    return 2;
  }
  shell::CoreApp& core = *booted->core;
  auto& app = core.states.get<commands::AppState>();

  int status = 0;
  const std::string chosen = call(core, "set_tone", {{"tone", options.tone_a}});
  if (!chosen.empty() || !wait_loaded(app, options.tone_a, std::chrono::seconds(60)) ||
      !call(core, "set_tone", {{"tone", options.tone_b}}).empty() ||
      !wait_loaded(app, options.tone_b, std::chrono::seconds(60)) ||
      !call(core, "set_tone", {{"tone", options.tone_a}}).empty() ||
      !wait_loaded(app, options.tone_a, std::chrono::seconds(60))) {
    std::fprintf(stderr, "the instruments %d and %d did not load\n", options.tone_a, options.tone_b);
    status = 2;
  }
  if (status == 0 && times.first_block_ns.load() < 0) {
    std::fprintf(stderr, "the stream rendered no block\n");
    status = 2;
  }

  std::uint64_t switches = 0;
  std::uint64_t engine_block_us = 0;
  std::uint64_t engine_vm_wait_us = 0;
  if (status == 0) {
    // An E minor chord, held through every switch.
    for (int i = 0; i < 3; ++i) call(core, "free_press", press(i + 1, std::vector<int>{64, 67, 71}[i]));
    times.measuring.store(true);
    audio_output::longest_block_us.store(0);
    audio_output::longest_vm_wait_us.store(0);
    const auto start = Clock::now();
    for (int second = 1; second < options.seconds; ++second) {
      std::this_thread::sleep_until(start + std::chrono::seconds(second));  // the switching pace itself
      call(core, "set_tone", {{"tone", second % 2 == 1 ? options.tone_b : options.tone_a}});
      ++switches;
    }
    std::this_thread::sleep_until(start + std::chrono::seconds(options.seconds));
    times.measuring.store(false);
    engine_block_us = audio_output::longest_block_us.load();
    engine_vm_wait_us = audio_output::longest_vm_wait_us.load();
    call(core, "free_press_finish_all", {{"synth", false}});
  }
  core.tasks.wait_idle();
  booted->core->midi_watcher.stop();
  booted->audio.reset();  // the supervisor's notifier emits through the core's events
  if (status != 0) return status;

  const double worst_us = static_cast<double>(times.worst_ns.load()) / 1000.0;
  const double period_us = static_cast<double>(times.worst_period_ns.load()) / 1000.0;
  const double share = worst_us / period_us;
  std::printf("%u-frame blocks, a %d s hold on tones %d and %d, %llu switches, %llu blocks timed\n", options.frames,
              options.seconds, options.tone_a, options.tone_b, static_cast<unsigned long long>(switches),
              static_cast<unsigned long long>(times.blocks.load()));
  std::printf("worst block %.0f us of its %.0f us period (%.1f %%), %.1f s into the stream; %llu blocks over %.0f %%\n",
              worst_us, period_us, 100.0 * share, static_cast<double>(times.worst_at_ms.load()) / 1000.0,
              static_cast<unsigned long long>(times.over_goal.load()), 100.0 * kGoalShare);
  if (options.render_fifo > 0) {
    std::printf("the render thread %s at SCHED_FIFO %d\n", timed_backend->fifo_refused() ? "was refused" : "ran",
                options.render_fifo);
  }
  std::printf("the engine's own timing: longest block %llu us, longest wait for the voice manager's lock %llu us\n",
              static_cast<unsigned long long>(engine_block_us), static_cast<unsigned long long>(engine_vm_wait_us));
  const bool met = times.blocks.load() > 0 && share < kGoalShare;
  std::printf("goal (worst block under %.0f %% of its period) %s\n", 100.0 * kGoalShare, met ? "met" : "missed");
  return met ? 0 : 1;
}

}  // namespace quiravo::bench
