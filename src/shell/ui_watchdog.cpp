/*
 * Judges on each tick whether the main window's page has hung and, if so, replaces the window.
 * tick() reads the page's heartbeat counter and visibility and asks the window about visibility,
 * minimising and occlusion. It then hands over to judge_visible for a page that says it is shown,
 * or judge_hidden for one that says it is hidden. Either may end in recreate, which is gated by a
 * count and a cooldown, or in a refusal that is logged once per stretch of silence. recreate
 * silences the app through the hooks, and replace_window destroys the old window, polls until it
 * is gone and builds a new one, ending the process if the build fails.
 */
#include "shell/ui_watchdog.h"

#include "shell/run_events.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <mutex>
#include <thread>

#include "command_table.h"
#include "commands/app_state.h"
#include "commands/recording_events.h"
#include "common/log.h"
#include "free_chords/voices.h"
#include "ipc/event_emitter.h"
#include "ipc/managed_state.h"
#include "paths_log/log_locations.h"
#include "recording/recording_session.h"
#include "trackpad/trackpad_input.h"

namespace quiravo::shell::main_window {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kUiWatchdogTarget = "quiravo::main_window";
constexpr std::string_view kCameBackReason = " after the window came back on screen (page last reported hidden)";

const char* flag(bool value) { return value ? "true" : "false"; }

class SteadyWatchdogClock final : public WatchdogClock {
 public:
  explicit SteadyWatchdogClock(StopSignal* wake) : wake_(wake) {}

  // Milliseconds since this clock was built, so readings start near 0 and never go backwards.
  std::uint64_t now_ms() override {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_).count());
  }
  // With a stop signal the sleep ends as soon as a stop is requested; without one it always lasts
  // the full duration.
  void sleep(std::chrono::milliseconds duration) override {
    if (wake_ != nullptr)
      wake_->wait_for(duration);
    else
      std::this_thread::sleep_for(duration);
  }
  std::uint64_t unix_seconds() override {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    // A system clock set before the epoch gives 0 instead of a wrapped value.
    return since.count() < 0 ? 0 : static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
  }

 private:
  StopSignal* wake_;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

void announce(ipc::EventEmitter& events, const Result<recording::CommittedTake>& outcome) {
  commands::emit_recording_interrupted(events, recording::interrupted_take_of(outcome));
}

}  // namespace

// The same atomic as run_events', so the rebuild here and the shell's exit handling read one flag.
std::atomic<bool>& window_rebuild_in_progress() { return run_events::window_rebuild_in_progress; }

void append_ui_watchdog_report(const std::optional<fs::path>& data_dir, std::uint64_t unix_seconds,
                               std::string_view text) {
  // With no data folder nothing is written.
  if (!data_dir) return;
  // Kept to a size as the core log is: a window that keeps hanging writes a
  // line every time, for as long as the app runs.
  const std::string line = fmt::format("{} {}", unix_seconds, text);
  (void)paths_log::log_locations::append_log_entries(*data_dir / "logs" / "ui-watchdog.txt",
                                                     std::span<const std::string>(&line, 1));
}

UiWatchdog::UiWatchdog(const commands::UiWatchdogState& page, WatchdogClock& clock, WatchdogWindow& window,
                       RebuildHooks hooks, std::optional<fs::path> data_dir)
    : page_(page), clock_(clock), window_(window), hooks_(std::move(hooks)), data_dir_(std::move(data_dir)) {}

void UiWatchdog::tick() {
  Seen seen;
  // Each value is read once per tick, so every decision in the tick rests on one snapshot.
  seen.heartbeats = page_.heartbeats.load(std::memory_order_acquire);
  seen.page_visible = page_.page_visible.load(std::memory_order_acquire);

  // Logs only when visibility changes; logged_page_visible_ starts true, so a page that starts out
  // visible logs nothing.
  if (seen.page_visible != logged_page_visible_) {
    logged_page_visible_ = seen.page_visible;
    log::info(kUiWatchdogTarget, "[ui-watchdog] page {} (heartbeats {}) — silence {}", seen.page_visible ? "visible" : "hidden",
              seen.heartbeats,
              seen.page_visible ? "counts again after the next heartbeat"
                                : "ignored, watchdog disarmed (a hang is caught only after the window leaves the "
                                  "screen and comes back)");
  }

  // Any change of the counter counts as a beat, whatever the step. A beat re-arms watching for a
  // visible page, restarts the silence measure and clears the pending come-back and both refusal
  // flags, so a later hang logs again.
  if (seen.heartbeats != last_heartbeats_) {
    const std::uint64_t beat = clock_.now_ms();
    last_heartbeats_ = seen.heartbeats;
    // Until a page has beaten once its silence proves nothing: a test that
    // stops the page waits for this line, however long the page took to start.
    if (!ever_beat_) {
      log::debug(kUiWatchdogTarget, "[ui-watchdog] first heartbeat of the page (heartbeats {})", seen.heartbeats);
    }
    ever_beat_ = true;
    watching_ = seen.page_visible;
    silence_since_ = beat;
    if (seen.page_visible) last_visible_beat_ = beat;
    came_back_pending_ = refusal_logged_visible_ = refusal_logged_came_back_ = false;
  }

  // With no window, Seen keeps its defaults (not visible, minimised, not occluded), so on_screen
  // is false.
  if (window_.exists()) {
    seen.window_visible = window_.visible();
    seen.minimised = window_.minimised();
    // This question can wait up to 1 s, and that wait is added to the gap measured between ticks.
    seen.occluded = window_.occluded(kOcclusionWait);
  }
  if (seen.occluded != logged_occluded_) {
    logged_occluded_ = seen.occluded;
    log::info(kUiWatchdogTarget, "[ui-watchdog] window {} (NSWindow occlusionState)",
              seen.occluded ? "occluded — treated as hidden" : "on screen again");
  }

  const std::uint64_t now = clock_.now_ms();
  const bool on_screen = seen.window_visible && !seen.minimised && !seen.occluded;
  // A clock that did not advance gives a gap of 0. On the first tick prev_tick_ is 0, but that
  // tick takes the baseline branch and leaves gap unused.
  const std::uint64_t gap = now > prev_tick_ ? now - prev_tick_ : 0;
  recreated_this_tick_ = false;

  // The first tick only sets a baseline and makes no judgement. A hidden page is disarmed. A
  // visible page that already beat on this tick has its silence restarted at `now`.
  if (!initialized_) {
    initialized_ = true;
    came_back_pending_ = refusal_logged_came_back_ = false;
    if (!seen.page_visible) {
      watching_ = refusal_logged_visible_ = false;
      silence_since_ = now;
    } else if (watching_) {
      refusal_logged_visible_ = false;
      silence_since_ = now;
    }
  } else if (seen.page_visible) {
    judge_visible(seen, on_screen, now, gap);
  } else {
    judge_hidden(seen, on_screen, now, gap);
  }

  prev_tick_ = now;
  // After a recreate the previous on-screen state is unknown, and an empty optional never equals
  // false, so the new window's first on-screen tick cannot pass for a come-back.
  if (recreated_this_tick_) prev_on_screen_.reset();
  else prev_on_screen_ = on_screen;
}

void UiWatchdog::judge_visible(const Seen& seen, bool, std::uint64_t now, std::uint64_t gap) {
  came_back_pending_ = refusal_logged_came_back_ = false;
  if (!watching_) return;
  // A stall of this thread or a sleep of the computer, or a window off screen:
  // the measurement starts again.
  if (gap > kStallGapMs || !seen.window_visible || seen.occluded || seen.minimised) {
    silence_since_ = now;
    refusal_logged_visible_ = false;
    return;
  }
  // Silence must reach 15000 ms from its last restart: after a beat at 0 with steady ticks, this
  // passes on the tick where `now` reaches 15000.
  if (now - silence_since_ < kSilenceMs) return;
  // Measured from the last visible beat, so the figure can exceed the counted silence when a stall
  // or an off-screen window restarted the count.
  const std::uint64_t figure = now - last_visible_beat_;
  if (recreate_allowed(now)) {
    recreate(seen, figure, "");
  } else if (!refusal_logged_visible_) {
    refuse(seen, figure, "");
    refusal_logged_visible_ = true;
  }
}

// A hidden page is never judged by its own silence. It becomes suspect only when its window
// returns to the screen and the page still reports hidden for 15 s afterwards.
void UiWatchdog::judge_hidden(const Seen& seen, bool on_screen, std::uint64_t now, std::uint64_t gap) {
  watching_ = refusal_logged_visible_ = false;
  silence_since_ = now;
  if (gap > kStallGapMs || !on_screen) {
    came_back_pending_ = refusal_logged_came_back_ = false;
    return;
  }
  // The first on-screen tick after an off-screen one starts the come-back timer, but only for a
  // page that has beaten since the last recreate. For example, off at 20000 and on at 21000 ms
  // means a recreate can be considered from `now` 36000.
  if (prev_on_screen_ == false && ever_beat_) {
    came_back_pending_ = true;
    came_back_at_ = now;
    refusal_logged_came_back_ = false;
    return;
  }
  // A page that reports visible again clears the pending come-back in judge_visible.
  if (!came_back_pending_ || now - came_back_at_ < kSilenceMs) return;
  const std::uint64_t figure = now - came_back_at_;
  if (recreate_allowed(now)) {
    recreate(seen, figure, kCameBackReason);
  } else if (!refusal_logged_came_back_) {
    refuse(seen, figure, kCameBackReason);
    refusal_logged_came_back_ = true;
  }
}

bool UiWatchdog::recreate_allowed(std::uint64_t now) const {
  // The first recreate skips the cooldown. After one at 10000 ms, the next is allowed from 70000
  // ms, and none is allowed after the third.
  return recreates_ < kMaxRecreates && (!has_recreated_ || now - last_recreate_ >= kCooldownMs);
}

void UiWatchdog::refuse(const Seen& seen, std::uint64_t figure, std::string_view reason) {
  const std::string text = fmt::format(
      "page silent for {} ms{} but recreate not allowed (cooldown or {} recreates this session) — logging only "
      "(page visible {}, heartbeats {}, window visible {}, occluded {})",
      figure, reason, recreates_, flag(seen.page_visible), seen.heartbeats, flag(seen.window_visible),
      flag(seen.occluded));
  log::warn(kUiWatchdogTarget, "[ui-watchdog] {}", text);
  report(text);
}

void UiWatchdog::recreate(const Seen& seen, std::uint64_t figure, std::string_view reason) {
  // Counted before logging, so the message carries this recreation's number, 1 to 3.
  ++recreates_;
  const std::string text = fmt::format(
      "page silent for {} ms{} — recreating the main window (recreate {} this session; page visible {}, heartbeats "
      "{}, window visible {}, minimised {}, occluded {})",
      figure, reason, recreates_, flag(seen.page_visible), seen.heartbeats, flag(seen.window_visible),
      flag(seen.minimised), flag(seen.occluded));
  log::warn(kUiWatchdogTarget, "[ui-watchdog] {}", text);
  report(text);
  // The app is silenced while the old window still exists.
  if (hooks_.silence) hooks_.silence();
  replace_window();

  // The cooldown runs from the end of replace_window, which can wait up to 2 s, and it counts even
  // when that call gave up on the old window.
  last_recreate_ = clock_.now_ms();
  has_recreated_ = true;
  // The new page must beat before its silence or a come-back counts.
  ever_beat_ = watching_ = came_back_pending_ = false;
  refusal_logged_visible_ = refusal_logged_came_back_ = false;
  recreated_this_tick_ = true;
}

void UiWatchdog::replace_window() {
  // Raised before destroy so that losing the last window does not end the app; it is lowered on
  // both normal ways out below.
  window_rebuild_in_progress().store(true, std::memory_order_release);
  if (!window_.exists()) {
    log::info(kUiWatchdogTarget, "[ui-watchdog] no main window to destroy");
  } else if (Result<void> destroyed = window_.destroy(); destroyed.ok()) {
    log::info(kUiWatchdogTarget, "[ui-watchdog] destroy() sent");
  } else {
    log::error(kUiWatchdogTarget, "[ui-watchdog] destroy() failed: {}", destroyed.error().message);
  }

  const std::uint64_t asked = clock_.now_ms();
  for (;;) {
    // Polled every 50 ms for up to 2000 ms, so about 40 polls.
    const std::uint64_t waited = clock_.now_ms() - asked;
    if (!window_.exists()) {
      log::warn(kUiWatchdogTarget, "[ui-watchdog] old window gone after {} ms", waited);
      break;
    }
    // Giving up leaves the old window in place and builds nothing.
    if (waited >= kOldWindowWaitMs) {
      log::error(kUiWatchdogTarget, "[ui-watchdog] main window still present after {} ms — giving up on this recreate",
                 kOldWindowWaitMs);
      window_rebuild_in_progress().store(false, std::memory_order_release);
      return;
    }
    clock_.sleep(kOldWindowPoll);
  }

  // Registered before the build, so the new page cannot send its event before anyone listens.
  if (hooks_.prepare_show) hooks_.prepare_show();
  Result<void> built = window_.build();
  window_rebuild_in_progress().store(false, std::memory_order_release);
  if (built.ok()) {
    log::warn(kUiWatchdogTarget, "[ui-watchdog] new main window built");
    if (hooks_.start_show) hooks_.start_show();
    return;
  }
  log::error(kUiWatchdogTarget, "[ui-watchdog] could not build a new main window: {} — exiting", built.error().message);
  report(fmt::format("rebuild failed: {} — exiting", built.error().message));
  // Clearing resources and exiting is used only when no exit request can be made.
  if (!window_.request_exit(1)) window_.clear_resources_and_exit(1);
}

void UiWatchdog::report(std::string_view text) { append_ui_watchdog_report(data_dir_, clock_.unix_seconds(), text); }

void run_ui_watchdog(UiWatchdog& watchdog, WatchdogClock& clock, const StopSignal& stop) {
  while (!stop.requested()) {
    clock.sleep(kWatchdogTick);
    // Checked again after the sleep, so a stop that cuts the sleep short runs no further tick.
    if (stop.requested()) return;
    watchdog.tick();
  }
}

std::unique_ptr<WatchdogClock> steady_watchdog_clock(StopSignal* wake) {
  return std::make_unique<SteadyWatchdogClock>(wake);
}

void silence_for_rebuild(const ipc::ManagedStates& states, ipc::EventEmitter& events) {
  // The new page starts with the trackpad mode off and could never free a
  // touchpad the old page left grabbed, so the mode ends with the old window.
  trackpad::stop_trackpad_input();
  // Free play is optional; its voices are killed under its own mutex.
  if (auto* free_voices = states.find<free_chords::FreeVoiceState>()) {
    std::lock_guard lock(free_voices->mutex);
    free_chords::kill_all_free_voices(*free_voices);
  }
  auto* app = states.find<commands::AppState>();
  // Without AppState there is no voice manager or recorder, so nothing more is done.
  if (app == nullptr) return;
  // The write lock lives only for this statement.
  app->voice_manager()->write()->fade_all_voices(true);
  log::warn(kUiWatchdogTarget, "[ui-watchdog] all notes off");

  recording::Recorder& recorder = app->recorder;
  // An outcome means a take was running; whether it succeeded or failed, it is announced and the
  // pending-session path is skipped.
  if (auto outcome = recording::finish_interrupted_recording(recorder)) {
    if (outcome->ok()) {
      log::warn(kUiWatchdogTarget, "[ui-watchdog] recording ended: take {}", outcome->value().take_id);
    } else {
      log::error(kUiWatchdogTarget, "[ui-watchdog] interrupted take failed to commit: {}", outcome->error().message);
    }
    announce(events, *outcome);
    return;
  }
  // A take that stopped its pass but was never named (a looping stop): kept as
  // it is, unless a recording command holds the session right now.
  std::optional<recording::RecordingSession> pending;
  {
    // try_to_lock never waits: if a recording command holds the session lock, its session is left
    // as it is, and so is a session with a pass.
    std::unique_lock lock(recorder.session_mutex, std::try_to_lock);
    if (!lock.owns_lock() || !recorder.session || recorder.session->pass) return;
    pending = std::move(recorder.session);
    // Moving from an optional leaves it engaged with a moved-from value, so reset empties it.
    recorder.session.reset();
  }
  // Runs after the session lock is released.
  if (auto kept = recording::abandon_recording_session(std::move(*pending), recorder.stop_delay)) {
    log::warn(kUiWatchdogTarget, "[ui-watchdog] pending take kept as {}", kept->take_id);
    announce(events, Result<recording::CommittedTake>(std::move(*kept)));
  }
}

}  // namespace quiravo::shell::main_window
