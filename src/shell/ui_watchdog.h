// The UI watchdog: once a second it compares the page's heartbeat counter with
// what the window shows. A page that says it is visible, in a window that is on
// screen, and sends no heartbeat for 15 s is taken as hung: the instruments are
// silenced, a running take is saved, and the main window is destroyed and built
// again from the configuration. A page that reports itself hidden, a minimised
// or covered window and a sleeping computer never count as silence; a hidden
// page is judged only after its window comes back on screen. Recreations are
// limited (60 s apart, 3 a run) and every decision is logged and appended to
// the report file data_dir/logs/ui-watchdog.txt.
//
// The clock and the window sit behind small interfaces so the judgement can be
// driven tick by tick; the application's adapters are at the end.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "commands/ui_watchdog_state.h"
#include "common/result.h"
#include "common/stoppable_thread.h"

namespace quiravo::ipc {
class EventEmitter;
class ManagedStates;
}  // namespace quiravo::ipc

namespace quiravo::shell::main_window {

inline constexpr std::chrono::milliseconds kWatchdogTick{1000};
inline constexpr std::uint64_t kSilenceMs = 15000;
inline constexpr std::uint64_t kCooldownMs = 60000;
inline constexpr std::uint32_t kMaxRecreates = 3;
inline constexpr std::uint64_t kStallGapMs = 2000;
inline constexpr std::uint64_t kOldWindowWaitMs = 2000;
inline constexpr std::chrono::milliseconds kOldWindowPoll{50};
inline constexpr std::chrono::milliseconds kOcclusionWait{1000};

// True while the watchdog destroys and rebuilds the main window: the shell's
// exit request without a code (the last window closed) is refused meanwhile.
// Any thread.
std::atomic<bool>& window_rebuild_in_progress();

// The watchdog's time: milliseconds on the monotonic clock, sleeps, and the
// wall clock for the report file.
class WatchdogClock {
 public:
  virtual ~WatchdogClock() = default;
  virtual std::uint64_t now_ms() = 0;
  virtual void sleep(std::chrono::milliseconds duration) = 0;
  virtual std::uint64_t unix_seconds() = 0;
};

// The window labelled "main" as the watchdog asks about it. The watchdog's
// thread; the shell answers on its main thread.
class WatchdogWindow {
 public:
  virtual ~WatchdogWindow() = default;
  virtual bool exists() = 0;
  virtual bool visible() = 0;    // false when the question fails
  virtual bool minimised() = 0;  // true when the question fails
  // Waits at most `limit`; no answer or no hosting window: false.
  virtual bool occluded(std::chrono::milliseconds limit) = 0;
  virtual Result<void> destroy() = 0;
  // From the configuration's first window definition: "main", hidden.
  virtual Result<void> build() = 0;
  // An exit request with a code, which the run-event handler lets through;
  // false when the request cannot be made.
  virtual bool request_exit(int code) = 0;
  // The last resort when no exit can be requested: the shell's resources
  // cleared (the quit fade) and the process ended with `code`.
  virtual void clear_resources_and_exit(int code) = 0;
};

// The rest of a recreation.
struct RebuildHooks {
  // Free voices killed, all notes off, a running take saved and announced.
  std::function<void()> silence;
  // A new show sequence ("[ui-watchdog]") listening for "splash-ready", before the build.
  std::function<void()> prepare_show;
  // The new window's background and splash timer, once built.
  std::function<void()> start_show;
};

// One line "<unix seconds> <text>\n" appended to data_dir/logs/ui-watchdog.txt,
// creating the folder and the file, cleaned and rotated as the core log is (a
// file that would pass 1 MiB becomes ui-watchdog.txt.1 first); every failure is
// ignored.
void append_ui_watchdog_report(const std::optional<std::filesystem::path>& data_dir, std::uint64_t unix_seconds,
                               std::string_view text);

class UiWatchdog {
 public:
  UiWatchdog(const commands::UiWatchdogState& page, WatchdogClock& clock, WatchdogWindow& window, RebuildHooks hooks,
             std::optional<std::filesystem::path> data_dir);

  // One judgement; the caller has slept the tick before it.
  void tick();
  std::uint32_t recreates() const { return recreates_; }

 private:
  struct Seen {
    std::uint64_t heartbeats = 0;
    bool page_visible = true;
    bool window_visible = false;
    bool minimised = true;
    bool occluded = false;
  };
  void judge_visible(const Seen& seen, bool on_screen, std::uint64_t now, std::uint64_t gap);
  void judge_hidden(const Seen& seen, bool on_screen, std::uint64_t now, std::uint64_t gap);
  bool recreate_allowed(std::uint64_t now) const;
  void refuse(const Seen& seen, std::uint64_t figure, std::string_view reason);
  void recreate(const Seen& seen, std::uint64_t figure, std::string_view reason);
  void replace_window();
  void report(std::string_view text);

  const commands::UiWatchdogState& page_;
  WatchdogClock& clock_;
  WatchdogWindow& window_;
  RebuildHooks hooks_;
  std::optional<std::filesystem::path> data_dir_;

  bool logged_page_visible_ = true;
  bool logged_occluded_ = false;
  std::uint64_t last_heartbeats_ = 0;
  bool ever_beat_ = false;
  bool watching_ = false;
  std::uint64_t silence_since_ = 0;
  std::uint64_t last_visible_beat_ = 0;
  bool came_back_pending_ = false;
  std::uint64_t came_back_at_ = 0;
  std::optional<bool> prev_on_screen_;  // none: undecided
  bool refusal_logged_visible_ = false;
  bool refusal_logged_came_back_ = false;
  std::uint32_t recreates_ = 0;
  bool has_recreated_ = false;
  std::uint64_t last_recreate_ = 0;
  std::uint64_t prev_tick_ = 0;
  bool initialized_ = false;
  bool recreated_this_tick_ = false;
};

// The thread body: a tick every second until the stop is requested.
void run_ui_watchdog(UiWatchdog& watchdog, WatchdogClock& clock, const StopSignal& stop);

// The monotonic clock from construction, the system's sleeps and wall clock.
// With `wake`, a sleep ends early once its stop is requested.
std::unique_ptr<WatchdogClock> steady_watchdog_clock(StopSignal* wake = nullptr);

// Silences the application before its window goes: the trackpad mode stopped
// (its grab released), free play's voices killed under its lock, every voice
// faded under the voice manager's write lock, and the running take committed
// (or a pending one kept) and announced with "recording-interrupted". The
// watchdog's thread.
void silence_for_rebuild(const ipc::ManagedStates& states, ipc::EventEmitter& events);

}  // namespace quiravo::shell::main_window
