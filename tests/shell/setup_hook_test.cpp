// The setup hook against a scripted shell: the page becomes reachable, the
// splash listener and the safety timer show the window, the quit-fade
// resource runs its wait when the shell drops its resources, the watchdogs are
// started once and QUIRAVO_UI_WATCHDOG switches the UI watchdog off only with
// "off" in any letter case.
#include "shell/setup_hook.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "audio_output/audio_engine.h"
#include "fake_shell.h"
#include "paths_log/app_paths.h"
#include "support/scratch.h"
#include "support/eventually.h"

namespace quiravo::shell::setup_hook {
namespace {

using namespace std::chrono_literals;
using quiravo::testing::RecordingLogger;
using quiravo::testing::TempDir;

constexpr std::string_view kDisabled = "[ui-watchdog] disabled by QUIRAVO_UI_WATCHDOG=off";
constexpr std::string_view kRunning =
    "[ui-watchdog] running (poll 1000 ms, silence 15000 ms, cooldown 60000 ms, max 3 recreates)";

TEST(UiWatchdogSwitch, OnlyOffInAnyCaseSwitchesItOff) {
  for (const char* off : {"off", "OFF", "Off", "oFf"}) EXPECT_TRUE(ui_watchdog_switched_off(off)) << off;
  for (const char* on : {"off ", " off", "0", "false", "", "of", "offf", "no"})
    EXPECT_FALSE(ui_watchdog_switched_off(on)) << '"' << on << '"';
  EXPECT_FALSE(ui_watchdog_switched_off(nullptr));
}

// The application's shell lives until the process ends, and the threads the
// hook leaves behind rely on that: its splash timer calls the shell whenever it
// fires, long after a test that never showed the window has ended. So each
// test's shell is kept for the rest of the process too.
testing::FakeShell& lasting_shell() {
  static auto* shells = new std::vector<std::unique_ptr<testing::FakeShell>>();
  return *shells->emplace_back(std::make_unique<testing::FakeShell>());
}

// A writable root of its own, and the environment and process-wide flags put back.
struct SetupFixture : ::testing::Test {
  SetupFixture() {
    paths_log::app_paths::testing::reset_for_tests();
    paths_log::app_paths::set_writable_root(root.path());
    unsetenv("QUIRAVO_UI_WATCHDOG");
  }
  ~SetupFixture() override {
    shell.run(0, nullptr);  // the guard's fade request comes now, not after the reset below
    core->events.set_sink(nullptr);
    unsetenv("QUIRAVO_UI_WATCHDOG");
    audio_output::quit_fade_requested.store(false);
    audio_output::quit_fade_done.store(false);
    paths_log::app_paths::testing::reset_for_tests();
  }

  SetupContext context() { return SetupContext{shell, *core, page, 10s, {}, {}}; }

  TempDir root;
  std::unique_ptr<CoreApp> core = boot_core();
  testing::FakeShell& shell = lasting_shell();
  testing::Recorder page;
};

TEST_F(SetupFixture, ThePageBecomesReachableAndTheWindowShowsOnItsSignal) {
  RecordingLogger logger;
  EXPECT_FALSE(core->events.emit("before-setup", "null"));
  SetupContext setup = context();
  setup_application(setup);
  EXPECT_TRUE(core->events.emit("after-setup", "1"));
  ASSERT_EQ(page.events.size(), 1u);
  EXPECT_EQ(page.events[0].first, "after-setup");

  EXPECT_EQ(shell.shows.load(), 0) << "the window starts hidden";
  core->events.deliver_from_page("splash-ready", "null");
  EXPECT_EQ(shell.shows.load(), 1);
  EXPECT_EQ(logger.count("[boot] window shown via splash-ready"), 1u);
  EXPECT_EQ(shell.background.r, 89) << "the page's background colour";
}

TEST_F(SetupFixture, TheSafetyTimerShowsASilentPage) {
  SetupContext setup = context();
  setup.splash_timeout = 150ms;
  setup_application(setup);
  quiravo::testing::eventually([&] { return shell.shows.load() != 0; });
  EXPECT_EQ(shell.shows.load(), 1);
}

TEST_F(SetupFixture, TheShellsResourceDropRunsTheQuitFade) {
  SetupContext setup = context();
  setup_application(setup);
  EXPECT_FALSE(audio_output::quit_fade_requested.load());
  shell.run(0, nullptr);
  EXPECT_TRUE(audio_output::quit_fade_requested.load());
}

TEST_F(SetupFixture, TheWatchdogsStartOnceUnlessSwitchedOff) {
  struct Case {
    const char* env;  // null: unset
    std::optional<std::string> spawn_error;
    int ui_starts;
    std::string_view line;
  };
  const Case cases[] = {
      {nullptr, std::nullopt, 1, kRunning},
      {"Off", std::nullopt, 0, kDisabled},
      {"off ", std::nullopt, 1, kRunning},
      {"false", std::nullopt, 1, kRunning},
      {nullptr, "Resource temporarily unavailable", 1,
       "[ui-watchdog] could not spawn the thread: Resource temporarily unavailable"},
  };
  for (const Case& c : cases) {
    const std::string label = c.env ? c.env : "unset";
    if (c.env) setenv("QUIRAVO_UI_WATCHDOG", c.env, 1);
    else unsetenv("QUIRAVO_UI_WATCHDOG");
    RecordingLogger logger;
    int stuck_starts = 0, ui_starts = 0;
    SetupContext setup = context();
    setup.start_stuck_note_watchdog = [&] { ++stuck_starts; };
    setup.start_ui_watchdog = [&]() -> std::optional<std::string> {
      ++ui_starts;
      return c.spawn_error;
    };
    setup_application(setup);
    EXPECT_EQ(stuck_starts, 1) << label;
    EXPECT_EQ(ui_starts, c.ui_starts) << label;
    EXPECT_EQ(logger.count(c.line), 1u) << label;
    const std::size_t outcome_lines = logger.count(kRunning) + logger.count(kDisabled) +
                                      logger.count("[ui-watchdog] could not spawn the thread");
    EXPECT_EQ(outcome_lines, 1u) << label;
  }
}

}  // namespace
}  // namespace quiravo::shell::setup_hook
