// The UI watchdog driven tick by tick with a stepped clock and a scripted main
// window: the rebuild 15 s after the last heartbeat, the cases it leaves alone
// (minimised, covered, a sleeping computer, a hidden page), the came-back path,
// the cooldown and the limit of recreations, the destroy that never completes,
// a window that cannot be built, and the silencing (a running take committed
// and announced) before the old window goes.
#include "shell/ui_watchdog.h"

#include <gtest/gtest.h>

#include <thread>

#include "commands/app_state.h"
#include "ipc/event_emitter.h"
#include "recording/recording_session.h"
#include "shell/app_boot.h"
#include "support/scratch.h"

namespace quiravo::shell::main_window {
namespace {

using namespace std::chrono_literals;
using testing::RecordingLogger;
using testing::TempDir;
namespace fs = std::filesystem;

// unix_seconds adds whole seconds of the stepped clock to this value. A report written at 20 s
// therefore starts with kEpoch + 20.
constexpr std::uint64_t kEpoch = 1'800'000'000;

// Time moves only through sleep or by setting now directly, which lets each test place every tick
// exactly.
class SteppedClock final : public WatchdogClock {
 public:
  std::uint64_t now = 0;
  std::uint64_t now_ms() override { return now; }
  void sleep(std::chrono::milliseconds d) override { now += static_cast<std::uint64_t>(d.count()); }
  // Integer division drops the milliseconds: for example, 20500 ms adds 20.
  std::uint64_t unix_seconds() override { return kEpoch + now / 1000; }
};

// The main window as a script: what it answers and what it was asked, in one
// ordered record shared with the rebuild hooks.
class ScriptedWindow final : public WatchdogWindow {
 public:
  // The window shares the clock to time its disappearance, and shares record so that its calls and
  // the rebuild hooks land in one ordered list.
  explicit ScriptedWindow(SteppedClock& clock, std::vector<std::string>& record) : clock_(clock), record_(record) {}

  bool present = true;
  bool shown = true;
  bool minimised_now = false;
  bool occluded_now = false;
  // With 120 ms and looks every 50 ms, the window is first seen gone at the 150 ms look.
  std::optional<std::uint64_t> gone_after_ms = 120;  // none: the old window never goes
  std::optional<std::string> build_error;
  bool exit_request_works = true;

  bool exists() override {
    // The window disappears only when asked, at the first look at or after destroy plus
    // gone_after_ms. With gone_after_ms empty it stays present for ever.
    if (destroyed_at_ && gone_after_ms && clock_.now >= *destroyed_at_ + *gone_after_ms) {
      present = false;
      destroyed_at_.reset();
    }
    return present;
  }
  bool visible() override { return shown; }
  bool minimised() override { return minimised_now; }
  bool occluded(std::chrono::milliseconds limit) override {
    // The watchdog must ask with a 1000 ms limit. Any other limit fails the test.
    EXPECT_EQ(limit, 1000ms);
    return occluded_now;
  }
  Result<void> destroy() override {
    // Records whether the rebuild flag is set at the moment of the destroy. Every expectation in
    // this file wants it set.
    record_.push_back(std::string("destroy, rebuild flag ") + (window_rebuild_in_progress().load() ? "set" : "clear"));
    destroyed_at_ = clock_.now;
    return {};
  }
  Result<void> build() override {
    record_.push_back(std::string("build, rebuild flag ") + (window_rebuild_in_progress().load() ? "set" : "clear"));
    // A failed build leaves present as it was.
    if (build_error) return Error(*build_error);
    present = true;
    return {};
  }
  // When this returns false, the expectations want clear_resources_and_exit called with the same
  // code.
  bool request_exit(int code) override {
    record_.push_back("exit " + std::to_string(code));
    return exit_request_works;
  }
  void clear_resources_and_exit(int code) override { record_.push_back("clear and end " + std::to_string(code)); }

 private:
  SteppedClock& clock_;
  std::vector<std::string>& record_;
  std::optional<std::uint64_t> destroyed_at_;
};

// The hooks write into the same record as the window, so the order silence, destroy, prepare show,
// build, start show is checked as a whole.
class UiWatchdogTicks : public ::testing::Test {
 protected:
  UiWatchdogTicks() {
    RebuildHooks hooks;
    hooks.silence = [this] { record.push_back("silence"); };
    hooks.prepare_show = [this] { record.push_back("prepare show"); };
    hooks.start_show = [this] { record.push_back("start show"); };
    // Reports go to logs/ui-watchdog.txt under data.
    watchdog = std::make_unique<UiWatchdog>(page, clock, window, std::move(hooks), data.path());
  }

  // One turn of the thread's loop: the tick's sleep, then the judgement.
  void tick() {
    // Like the thread's loop, a tick sleeps first and then judges. The tests treat kWatchdogTick
    // as one second.
    clock.sleep(kWatchdogTick);
    watchdog->tick();
  }
  void beat() { page.heartbeats.fetch_add(1); }
  // With one-second ticks and whole seconds for ms, the loop stops exactly at ms.
  void ticks_until(std::uint64_t ms) {
    while (clock.now < ms) tick();
  }
  std::vector<std::string> report_lines() { return testing::read_lines(data / "logs/ui-watchdog.txt"); }
  // Each recreation that runs the silence hook adds one "silence". A watchdog built without that
  // hook therefore counts none.
  std::size_t rebuilds() { return std::count(record.begin(), record.end(), "silence"); }

  // Beats every second up to `ms`, then stops.
  void beat_until(std::uint64_t ms) {
    // The beat comes before the tick, so the tick that reaches ms still sees a beat. The silence
    // then counts from ms.
    while (clock.now < ms) {
      beat();
      tick();
    }
  }

  RecordingLogger logger;
  TempDir data;
  commands::UiWatchdogState page;
  SteppedClock clock;
  std::vector<std::string> record;
  ScriptedWindow window{clock, record};
  std::unique_ptr<UiWatchdog> watchdog;
};

TEST_F(UiWatchdogTicks, ASilentVisiblePageIsRebuiltAtTheFirstTick15SecondsAfterItsLastBeat) {
  // Beats start only after this tick, so the page sees 4 beats, at 2, 3, 4 and 5 s, and the log
  // says heartbeats 4.
  tick();             // 1 s: the first tick only settles
  beat_until(5000);   // beats seen at 2 s .. 5 s
  EXPECT_EQ(logger.count("[ui-watchdog] first heartbeat of the page (heartbeats 1)"), 1u);
  ticks_until(19000);
  // Silence runs from 5 s: at 19 s it is 14 s, and the 20 s tick reaches 15 s.
  EXPECT_EQ(rebuilds(), 0u) << "14 s of silence";
  tick();  // 20 s
  ASSERT_EQ(rebuilds(), 1u);
  EXPECT_EQ(record, (std::vector<std::string>{"silence", "destroy, rebuild flag set", "prepare show",
                                              "build, rebuild flag set", "start show"}));
  // The flag is set only for the destroy and the build, and is cleared again once the rebuild
  // ends.
  EXPECT_FALSE(window_rebuild_in_progress().load());
  EXPECT_EQ(watchdog->recreates(), 1u);

  const std::string text =
      "page silent for 15000 ms — recreating the main window (recreate 1 this session; page visible true, heartbeats 4, "
      "window visible true, minimised false, occluded false)";
  // Each report line is the unix seconds, a space, then the text. It is written at 20 s.
  EXPECT_EQ(report_lines(), (std::vector<std::string>{std::to_string(kEpoch + 20) + " " + text}));
  EXPECT_EQ(logger.count("[ui-watchdog] " + text), 1u);
  EXPECT_EQ(logger.count("[ui-watchdog] destroy() sent"), 1u);
  EXPECT_EQ(logger.count("[ui-watchdog] old window gone after 150 ms"), 1u);  // looked up every 50 ms
  EXPECT_EQ(logger.count("[ui-watchdog] new main window built"), 1u);

  // The new page beats again: nothing more happens while it does.
  beat_until(70000);
  EXPECT_EQ(rebuilds(), 1u);
  EXPECT_EQ(logger.count("[ui-watchdog] first heartbeat of the page (heartbeats 5)"), 1u) << "the new page's";
  EXPECT_EQ(logger.count("[ui-watchdog] first heartbeat of the page"), 2u);
}

// In each case the page beats for 3 s and then falls silent, but no rebuild happens while the
// window is off screen. Once back, 14 s later is not enough, and the next tick at 15 s is.
TEST_F(UiWatchdogTicks, AWindowOffScreenIsLeftAloneAndTheSilenceCountsAgainWhenItComesBack) {
  struct Case {
    std::string what;
    std::function<void(ScriptedWindow&, bool off)> set;
  };
  const std::vector<Case> cases = {
      {"minimised", [](ScriptedWindow& w, bool off) { w.minimised_now = off; }},
      {"covered", [](ScriptedWindow& w, bool off) { w.occluded_now = off; }},
      {"not visible", [](ScriptedWindow& w, bool off) { w.shown = !off; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    record.clear();
    // A fresh watchdog for each case starts its own episode. Only the silence hook is given, since
    // only it is counted.
    watchdog = std::make_unique<UiWatchdog>(page, clock, window, RebuildHooks{[this] { record.push_back("silence"); }, {}, {}},
                                            data.path());
    const std::uint64_t start = clock.now;
    beat_until(start + 3000);
    c.set(window, true);
    ticks_until(start + 60000);
    EXPECT_EQ(rebuilds(), 0u);
    // The 15 s count from the last tick that found the window off screen.
    const std::uint64_t last_off = clock.now;
    c.set(window, false);
    ticks_until(last_off + 14000);
    EXPECT_EQ(rebuilds(), 0u);
    tick();
    EXPECT_EQ(rebuilds(), 1u);
  }
  // Only the covered case produces the occlusion lines, so each appears once across all three
  // cases.
  EXPECT_EQ(logger.count("[ui-watchdog] window occluded — treated as hidden (NSWindow occlusionState)"), 1u);
  EXPECT_EQ(logger.count("[ui-watchdog] window on screen again (NSWindow occlusionState)"), 1u);
}

// The last beat comes at 4 s. The wake tick at 3606000 ms resets the trigger, and the rebuild
// comes 15 s later at 3621000 ms. The report still measures from the last beat seen, at the 5 s
// tick: 3621000 - 5000 = 3616000.
TEST_F(UiWatchdogTicks, ASleepOfTheComputerRestartsTheMeasurement) {
  beat_until(5000);
  clock.now += 3'600'000;  // an hour asleep between two ticks
  tick();
  EXPECT_EQ(rebuilds(), 0u);
  const std::uint64_t woke = clock.now;
  ticks_until(woke + 14000);
  EXPECT_EQ(rebuilds(), 0u);
  tick();
  EXPECT_EQ(rebuilds(), 1u);
  EXPECT_EQ(report_lines().size(), 1u);
  EXPECT_NE(report_lines()[0].find("page silent for 3616000 ms —"), std::string::npos) << report_lines()[0];
}

// Beats are sent before the ticks at 0, 1, 2, 3 and 4 s, giving 5, so the log says heartbeats 5.
// The disarm line is written at the first beat, with heartbeats 1.
TEST_F(UiWatchdogTicks, AHiddenPageIsJudgedOnlyAfterItsWindowComesBackOnScreen) {
  page.page_visible.store(false);
  beat_until(5000);
  ticks_until(120000);
  EXPECT_EQ(rebuilds(), 0u) << "hidden and silent, the window never left the screen";
  EXPECT_EQ(logger.count("[ui-watchdog] page hidden (heartbeats 1) — silence ignored, watchdog disarmed (a hang is "
                         "caught only after the window leaves the screen and comes back)"),
            1u);

  window.minimised_now = true;
  ticks_until(125000);
  window.minimised_now = false;
  // Minimised for the ticks at 121 to 125 s, the window is back at the 126 s tick, and the silence
  // counts from there.
  tick();  // came back at 126 s
  ticks_until(140000);
  EXPECT_EQ(rebuilds(), 0u);
  tick();  // 141 s: 15 s after it came back
  ASSERT_EQ(rebuilds(), 1u);
  EXPECT_EQ(logger.count("[ui-watchdog] page silent for 15000 ms after the window came back on screen (page last "
                         "reported hidden) — recreating the main window (recreate 1 this session; page visible false, "
                         "heartbeats 5, window visible true, minimised false, occluded false)"),
            1u);

  // A beat ends the episode; the page saying visible again is logged.
  page.page_visible.store(true);
  // The tick sees both the beat and the page saying visible, which gives heartbeats 6.
  beat();
  tick();
  EXPECT_EQ(logger.count("[ui-watchdog] page visible (heartbeats 6) — silence counts again after the next heartbeat"),
            1u);
}

// The first recreation comes at 17 s. After beats up to 32 s, the silence reaches 15 s at 47 s,
// only 30 s after 17 s, so it is refused. The later ones come at 95 s and 175 s. At 315 s the
// fourth is refused because of the count alone. Each refused episode is logged once, which gives 5
// report lines.
TEST_F(UiWatchdogTicks, RecreationsAreRefusedWithinTheCooldownAndAfterThree) {
  const auto refusal = [](int count) {
    return "page silent for 15000 ms but recreate not allowed (cooldown or " + std::to_string(count) +
           " recreates this session) — logging only (page visible true, heartbeats ";
  };
  beat_until(2000);
  ticks_until(17000);
  ASSERT_EQ(rebuilds(), 1u);  // at 17 s
  // A second silence 30 s after the recreation: refused, logged once.
  beat_until(32000);
  ticks_until(70000);
  EXPECT_EQ(rebuilds(), 1u);
  EXPECT_EQ(logger.count(refusal(1)), 1u);

  // Past the cooldown: the second and third recreations.
  beat_until(80000);
  ticks_until(95000);
  EXPECT_EQ(rebuilds(), 2u);
  beat_until(160000);
  ticks_until(175000);
  EXPECT_EQ(rebuilds(), 3u);
  // The fourth episode, long after: refused for good, logged once.
  beat_until(300000);
  ticks_until(400000);
  EXPECT_EQ(rebuilds(), 3u);
  EXPECT_EQ(logger.count(refusal(3)), 1u);
  const auto lines = report_lines();
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_NE(lines[1].find(refusal(1)), std::string::npos);
  EXPECT_NE(lines[4].find(refusal(3)), std::string::npos);
}

// The destroy goes out at 17 s and the window never leaves. The wait ends at 19 s, and no build or
// show follows.
TEST_F(UiWatchdogTicks, AnOldWindowThatStaysIsGivenUpOnAfterTwoSeconds) {
  window.gone_after_ms.reset();
  beat_until(2000);
  ticks_until(17000);
  EXPECT_EQ(record, (std::vector<std::string>{"silence", "destroy, rebuild flag set"}));
  EXPECT_EQ(logger.count("[ui-watchdog] main window still present after 2000 ms — giving up on this recreate"), 1u);
  EXPECT_FALSE(window_rebuild_in_progress().load());
  EXPECT_EQ(watchdog->recreates(), 1u);
  EXPECT_EQ(clock.now, 19000u) << "the wait ends at the first look 2000 ms after the destroy";
  // Counted, and the cooldown runs: the next silence is refused.
  beat_until(25000);
  ticks_until(45000);
  EXPECT_EQ(logger.count("recreate not allowed (cooldown or 1 recreates this session)"), 1u);
}

TEST_F(UiWatchdogTicks, AWindowThatCannotBeBuiltEndsTheApplicationWithCode1) {
  for (const bool exit_request_works : {true, false}) {
    SCOPED_TRACE(exit_request_works);
    record.clear();
    // Restored because the previous pass's destroy removed the window.
    window.present = true;
    window.build_error = "no window definition";
    window.exit_request_works = exit_request_works;
    // A new watchdog for each pass, so the recreate count and cooldown start fresh. With no hooks,
    // the record holds only window calls.
    watchdog = std::make_unique<UiWatchdog>(page, clock, window, RebuildHooks{}, data.path());
    const std::uint64_t start = clock.now;
    beat_until(start + 2000);
    ticks_until(start + 17000);
    std::vector<std::string> expected = {"destroy, rebuild flag set", "build, rebuild flag set", "exit 1"};
    if (!exit_request_works) expected.push_back("clear and end 1");
    EXPECT_EQ(record, expected);
    EXPECT_FALSE(window_rebuild_in_progress().load());
    EXPECT_NE(report_lines().back().find("rebuild failed: no window definition — exiting"), std::string::npos);
  }
  EXPECT_EQ(logger.count("[ui-watchdog] could not build a new main window: no window definition — exiting"), 2u);
}

// With no window present nothing counts as on screen, so silence is never judged. The report
// writer then gets no root, or a file where its logs folder should be, and neither case throws or
// touches that file.
TEST_F(UiWatchdogTicks, WithoutAMainWindowNothingIsOnScreenAndNoReportFolderIsNoFailure) {
  window.present = false;
  beat_until(3000);
  ticks_until(60000);
  EXPECT_EQ(rebuilds(), 0u);

  append_ui_watchdog_report(std::nullopt, 1, "ignored");
  TempDir file_in_the_way;
  testing::write_file(file_in_the_way / "logs", "a file where the folder should be");
  append_ui_watchdog_report(file_in_the_way.path(), 1, "ignored");
  EXPECT_EQ(testing::read_file(file_in_the_way / "logs"), "a file where the folder should be");
}

// Appending the 24-byte line would take a file of 1 MiB less 10 bytes past 1 MiB, so the old
// content moves to .1 and the file starts over. Then 20000 lines of 103 bytes, about 2 MB, force
// at least one more rotation, and both files stay within 1 MiB.
TEST(UiWatchdogReport, TheReportFileIsKeptToASizeAsTheCoreLogIs) {
  TempDir data;
  const fs::path report = data / "logs/ui-watchdog.txt";
  const std::string earlier(1024 * 1024 - 10, 'x');
  testing::write_file(report, earlier);
  append_ui_watchdog_report(data.path(), 7, "a hang past the limit");
  EXPECT_EQ(testing::read_file(report), "7 a hang past the limit\n");
  EXPECT_EQ(testing::read_file(data / "logs/ui-watchdog.txt.1"), earlier);
  for (int i = 0; i < 20000; ++i) append_ui_watchdog_report(data.path(), 8, std::string(100, 'h'));
  EXPECT_LE(fs::file_size(report), 1024u * 1024u);
  EXPECT_LE(fs::file_size(data / "logs/ui-watchdog.txt.1"), 1024u * 1024u);
}

// The real silencing on a booted core: a running take is committed and
// announced before the old window is destroyed.
class RecordedEvents final : public ipc::EventSink {
 public:
  // Events land in the same record as the window's calls, written as "event payload", so their
  // order against the destroy can be checked.
  explicit RecordedEvents(std::vector<std::string>& record) : record_(record) {}
  void deliver(std::string_view event, std::string payload) override {
    record_.push_back(std::string(event) + " " + payload);
  }

 private:
  std::vector<std::string>& record_;
};

// With the real silencing as the hook, the take is ended and its interrupted event is sent before
// the destroy. No show hooks are given, and the session is gone afterwards.
TEST_F(UiWatchdogTicks, ARunningTakeIsCommittedAndAnnouncedBeforeTheDestroy) {
  TempDir recordings;
  auto core = boot_core();
  recording::Recorder& recorder = core->states.get<commands::AppState>().recorder;
  recorder.recordings_dir = [&recordings] { return recordings.path(); };
  recorder.stop_delay = 50ms;
  RecordedEvents events(record);
  core->events.set_sink(&events);
  ASSERT_TRUE(recording::start_audio_recording(recorder, "Jam", true).ok());
  watchdog = std::make_unique<UiWatchdog>(
      page, clock, window, RebuildHooks{[&core] { silence_for_rebuild(core->states, core->events); }, {}, {}},
      data.path());
  beat_until(2000);
  ticks_until(17000);
  core->events.set_sink(nullptr);
  EXPECT_EQ(record, (std::vector<std::string>{R"(recording-interrupted {"takeId":"Jam","files":[],"error":null})",
                                              "destroy, rebuild flag set", "build, rebuild flag set"}));
  EXPECT_EQ(logger.count("[ui-watchdog] all notes off"), 1u);
  EXPECT_EQ(logger.count("[ui-watchdog] recording ended: take Jam"), 1u);
  std::lock_guard lock(recorder.session_mutex);
  EXPECT_FALSE(recorder.session.has_value());
}

TEST(SilenceForRebuild, ATakeWaitingForItsNameIsKeptAndAnnounced) {
  RecordingLogger logger;
  TempDir recordings;
  auto core = boot_core();
  recording::Recorder& recorder = core->states.get<commands::AppState>().recorder;
  // A file already in the take folder, which the announcement must list relative to the recordings
  // folder.
  testing::write_file(recordings / "Jam/master.wav", "RIFF");
  {
    std::lock_guard lock(recorder.session_mutex);
    recording::RecordingSession session;
    session.recordings_folder = recordings.path();
    session.name = "Jam";
    session.take_folder = recordings / "Jam";  // stopped while looping: no pass, no name yet
    recorder.session = std::move(session);
  }
  std::vector<std::string> record;
  RecordedEvents events(record);
  core->events.set_sink(&events);
  silence_for_rebuild(core->states, core->events);
  core->events.set_sink(nullptr);
  // The take is announced with its existing file, the file stays on disk, and the session is
  // cleared.
  EXPECT_EQ(record, (std::vector<std::string>{R"(recording-interrupted {"takeId":"Jam","files":["Jam/master.wav"],"error":null})"}));
  EXPECT_EQ(logger.count("[ui-watchdog] pending take kept as Jam"), 1u);
  EXPECT_TRUE(std::filesystem::exists(recordings / "Jam/master.wav"));
  std::lock_guard lock(recorder.session_mutex);
  EXPECT_FALSE(recorder.session.has_value());
}

// The join returns while this thread still holds session_mutex. silence_for_rebuild therefore does
// not wait for the session: it leaves it and emits nothing, yet still sends all notes off.
TEST(SilenceForRebuild, ASessionBusyWithACommandIsLeftToIt) {
  RecordingLogger logger;
  auto core = boot_core();
  recording::Recorder& recorder = core->states.get<commands::AppState>().recorder;
  std::vector<std::string> record;
  RecordedEvents events(record);
  core->events.set_sink(&events);
  {
    std::lock_guard lock(recorder.session_mutex);
    recorder.session = recording::RecordingSession{};
    // The watchdog's own thread, while a command holds the session.
    std::thread([&core] { silence_for_rebuild(core->states, core->events); }).join();
    EXPECT_TRUE(recorder.session.has_value());
  }
  core->events.set_sink(nullptr);
  EXPECT_TRUE(record.empty());
  EXPECT_EQ(logger.count("[ui-watchdog] all notes off"), 1u);
}

}  // namespace
}  // namespace quiravo::shell::main_window
