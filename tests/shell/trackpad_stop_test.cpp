// The shell lets go of the trackpad: the exit's run event and the UI
// watchdog's window rebuild both end the trackpad mode and release its grab
// (the rebuilt page starts with the mode off and could not release it).
#include <gtest/gtest.h>

#include "audio_output/audio_engine.h"
#include "ipc/event_emitter.h"
#include "platform/desktop_shell.h"
#include "platform/touchpad_fake.h"
#include "shell/app_boot.h"
#include "shell/run_events.h"
#include "shell/ui_watchdog.h"
#include "commands/app_state.h"
#include "support/scratch.h"
#include "trackpad/trackpad_input.h"

namespace quiravo::shell {
namespace {

constexpr const char* kNode = "/dev/input/event1";

// The process's trackpad input over one fake touchpad (made once per test
// program), put into its mode with the touchpad grabbed.
platform::FakeTouchpadSource& grabbed_trackpad() {
  static quiravo::testing::TempDir dir;
  static platform::FakeTouchpadSource* fake = [] {
    auto source = std::make_unique<platform::FakeTouchpadSource>(dir / "sys", "/dev/input");
    const std::string text = "N: Fake Touchpad\nI: 0018 0000 0000 0000\nP: 05\n"
                             "A: 2f 0 4 0 0 0\nA: 35 0 1000 0 0 10\nA: 36 0 1000 0 0 10\n";
    platform::FakeNode pad;
    pad.recording = platform::parse_evemu(text).value();
    platform::write_fake_sysfs_entry(dir / "sys", 1, pad.recording);
    source->set_node(kNode, pad);
    platform::FakeTouchpadSource* raw = source.get();
    trackpad::TrackpadInputOptions options;
    options.spawn_device_thread = false;
    EXPECT_TRUE(trackpad::use_touchpad_source(std::move(source), options));
    return raw;
  }();
  EXPECT_TRUE(trackpad::trackpad_input().start(trackpad::EngineMode::piano, [](const auto&) {}).grabbed);
  EXPECT_TRUE(fake->grabbed(kNode));
  return *fake;
}

TEST(TrackpadStop, TheExitEventReleasesTheTrackpad) {
  struct QuitFadeReset {
    ~QuitFadeReset() {
      audio_output::quit_fade_requested.store(false);
      audio_output::quit_fade_done.store(false);
    }
  } reset;
  platform::FakeTouchpadSource& fake = grabbed_trackpad();
  auto core = boot_core();
  platform::RunEvent exit{platform::RunEventKind::Exit, {}, std::nullopt, false};
  run_events::handle_run_event(exit, core->states.get<commands::AppState>(), core->events);
  EXPECT_FALSE(fake.grabbed(kNode));
  EXPECT_FALSE(trackpad::trackpad_input().active());
  EXPECT_EQ(trackpad::trackpad_input().engine_mode(), std::nullopt);
}

TEST(TrackpadStop, TheWindowRebuildReleasesTheTrackpad) {
  platform::FakeTouchpadSource& fake = grabbed_trackpad();
  auto core = boot_core();
  main_window::silence_for_rebuild(core->states, core->events);
  EXPECT_FALSE(fake.grabbed(kNode));
  EXPECT_FALSE(trackpad::trackpad_input().active());
}

}  // namespace
}  // namespace quiravo::shell
