// The audio engine as the application starts it, under a private PulseAudio
// server with null sinks: the output chosen in the settings, saved to
// menu_settings.json, carries the stream after a restart; a removed sink moves
// the stream onto the sink that is left, while a sink the user moved the stream
// away from goes without a restart; a freshly opened stream is asked for
// sound at once, without a reopen; an engine that started with no server
// moves onto the server once it starts; and held notes, heard on the sinks'
// monitors, keep their pitch on a stream at a new rate and keep sounding on
// a stream at the same rate. Skipped, saying why,
// only where the server cannot start.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <future>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include "audio_output/audio_engine.h"
#include "audio_output/output_stream.h"
#include "commands/app_state.h"
#include "common/frequency_probe.h"
#include "library_content/settings_files.h"
#include "paths_log/app_paths.h"
#include "platform/audio_pulse.h"
#include "shell/app_boot.h"
#include "shell/audio_start.h"
#include "support/eventually.h"
#include "support/pulse_server.h"
#include "support/scratch.h"
#include "voice_manager/note_start.h"

namespace quiravo::shell::audio_start {
namespace {

using quiravo::testing::eventually;
using quiravo::testing::PulseServer;
using quiravo::testing::RecordingLogger;
using quiravo::testing::ScopedEnv;
using quiravo::testing::TempDir;

constexpr std::chrono::seconds kWait{15};

struct EngineReset {
  ~EngineReset() {
    audio_output::output_device_preference.set(std::nullopt);
    audio_output::install_audio_backend(nullptr);
  }
};

// The process-wide path roots are set once; a test that sets them starts
// from none and leaves none behind for the tests after it.
struct RootsReset {
  RootsReset() { paths_log::app_paths::testing::reset_for_tests(); }
  ~RootsReset() { paths_log::app_paths::testing::reset_for_tests(); }
};

// The sink our stream plays on, or "" while it plays on none.
std::string our_sink(const PulseServer& server) {
  const auto input = server.input_of("Quiravo");
  return input ? input->sink : std::string();
}

TEST(PulseEngine, TheChosenOutputCarriesTheStreamAfterARestart) {
  PulseServer server(std::vector<quiravo::testing::PulseSink>{{"quiravo_test_a", "TestA"}, {"quiravo_test_b", "TestB"}});
  if (!server.running()) GTEST_SKIP() << server.why();
  const ScopedEnv env("PULSE_SERVER", server.address());
  const RootsReset roots;
  TempDir root;
  paths_log::app_paths::set_writable_root(root.path());
  const auto data = paths_log::app_paths::data_dir();
  ASSERT_TRUE(data.has_value());
  ASSERT_EQ(*data, root.path() / ".data-free") << "this process stored another writable root first";
  EngineReset reset;
  RecordingLogger logger;
  {
    load_audio_preferences(data);
    auto core = boot_core();
    const AudioEngine engine = start_audio_engine(core->states, core->events, default_audio_backend());
    EXPECT_TRUE(eventually([&] { return our_sink(server) == "quiravo_test_a"; }, kWait))
        << "first start: the server's default sink";
    // What the settings menu does with a choice: the preference for this run,
    // and the page's settings file for the next start.
    audio_output::output_device_preference.set("TestB");
    ASSERT_TRUE(library_content::save_settings_file(library_content::SettingsFile::MenuSettings,
                                                    R"({"modeSetup_audioOutputDevice": "TestB"})")
                    .ok());
  }
  EXPECT_TRUE(eventually([&] { return our_sink(server).empty(); }, kWait)) << "the engine stopped";

  // The restart: a fresh process has no preference until start-up reads the file.
  audio_output::output_device_preference.set(std::nullopt);
  load_audio_preferences(data);
  auto core = boot_core();
  const AudioEngine engine = start_audio_engine(core->states, core->events, default_audio_backend());
  EXPECT_TRUE(eventually([&] { return our_sink(server) == "quiravo_test_b"; }, kWait))
      << "after the restart the stream plays on the chosen sink, not on " << our_sink(server);
  EXPECT_EQ(audio_output::output_device_preference.get(), std::optional<std::string>("TestB"));
  EXPECT_GE(logger.count("Using audio device: TestB"), 1u);
}

// The real engine on a private server with the outputs TestA and TestB,
// playing on TestA, the server's default.
class PulseEngineOnTwoSinks : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!server.running()) GTEST_SKIP() << server.why();
    env.emplace("PULSE_SERVER", server.address());
    core = boot_core();
    engine = start_audio_engine(core->states, core->events, default_audio_backend());
    ASSERT_TRUE(eventually([&] { return our_sink(server) == "quiravo_test_a"; }, kWait)) << "the server's default sink";
  }

  PulseServer server{std::vector<quiravo::testing::PulseSink>{{"quiravo_test_a", "TestA"}, {"quiravo_test_b", "TestB"}}};
  std::optional<ScopedEnv> env;
  EngineReset reset;
  RecordingLogger logger;
  decltype(boot_core()) core;
  AudioEngine engine;
};

TEST_F(PulseEngineOnTwoSinks, RemovingTheSinkInUseMovesTheStreamOntoTheServersDefault) {

  ASSERT_TRUE(server.remove_sink("quiravo_test_a"));
  EXPECT_TRUE(eventually([&] { return our_sink(server) == "quiravo_test_b"; }, kWait))
      << "the stream moves onto the sink that is left, not " << our_sink(server);
  EXPECT_GE(logger.count("Audio stream error: Output device 'TestA' was removed"), 1u);
  EXPECT_TRUE(eventually([&] { return logger.count("Using audio device: TestB") >= 1; }, kWait));
}

// The user moves the playing stream to another output with the desktop's
// mixer, then unplugs the output it started on: the sound was not there any
// more, so the engine plays on where it is, without an error or a restart.
TEST_F(PulseEngineOnTwoSinks, TheSinkTheUserMovedTheStreamAwayFromGoesWithoutARestart) {
  // About a second of blocks at the null sink's rate.
  const auto blocks_of_a_second = [] { return 48000 / std::uint64_t{audio_output::buffer_size_preference.load()}; };
  const auto played = [&](std::uint64_t from, std::uint64_t blocks) {
    return eventually([&] { return audio_output::audio_callback_count.load() >= from + blocks; }, kWait);
  };
  ASSERT_TRUE(played(audio_output::audio_callback_count.load(), blocks_of_a_second())) << "the engine plays";

  ASSERT_TRUE(server.move_input("Quiravo", "quiravo_test_b"));
  EXPECT_TRUE(eventually([&] { return logger.count("PulseAudio stream moved from 'TestA' to 'TestB'") == 1; }, kWait))
      << "the log follows the stream";
  const std::size_t restarts = logger.count("Audio engine restarted");
  ASSERT_TRUE(server.remove_sink("quiravo_test_a"));
  // A reopen follows an error by 300 ms; two seconds of blocks leave it room.
  EXPECT_TRUE(played(audio_output::audio_callback_count.load(), 2 * blocks_of_a_second())) << "the engine plays on";
  EXPECT_EQ(logger.count("Audio stream error"), 0u);
  EXPECT_EQ(logger.count("Audio engine restarted"), restarts);
  EXPECT_EQ(our_sink(server), "quiravo_test_b");
}

// The log with the moment each record came.
class TimedLogger final : public RecordingLogger {
 public:
  using Clock = std::chrono::steady_clock;

  void log(log::Level level, std::string_view target, std::string_view message) override {
    {
      std::lock_guard lock(mutex_);
      times_.emplace_back(Clock::now(), std::string(message));
    }
    RecordingLogger::log(level, target, message);
  }
  // When the first record containing `needle` came, if one did.
  std::optional<Clock::time_point> first(std::string_view needle) const {
    std::lock_guard lock(mutex_);
    for (const auto& [at, message] : times_) {
      if (message.find(needle) != std::string::npos) return at;
    }
    return std::nullopt;
  }
  // When the first record containing `needle` came at or after `from`, if one did.
  std::optional<Clock::time_point> first_after(std::string_view needle, Clock::time_point from) const {
    std::lock_guard lock(mutex_);
    for (const auto& [at, message] : times_) {
      if (at >= from && message.find(needle) != std::string::npos) return at;
    }
    return std::nullopt;
  }
 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<Clock::time_point, std::string>> times_;
};

// A freshly opened stream is asked for sound at once: the engine renders its
// first block within a second of the stream opening, where a sink that played
// nothing for a while and made it wait through the silence it mixed meanwhile
// would hold it back about two seconds (on a quiet machine it comes within a
// few tens of milliseconds; the bound leaves room for a busy one), and the
// supervisor sees no stall to answer with a reopen. Each of three starts on
// the same sink is measured, since every restart and device change opens a
// stream the same way, each a couple of seconds after the last one closed.
TEST(PulseEngine, AFreshStreamIsAskedForSoundAtOnceAndNotReopened) {
  using Clock = TimedLogger::Clock;
  PulseServer server(std::vector<quiravo::testing::PulseSink>{{"quiravo_test_a", "TestA"}});
  if (!server.running()) GTEST_SKIP() << server.why();
  const ScopedEnv env("PULSE_SERVER", server.address());
  EngineReset reset;
  for (int start = 0; start < 3; ++start) {
    TimedLogger logger;
    auto core = boot_core();
    // The first block's moment, caught by a thread of the test's own since
    // the engine's start returns only after the stream has opened.
    const std::uint64_t before = audio_output::audio_callback_count.load();
    std::optional<Clock::time_point> first_block;
    std::thread watcher([&] {
      const auto end = Clock::now() + kWait;
      while (Clock::now() < end) {
        if (audio_output::audio_callback_count.load() != before) {
          first_block = Clock::now();
          return;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    });
    const AudioEngine engine = start_audio_engine(core->states, core->events, default_audio_backend());
    watcher.join();
    ASSERT_TRUE(first_block.has_value()) << "start " << start << ": the engine never rendered";
    const auto opened = logger.first("PulseAudio stream on 'TestA'");
    ASSERT_TRUE(opened.has_value()) << "start " << start << ": the stream opened on the null sink";
    // At a rate new to the engine (the server's default sink runs at
    // 44.1 kHz) the engine is re-timed between the open and the start, so
    // that the first block plays at the right pitch: the server's answer is
    // timed from the later of the two.
    auto asked_from = *opened;
    if (const auto retimed = logger.first_after("Voice manager output sample rate set to", *opened);
        retimed && *retimed < *first_block) {
      asked_from = *retimed;
    }
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(*first_block - asked_from);
    EXPECT_LT(waited.count(), 1000) << "start " << start << ": the first block came " << waited.count()
                                   << " ms after the stream opened";
    // The supervisor's stall check (1.5 s without a block) has had its chance.
    std::this_thread::sleep_until(*opened + std::chrono::milliseconds(2500));
    EXPECT_EQ(logger.count("Audio engine restarted"), 0u) << "start " << start << ": the engine reopened the stream";
    EXPECT_EQ(logger.count("Audio stream error"), 0u) << "start " << start;
  }
}

TEST(PulseEngine, AnEngineStartedWithoutAServerMovesOntoItWhenItStarts) {
  TempDir place;
  const std::filesystem::path socket = place / "native";
  const ScopedEnv env("PULSE_SERVER", "unix:" + socket.string());
  if (platform::make_device_backend()->default_output_device()) {
    GTEST_SKIP() << "an ALSA output device is present without the server";
  }
  EngineReset reset;
  RecordingLogger logger;
  auto core = boot_core();
  const AudioEngine engine = start_audio_engine(core->states, core->events, default_audio_backend());
  EXPECT_EQ(logger.count("Audio engine started at 48000 Hz"), 1u) << "the null output plays meanwhile";
  EXPECT_EQ(logger.count(std::string("Using audio device: ") + platform::kNullOutputName), 1u);

  PulseServer server(std::vector<quiravo::testing::PulseSink>{{"quiravo_test_late", "Late"}}, socket);
  if (!server.running()) GTEST_SKIP() << server.why();
  EXPECT_TRUE(eventually([&] { return our_sink(server) == "quiravo_test_late"; }, kWait))
      << "the stream moves onto the server that started";
  EXPECT_TRUE(eventually([&] { return logger.count("Audio engine restarted at") >= 1; }, kWait))
      << "the reopen is announced to the page";
  EXPECT_GE(logger.count("Using audio device: Late"), 1u);
}


// ---- Held notes across device changes, heard on the sinks' monitors.

const catalogue::ToneId kSynthTone{catalogue::ToneKind::SynthEngine, 0};

// One plain sine per note from the synth's first layer: no second oscillator,
// filter, modulation or effects, so what the monitor hears is the note's pitch.
synth::SynthParams sine_patch() {
  synth::SynthParams p;
  p.osc1_waveform = synth::SynthWaveform::Sine;
  p.osc2_enabled = false;
  p.osc2_interval = false;
  p.filter_enabled = false;
  p.reverb_enabled = false;
  p.sub_enabled = false;
  p.noise_enabled = false;
  p.filt_env_enabled = false;
  p.lfo1_enabled = false;
  p.lfo2_enabled = false;
  p.analog_enabled = false;
  p.mod_env1_enabled = false;
  p.mod_env2_enabled = false;
  p.amp_attack = 0.0f;
  p.amp_sustain = 1.0f;
  return p;
}

double note_hz(std::uint8_t note) { return 440.0 * std::pow(2.0, (static_cast<double>(note) - 69.0) / 12.0); }

// Starts `notes` (again) on the engine, as held keys.
void press(CoreApp& core, const std::vector<std::uint8_t>& notes) {
  auto vm = core.states.get<commands::AppState>().voice_manager()->write();
  vm->tuning_variation_enabled = 0;
  vm->accent_enabled = 0;
  vm->apply_synth_fx_params(0, sine_patch());
  for (std::uint8_t note : notes) voice_manager::note_on_internal(*vm, kSynthTone, note, 100, 0);
}

// Records a sink's monitor on a thread of its own until the test has what it
// needs (or a bound far beyond it runs out), so a busy machine's slow reopen
// does not leave the sound it waits for outside the recording; the recording
// starts once the server lists it.
class MonitorRecording {
 public:
  MonitorRecording(const PulseServer& server, std::string sink, std::uint32_t rate) : rate_(rate) {
    const std::size_t before = recorders(server);
    samples_ = std::async(std::launch::async, [this, &server, sink = std::move(sink), rate] {
      return server.record_monitor(sink, kLongest, rate, &stopper_);
    });
    started_ = eventually([&] { return recorders(server) > before; }, kWait);
  }
  MonitorRecording(const MonitorRecording&) = delete;
  MonitorRecording& operator=(const MonitorRecording&) = delete;
  ~MonitorRecording() {
    stopper_.stop();
    if (samples_.valid()) samples_.wait();
  }
  bool started() const { return started_; }
  std::uint32_t rate() const { return rate_; }
  // What was recorded, once the engine has rendered another `seconds` of
  // sound (counted in blocks, so a slow machine waits longer rather than
  // hearing less); the blocks' way to the sink is covered by a margin.
  std::vector<float> samples_after_rendering(double seconds) {
    const std::uint64_t block = audio_output::buffer_size_preference.load();
    const auto blocks = static_cast<std::uint64_t>((seconds + kMargin) * 48000.0 / static_cast<double>(block));
    const std::uint64_t from = audio_output::audio_callback_count.load();
    eventually([&] { return audio_output::audio_callback_count.load() >= from + blocks; }, 2 * kWait);
    stopper_.stop();
    return samples_.get();
  }

 private:
  static std::size_t recorders(const PulseServer& server) {
    const std::string listing = server.pactl({"list", "short", "source-outputs"});
    return static_cast<std::size_t>(std::count(listing.begin(), listing.end(), '\n'));
  }
  static constexpr double kLongest = 60.0;
  static constexpr double kMargin = 0.5;
  std::uint32_t rate_;
  ChildStopper stopper_;
  std::future<std::vector<float>> samples_;
  bool started_ = false;
};

constexpr std::size_t kChunk = 128;

bool chunk_sounds(const std::vector<float>& x, std::size_t at) {
  double energy = 0.0;
  for (std::size_t i = at; i < at + kChunk; ++i) energy += static_cast<double>(x[i]) * x[i];
  return std::sqrt(energy / kChunk) > 0.003;
}

// Whether the stretch holds a run of exact zeros: a gap where the server
// found no sound (an underrun on a busy machine), whose edges no pitch
// measurement can see through.
bool has_gap(const std::vector<float>& x, std::size_t at, std::size_t length) {
  std::size_t zeros = 0;
  for (std::size_t i = at; i < at + length; ++i) {
    zeros = x[i] == 0.0f ? zeros + 1 : 0;
    if (zeros >= 4) return true;
  }
  return false;
}

// The pitch, in cents from `hz`, of every stretch of `window` frames of the
// recording that sounds throughout without a gap (within ±4 semitones of the
// note).
std::vector<double> pitches_heard(const std::vector<float>& x, double hz, double rate, std::size_t window = 1024) {
  std::vector<double> cents;
  for (std::size_t at = 0; at + window <= x.size(); at += window / 2) {
    bool sounding = true;
    for (std::size_t c = at; c + kChunk <= at + window && sounding; c += kChunk) sounding = chunk_sounds(x, c);
    if (!sounding || has_gap(x, at, window)) continue;
    const std::span<const float> stretch(x.data() + at, window);
    const double coarse = frequency_probe::peak_frequency(stretch, rate, hz * 0.79, hz * 1.26, hz / 400.0);
    const double fine =
        frequency_probe::peak_frequency(stretch, rate, coarse - hz / 400.0, coarse + hz / 400.0, hz / 8000.0);
    cents.push_back(1200.0 * std::log2(fine / hz));
  }
  return cents;
}

std::string joined(const std::vector<double>& values) {
  std::ostringstream text;
  text.precision(3);
  for (double v : values) text << v << ' ';
  return text.str();
}

// A note is held while the user's chosen output changes rate: the settings
// name an output at 44100 Hz while the engine plays on one at 48000 Hz, the
// device in use is unplugged, and the stream reopens on the chosen one; then
// the same back to 48000 Hz. The server moves our old stream onto a spare
// default sink, so each chosen sink's monitor hears only the new stream. What
// it hears of the note, from the stream's first block on, is at the note's
// pitch: the engine runs at the new rate before the stream asks for sound.
TEST(PulseEngine, ANoteSoundsAtItsPitchFromTheFirstBlockOfAStreamAtANewRate) {
  PulseServer server(std::vector<quiravo::testing::PulseSink>{{"quiravo_test_spare", "Spare", 48000},
                                                              {"quiravo_test_a48", "Rate48", 48000},
                                                              {"quiravo_test_b44", "Rate44", 44100},
                                                              {"quiravo_test_c48", "Rate48b", 48000}});
  if (!server.running()) GTEST_SKIP() << server.why();
  const ScopedEnv env("PULSE_SERVER", server.address());
  server.pactl({"set-default-sink", "quiravo_test_spare"});
  EngineReset reset;
  RecordingLogger logger;
  audio_output::output_device_preference.set("Rate48");
  auto core = boot_core();
  const AudioEngine engine = start_audio_engine(core->states, core->events, default_audio_backend());
  ASSERT_TRUE(eventually([&] { return our_sink(server) == "quiravo_test_a48"; }, kWait));
  const std::uint8_t note = 69;
  press(*core, {note});

  struct Step {
    std::string chosen;  // the output the settings name next
    std::string sink;
    std::uint32_t rate;
    std::string unplugged;  // the sink in use
  };
  const Step steps[] = {{"Rate44", "quiravo_test_b44", 44100, "quiravo_test_a48"},
                        {"Rate48b", "quiravo_test_c48", 48000, "quiravo_test_b44"}};
  for (const Step& step : steps) {
    SCOPED_TRACE("onto " + step.sink);
    const std::string restarted = "Audio engine restarted at " + std::to_string(step.rate) + " Hz";
    const std::size_t restarts = logger.count(restarted);
    audio_output::output_device_preference.set(step.chosen);
    MonitorRecording recording(server, step.sink, step.rate);
    ASSERT_TRUE(recording.started());
    ASSERT_TRUE(server.remove_sink(step.unplugged));
    // The reopen follows the unplugging; on two busy cores it has taken over
    // fifteen seconds to be announced.
    ASSERT_TRUE(eventually([&] { return logger.count(restarted) > restarts; }, 2 * kWait));
    ASSERT_EQ(our_sink(server), step.sink);
    // The new rate faded the note: the key is struck again on the new stream.
    press(*core, {note});
    const std::vector<double> cents =
        pitches_heard(recording.samples_after_rendering(2.0), note_hz(note), recording.rate());
    ASSERT_FALSE(cents.empty()) << "the new sink heard the note";
    const bool in_tune =
        std::all_of(cents.begin(), cents.end(), [](double c) { return std::abs(c) < 5.0; });
    EXPECT_TRUE(in_tune) << "cents off, stretch by stretch: " << joined(cents);
  }
}

// The root mean square of each tenth of a second of a recording at `rate`.
std::vector<double> levels(const std::vector<float>& x, std::uint32_t rate) {
  std::vector<double> out;
  const std::size_t tenth = rate / 10;
  for (std::size_t at = 0; at + tenth <= x.size(); at += tenth) {
    double energy = 0.0;
    for (std::size_t i = at; i < at + tenth; ++i) energy += static_cast<double>(x[i]) * x[i];
    out.push_back(std::sqrt(energy / static_cast<double>(tenth)));
  }
  return out;
}

// The longest run of near silence, in seconds, between the first and the last
// sounding sample of a recording at `rate`; none when nothing sounds.
std::optional<double> longest_silence(const std::vector<float>& x, std::uint32_t rate) {
  const auto sounds = [](float sample) { return std::abs(sample) > 1e-4f; };
  const auto first = std::find_if(x.begin(), x.end(), sounds);
  if (first == x.end()) return std::nullopt;
  const auto last = std::find_if(x.rbegin(), x.rend(), sounds).base();
  std::size_t longest = 0, run = 0;
  for (auto it = first; it != last; ++it) {
    run = sounds(*it) ? 0 : run + 1;
    longest = std::max(longest, run);
  }
  return static_cast<double>(longest) / rate;
}

// A chord is held while the sink it plays on goes: the server moves the stream
// onto the sink that is left, the engine reopens it there at the same rate,
// and the chord, still held, sounds on: the sink that is left hears it from
// the move to the end of the recording with no silence longer than the
// reopen. The monitor is recorded from before the removal. The recorder asks
// for a short latency (see record_monitor), which the sink honours while it
// idles too: a recorder at parec's default would let the idle sink mix two
// seconds of silence ahead, between the old stream and the new, and the
// chord would resume only after it.
TEST(PulseEngine, AHeldChordSoundsOnTheSinkThatIsLeftWhenItsSinkGoes) {
  PulseServer server(std::vector<quiravo::testing::PulseSink>{{"quiravo_test_a", "TestA", 48000},
                                                              {"quiravo_test_b", "TestB", 48000}});
  if (!server.running()) GTEST_SKIP() << server.why();
  const ScopedEnv env("PULSE_SERVER", server.address());
  EngineReset reset;
  RecordingLogger logger;
  auto core = boot_core();
  const AudioEngine engine = start_audio_engine(core->states, core->events, default_audio_backend());
  ASSERT_TRUE(eventually([&] { return our_sink(server) == "quiravo_test_a"; }, kWait));
  press(*core, {60, 64, 67});
  MonitorRecording recording(server, "quiravo_test_b", 48000);
  ASSERT_TRUE(recording.started());
  ASSERT_TRUE(server.remove_sink("quiravo_test_a"));
  ASSERT_TRUE(eventually([&] { return logger.count("Audio engine restarted at 48000 Hz") >= 1; }, kWait));
  ASSERT_EQ(our_sink(server), "quiravo_test_b");
  const std::vector<float> samples = recording.samples_after_rendering(2.5);
  const auto first = std::find_if(samples.begin(), samples.end(), [](float x) { return std::abs(x) > 1e-4f; });
  ASSERT_NE(first, samples.end()) << "the chord reached the sink that is left";
  const double heard_for = static_cast<double>(samples.end() - first) / recording.rate();
  ASSERT_GE(heard_for, 1.5) << "a second and a half recorded after the chord arrived";
  // The stream's reopen leaves a few tens of milliseconds of silence (a
  // busy machine's underruns and a slow reopen allow for up to a second and
  // a half); a cut chord would leave the rest of the recording silent, and a
  // sink that mixed ahead would hold it back about two seconds.
  const std::vector<float> after(first, samples.end());
  const std::optional<double> silence = longest_silence(after, recording.rate());
  ASSERT_TRUE(silence.has_value());
  EXPECT_LT(*silence, 1.5) << "the chord paused for " << *silence << " s on the sink that is left";
  const std::vector<double> heard = levels(after, recording.rate());
  EXPECT_GT(heard.back(), 0.01) << "still sounding at the end; levels, tenth by tenth: " << joined(heard);
}

}  // namespace
}  // namespace quiravo::shell::audio_start
