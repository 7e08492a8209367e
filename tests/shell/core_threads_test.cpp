// The threads that reach into the core end with it: the stuck-note and UI
// watchdogs, started as the setup hook starts them, are stopped and joined
// when the core goes, so that none of them reads states the core has freed.
#include <gtest/gtest.h>

#include "shell/app_boot.h"
#include "shell/stuck_note_watchdog.h"
#include "shell/ui_watchdog_start.h"
#include "support/eventually.h"
#include "support/thread_names.h"
#include "fake_shell.h"

namespace quiravo::shell {
namespace {

using testing::eventually;
using testing::threads_named;

TEST(CoreThreads, TheWatchdogsEndWithTheCore) {
  testing::FakeShell shell;
  auto core = boot_core();
  core->stuck_note_watchdog = stuck_note_watchdog::start_stuck_note_watchdog(core->states, core->events);
  ASSERT_EQ(main_window::start_ui_watchdog(shell, *core), std::nullopt);
  ASSERT_TRUE(eventually([] { return threads_named("stuck-note") == 1 && threads_named("ui-watchdog") == 1; }));

  core.reset();
  EXPECT_TRUE(eventually([] { return threads_named("stuck-note") == 0 && threads_named("ui-watchdog") == 0; }))
      << threads_named("stuck-note") << " stuck-note and " << threads_named("ui-watchdog") << " ui-watchdog thread(s) left";
}

TEST(CoreThreads, StoppingTwiceAndACoreWithoutThreadsAreFine) {
  auto core = boot_core();
  stop_core_threads(*core);
  core->stuck_note_watchdog = stuck_note_watchdog::start_stuck_note_watchdog(core->states, core->events);
  ASSERT_TRUE(core->stuck_note_watchdog.running());
  stop_core_threads(*core);
  EXPECT_FALSE(core->stuck_note_watchdog.running());
  stop_core_threads(*core);
  EXPECT_TRUE(eventually([] { return threads_named("stuck-note") == 0; }));
}

}  // namespace
}  // namespace quiravo::shell
