// The run events: the quit fade that the exit and the shell's resource drop
// request (confirmed by a running stream within its 80 ms, otherwise two
// bounded waits and one Debug line), the exit request refused only while the
// main window is rebuilt and only without a code, files opened reaching the
// page, an open recording pass closed at exit (its folder kept while it holds
// files, for the next start's recovery); and the engine-restart handler
// before the page is reachable.
#include "shell/run_events.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "audio_output/audio_engine.h"
#include "audio_output/output_stream.h"
#include "commands/app_state.h"
#include "fake_shell.h"
#include "platform/audio_backend.h"
#include "platform/desktop_shell.h"
#include "recording/recording_session.h"
#include "shell/app_boot.h"
#include "shell/audio_start.h"
#include "support/eventually.h"
#include "support/scratch.h"
#include "voice_manager/engine_hooks.h"

namespace quiravo::shell::run_events {
namespace {

using namespace std::chrono_literals;
using quiravo::testing::RecordingLogger;
using quiravo::testing::TempDir;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kNotConfirmed = "[audio] quit fade not confirmed (no running stream?)";

// The fade request is process-wide and never withdrawn; later tests play again.
struct QuitFadeReset {
  ~QuitFadeReset() {
    audio_output::quit_fade_requested.store(false);
    audio_output::quit_fade_done.store(false);
  }
};

platform::RunEvent exit_event() { return platform::RunEvent{platform::RunEventKind::Exit, {}, std::nullopt, false}; }

TEST(QuitFade, ARunningStreamConfirmsItWithinItsWait) {
  QuitFadeReset reset;
  RecordingLogger logger;
  auto core = boot_core();
  audio_output::install_audio_backend(nullptr);
  {
    const audio_start::AudioEngine engine =
        audio_start::start_audio_engine(core->states, core->events, platform::make_null_audio_backend());
    // The null output pulls blocks at real-time pace once the stream runs.
    const std::uint64_t blocks = audio_output::audio_callback_count.load();
    quiravo::testing::eventually([&] { return audio_output::audio_callback_count.load() != blocks; });
    ASSERT_GT(audio_output::audio_callback_count.load(), blocks) << "the null output never rendered";

    const auto start = Clock::now();
    EXPECT_TRUE(request_quit_fade());
    EXPECT_LT(Clock::now() - start, 80ms);
    EXPECT_TRUE(audio_output::quit_fade_done.load());

    platform::RunEvent event = exit_event();
    handle_run_event(event, core->states.get<commands::AppState>(), core->events);
    EXPECT_EQ(logger.count(kNotConfirmed), 0u) << "a confirmed fade logs nothing";
  }
  audio_output::install_audio_backend(nullptr);
}

TEST(QuitFade, WithoutAStreamTheExitAndTheResourceDropEachWaitOnce) {
  QuitFadeReset reset;
  RecordingLogger logger;
  auto core = boot_core();
  testing::FakeShell shell;
  add_quit_fade_guard(shell);

  const auto start = Clock::now();
  platform::RunEvent event = exit_event();
  handle_run_event(event, core->states.get<commands::AppState>(), core->events);
  const auto after_exit = Clock::now();
  EXPECT_EQ(logger.count(kNotConfirmed), 1u);
  EXPECT_TRUE(audio_output::quit_fade_requested.load());

  shell.run(0, nullptr);  // the run's end drops the resources: the guard's wait
  const auto after_drop = Clock::now();
  EXPECT_GE(after_exit - start, 80ms);
  EXPECT_GE(after_drop - after_exit, 80ms) << "the guard waited for a confirmation too";
  EXPECT_EQ(logger.count(kNotConfirmed), 1u) << "the guard's wait is silent";

  shell.run(0, nullptr);  // dropped once: a second end waits no more
  EXPECT_LT(Clock::now() - after_drop, 80ms);
}

TEST(RunEvents, AnExitRequestWithoutACodeIsRefusedOnlyWhileTheWindowIsRebuilt) {
  struct Case {
    std::optional<int> code;
    bool rebuilding;
    bool prevented;
  };
  const Case cases[] = {
      {std::nullopt, true, true},
      {std::nullopt, false, false},
      {1, true, false},
      {0, true, false},
      {1, false, false},
  };
  auto core = boot_core();
  for (const Case& c : cases) {
    RecordingLogger logger;
    window_rebuild_in_progress.store(c.rebuilding);
    platform::RunEvent event{platform::RunEventKind::ExitRequested, {}, c.code, false};
    handle_run_event(event, core->states.get<commands::AppState>(), core->events);
    const std::string label = (c.code ? std::to_string(*c.code) : "none") + (c.rebuilding ? " rebuilding" : "");
    EXPECT_EQ(event.prevent_exit, c.prevented) << label;
    EXPECT_EQ(logger.count("[ui-watchdog] exit prevented while the main window is rebuilt"), c.prevented ? 1u : 0u)
        << label;
  }
  window_rebuild_in_progress.store(false);
}

TEST(RunEvents, OpenedPacksReachThePage) {
  auto core = boot_core();
  testing::Recorder page;
  core->events.set_sink(&page);
  platform::RunEvent event{platform::RunEventKind::FilesOpened,
                           {"file:///tmp/song%20one.quiravo", "file:///tmp/notes.txt"}, std::nullopt, false};
  handle_run_event(event, core->states.get<commands::AppState>(), core->events);
  core->events.set_sink(nullptr);
  ASSERT_EQ(page.events.size(), 1u);
  EXPECT_EQ(page.events[0].first, "open-quiravo-pack");
  EXPECT_EQ(core->states.get<commands::AppState>().take_pending_open_packs(),
            std::vector<std::string>{"/tmp/song one.quiravo"});
}

TEST(RunEvents, TheExitClosesAnOpenPassWithoutCommittingIt) {
  QuitFadeReset reset;
  RecordingLogger logger;
  TempDir recordings;
  auto core = boot_core();
  recording::Recorder& recorder = core->states.get<commands::AppState>().recorder;
  recorder.recordings_dir = [&recordings] { return recordings.path(); };
  recorder.stop_delay = 20ms;
  ASSERT_TRUE(recording::start_audio_recording(recorder, "Jam", false).ok());
  std::filesystem::path pass_folder;
  {
    std::lock_guard lock(recorder.session_mutex);
    ASSERT_TRUE(recorder.session && recorder.session->pass);
    pass_folder = recorder.session->pass->folder;
  }
  platform::RunEvent event = exit_event();
  handle_run_event(event, core->states.get<commands::AppState>(), core->events);
  std::lock_guard lock(recorder.session_mutex);
  ASSERT_TRUE(recorder.session.has_value()) << "no take is committed at exit";
  EXPECT_FALSE(recorder.session->pass.has_value());
  // Nothing was rendered, so the writers left no file and the empty folder went.
  EXPECT_FALSE(std::filesystem::exists(pass_folder));
}

// Before the setup hook the emitter has no sink: a restart leaves an open take
// alone and tells nobody, but the noise clip still follows the new rate.
TEST(EngineRestart, BeforeThePageIsReachableOnlyTheNoiseClipIsReloaded) {
  RecordingLogger logger;
  TempDir recordings;
  auto core = boot_core();
  commands::AppState& app = core->states.get<commands::AppState>();
  app.recorder.recordings_dir = [&recordings] { return recordings.path(); };
  app.recorder.stop_delay = 20ms;
  ASSERT_TRUE(recording::start_audio_recording(app.recorder, "Jam", false).ok());
  // A clip the default patch does not name: the reload replaces it with none.
  app.voice_manager()->write()->noise_clip = std::make_shared<synth::NoiseClip>(synth::NoiseClip{"stale", {0.0f}, 48});

  audio_start::EngineWiring wiring = audio_start::engine_wiring(core->states, core->events);
  wiring.notifier(audio_output::EngineRestartInfo{"Desk", 44100});
  EXPECT_TRUE(quiravo::testing::eventually([&] { return app.voice_manager()->read()->noise_clip == nullptr; }));
  {
    std::lock_guard lock(app.recorder.session_mutex);
    EXPECT_TRUE(app.recorder.session && app.recorder.session->pass) << "the take stays open";
  }
  EXPECT_EQ(logger.count("[rec] take ended"), 0u);
  recording::cancel_audio_recording(app.recorder);
}

}  // namespace
}  // namespace quiravo::shell::run_events
