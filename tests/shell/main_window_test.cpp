// The main window's show sequence: shown and focused once, by whichever of
// "splash-ready" and the safety timer comes first, never before the timer's
// delay without the signal; the background colour; a missing window.
#include "shell/main_window.h"

#include "fake_shell.h"
#include "ipc/event_emitter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace quiravo::shell::main_window {
namespace {

using namespace std::chrono_literals;

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

TEST(ShowSequence, SplashReadyShowsOnceAndTheTimerFindsItShown) {
  testing::FakeShell shell;
  ipc::EventEmitter events;
  ShowSequence sequence{"[boot]"};
  register_splash_listener(sequence, events, shell);
  start_splash_timer(sequence, shell, 150ms);

  events.deliver_from_page("splash-ready", "null");
  EXPECT_EQ(shell.shows.load(), 1);
  events.deliver_from_page("splash-ready", "null");  // the listener removed itself
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(shell.shows.load(), 1);
  EXPECT_TRUE(sequence.shown->load());
}

TEST(ShowSequence, TheTimerShowsASilentPageAfterItsDelayNotBefore) {
  testing::FakeShell shell;
  ipc::EventEmitter events;
  ShowSequence sequence{"[boot]"};
  register_splash_listener(sequence, events, shell);
  start_splash_timer(sequence, shell, 200ms);
  ASSERT_TRUE(wait_until([&] { return shell.shows.load() == 1; }, 60s));
  // Measured at the show itself, so a slow test thread cannot blur it.
  EXPECT_GE(shell.first_show_time() - sequence.started, 200ms);
  events.deliver_from_page("splash-ready", "null");  // late: no second show
  EXPECT_EQ(shell.shows.load(), 1);
}

TEST(ShowSequence, EachSequenceShowsItsOwnWindowOnce) {
  testing::FakeShell shell;
  ShowSequence first{"[boot]"};
  ShowSequence rebuilt{"[ui-watchdog]"};
  show_main_window(first, shell, kReasonSplash);
  show_main_window(first, shell, kReasonTimer);
  show_main_window(rebuilt, shell, kReasonTimer);
  EXPECT_EQ(shell.shows.load(), 2);
}

TEST(ShowSequence, NoMainWindowMarksTheSequenceShown) {
  testing::FakeShell shell;
  shell.has_main_window = false;
  ShowSequence sequence{"[boot]"};
  show_main_window(sequence, shell, kReasonTimer);
  EXPECT_TRUE(sequence.shown->load());
  shell.has_main_window = true;
  show_main_window(sequence, shell, kReasonSplash);
  EXPECT_EQ(shell.shows.load(), 0);
}

TEST(ShowSequence, BackgroundIsThePageGrey) {
  testing::FakeShell shell;
  apply_window_background(shell);
  EXPECT_EQ(shell.background.r, 0x59);
  EXPECT_EQ(shell.background.g, 0x59);
  EXPECT_EQ(shell.background.b, 0x59);
  EXPECT_EQ(shell.background.a, 0xFF);
}

}  // namespace
}  // namespace quiravo::shell::main_window
