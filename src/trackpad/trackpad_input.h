// The trackpad instrument's device side: the touchpad chosen, opened and
// grabbed while the trackpad mode is on, its contact frames run through the
// play engine on a device thread, and the engine's events handed to the sink
// that the first start brought, until the owner of that sink (the core whose
// page hears the events) ends.
//
// State (one TrackpadInput for the process, `trackpad_input()`):
// - `ACTIVE` (active()): the mode is on; frames reach the engine only then.
// - `PUMP`: the engine, present while the mode is on, behind the trackpad lock.
// - the sink and its owner, behind the trackpad lock.
// - the open touchpad and whether it is grabbed, behind the device lock.
// - the device thread, behind the start lock: started by a start, ended and
//   joined when the sink's owner ends.
// The trackpad lock and the device lock are never held together, and the start
// lock, which the device thread never takes, only ever before either; the sink
// runs inside the trackpad lock, so it must never wait for another thread (the
// shell's event emission posts to the main thread and returns).
//
// Diagnostics: lines beginning "[trackpad]" on standard output, log records
// beginning "trackpad:" under the target quiravo::trackpad_input.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "common/log.h"

#include "platform/touchpad.h"
#include "trackpad_viz/src/driver.h"
#include "trackpad_viz/src/engine.h"

namespace quiravo::trackpad {

using trackpad_viz::EngineMode;
using trackpad_viz::UiEventSink;

// "autospread", "guitar" and "fingerpick" by exact name; anything else, and no
// name, is piano.
EngineMode engine_mode_named(const std::optional<std::string>& name);

// A decoded touchpad frame as the engine takes it. Any thread.
trackpad_viz::TrackpadFrame engine_frame(const platform::TouchFrame& frame);

struct TrackpadInputOptions {
  // Whether the first start spawns the device thread; tests step it themselves.
  bool spawn_device_thread = true;
  // While the mode is on without a touchpad, the choice is retried this often.
  std::chrono::milliseconds retry_interval{500};
  // Where "[trackpad]" lines go; standard output when empty.
  std::function<void(std::string_view)> print;
};

// Why a start cannot play at all: no touchpad was found, or the chosen one
// does not open (`detail` the system's error text). A touchpad that opens but
// cannot be grabbed still plays, so it is no such case.
struct Unavailable {
  enum class Reason { no_touchpad, unreadable };
  Reason reason = Reason::no_touchpad;
  std::string detail;
  bool operator==(const Unavailable&) const = default;
};

// What a start answers: whether the grab holds, and why nothing can play when
// nothing can.
struct StartOutcome {
  bool grabbed = false;
  std::optional<Unavailable> unavailable;
};

class TrackpadInput {
 public:
  TrackpadInput(std::unique_ptr<platform::TouchpadSource> source, TrackpadInputOptions options = {});
  // Ends and joins the device thread first.
  ~TrackpadInput();
  TrackpadInput(const TrackpadInput&) = delete;
  TrackpadInput& operator=(const TrackpadInput&) = delete;

  // Command thread. `owner` is what `sink` reaches (the core's event emitter).
  // The first call keeps `sink` with its owner until release(owner); later
  // calls of that owner drop theirs, a call of another owner puts its own in
  // place. Every call puts a fresh engine in `mode`, turns the mode on, starts
  // the device thread when it is not running, chooses a touchpad (an external
  // one first), opens and grabs it. Grabbed only while the grab holds; else a
  // Warn names the node and the cause (the mode stays on and its frames, if any
  // arrive, still play), and the outcome says why when no touchpad can be read
  // at all.
  StartOutcome start(EngineMode mode, UiEventSink sink, const void* owner = nullptr);
  // The end of `owner` (before what its sink reaches goes): when the kept sink
  // is its, the mode stops, the device thread ends and is joined, and the sink
  // is dropped, so that no frame can reach it afterwards; the next start brings
  // its own sink and starts the device thread again. Nothing for another
  // owner. Any thread but the device thread.
  void release(const void* owner);
  // Command thread or the shell's: mode off, grab released, touchpad closed,
  // engine dropped.
  void stop();
  // Command thread: the page's switch between piano and auto-spread, reported
  // to nobody (the page asked for it). Nothing while the mode is off.
  void set_piano_submode(bool autospread);

  // The device thread's body: one round of reading, decoding and driving the
  // engine, or, without a touchpad while the mode is on, one retry of the
  // choice when it is due (else a wait for it); with the mode off and no
  // touchpad, a sleep until a start. Tests call it directly.
  void device_round();

  bool active() const { return active_.load(std::memory_order_acquire); }
  // Test questions, any thread.
  std::optional<EngineMode> engine_mode();
  bool device_open();
  bool grabbed();

 private:
  struct OpenDevice;

  // The log lines of one attempt: written at once by a start, held back by a
  // retry until it knows whether they repeat the retry before.
  struct RetryLines {
    bool held;
    std::vector<std::pair<log::Level, std::string>> lines;
    void note(log::Level level, std::string line);
    void write() const;
    std::string text() const;
  };

  void run_device_thread();
  void end_device_thread();
  StartOutcome open_and_grab(bool prefer_builtin, bool retry);
  StartOutcome open_and_grab_noting(bool prefer_builtin, bool retry, RetryLines& lines);
  void on_frame(const platform::TouchFrame& frame);
  void say(std::string_view line);
  std::shared_ptr<OpenDevice> current_device();

  std::unique_ptr<platform::TouchpadSource> source_;
  TrackpadInputOptions options_;

  std::atomic<bool> active_{false};
  std::atomic<std::uint32_t> frame_count_{0};

  // The start lock: a start and a release, one at a time, and the device
  // thread they start and join.
  std::mutex start_mutex_;
  bool device_thread_started_ = false;
  std::thread device_thread_;

  // The trackpad lock: the engine and the sink it reports to.
  std::mutex trackpad_mutex_;
  std::optional<trackpad_viz::TrackpadEngine> pump_;
  UiEventSink sink_;
  bool sink_set_ = false;
  const void* sink_owner_ = nullptr;

  // The device lock: the open touchpad, and the device thread's wake-up and
  // end (`ending_`, written under it so that no wait misses it).
  std::mutex device_mutex_;
  std::atomic<bool> ending_{false};
  std::shared_ptr<OpenDevice> device_;
  std::condition_variable device_changed_;
  std::chrono::steady_clock::time_point last_attempt_{};
  // The lines of the last retry that failed, under the device lock; empty
  // after a success or a start.
  std::string last_retry_failure_;
};

// The process's trackpad input over the machine's touchpads; made at first use
// and never destroyed (its device thread ends with the core it plays to, see
// release_trackpad_input).
TrackpadInput& trackpad_input();
// Before the first use of trackpad_input(): another touchpad layer (tests).
// False when the input already exists.
bool use_touchpad_source(std::unique_ptr<platform::TouchpadSource> source, TrackpadInputOptions options = {});

// The mode's stop for the shell (at exit, and when the UI watchdog rebuilds the
// main window): releases the grab and drops the engine; nothing when the
// trackpad was never used. Any thread.
void stop_trackpad_input();

// The end of the core whose event emitter is `owner`, before the emitter goes:
// TrackpadInput::release on the process's input; nothing when the trackpad
// was never used. Not the device thread.
void release_trackpad_input(const void* owner);

}  // namespace quiravo::trackpad
