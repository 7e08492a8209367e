/*
 * Connects one touchpad to the trackpad engine. A start sets the sink and the engine pump, starts
 * the device thread once, then opens and grabs the chosen touchpad. The device thread reads frames
 * from the open device and hands each to on_frame, which converts it and drives the engine. A read
 * error closes the device, and the thread reopens one every retry interval while the mode is on.
 * start_mutex_ serializes start, release and destruction; device_mutex_ guards device_,
 * last_attempt_ and the grab flag; trackpad_mutex_ guards the sink and the pump. One process-wide
 * instance is made on first use.
 */
#include "trackpad/trackpad_input.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#include "common/log.h"
#include "common/named_thread.h"
#include "common/os_error.h"
#include "platform/touchpad_decoder.h"

namespace quiravo::trackpad {

namespace {

// Log target of every log line written here.
constexpr std::string_view kTarget = "quiravo::trackpad_input";
// A read waits at most this long when no finger is down, so a replaced
// touchpad is let go of soon even when nothing wakes the read.
constexpr int kIdleReadMs = 500;

// Console lines use these words ("?", "yes", "no"); the log lines use built_in_value's "None",
// "true", "false".
std::string_view built_in_word(const std::optional<bool>& b) { return !b ? "?" : *b ? "yes" : "no"; }
std::string_view built_in_value(const std::optional<bool>& b) { return !b ? "None" : *b ? "true" : "false"; }
std::string_view flag(bool b) { return b ? "true" : "false"; }

// What the user can do about a node that does not open or grab.
std::string_view remedy(int error_number) {
  // A suffix that follows the OS error text; it is empty for other error numbers, so the message
  // then ends with the error text.
  switch (error_number) {
    case EACCES:
    case EPERM:
      return " — add the user to the \"input\" group and log in again";
    case EBUSY:
      return " — another program holds it";
    case ENOENT:
    case ENODEV:
      return " — the touchpad is gone";
    default:
      return "";
  }
}

}  // namespace

// Copies each contact's id, position, size, vertical velocity and touching flag in order, plus the
// time and click flags; the reserve keeps push_back from reallocating.
trackpad_viz::TrackpadFrame engine_frame(const platform::TouchFrame& in) {
  trackpad_viz::TrackpadFrame out;
  out.contacts.reserve(in.contacts.size());
  for (const platform::TouchContact& c : in.contacts) out.contacts.push_back({c.id, c.x, c.y, c.size, c.vy, c.touching});
  out.timestamp = in.time;
  out.click_down = in.click_down;
  out.click_up = in.click_up;
  return out;
}

// Any other name, and no name at all, gives piano.
EngineMode engine_mode_named(const std::optional<std::string>& name) {
  if (name == "autospread") return EngineMode::autospread;
  if (name == "guitar") return EngineMode::guitar;
  if (name == "fingerpick") return EngineMode::fingerpick;
  return EngineMode::piano;
}

// Members are initialized in declaration order, and pump is built from *device, so device must
// stay declared before pump.
struct TrackpadInput::OpenDevice {
  OpenDevice(platform::TouchpadCandidate c, std::unique_ptr<platform::TouchpadDevice> d, platform::TouchpadDecoder decoder)
      : candidate(std::move(c)), device(std::move(d)), pump(*device, std::move(decoder)) {}
  platform::TouchpadCandidate candidate;
  std::unique_ptr<platform::TouchpadDevice> device;
  platform::TouchpadFramePump pump;  // the device thread's alone
  bool grabbed = false;              // under the device lock
};

TrackpadInput::TrackpadInput(std::unique_ptr<platform::TouchpadSource> source, TrackpadInputOptions options)
    : source_(std::move(source)), options_(std::move(options)) {}

// The device thread runs on `this`, so it is joined here under the start lock before any member
// goes away.
TrackpadInput::~TrackpadInput() {
  std::lock_guard lock(start_mutex_);
  end_device_thread();
}

// Without a print hook, the newline and flush make each line show at once on stdout.
void TrackpadInput::say(std::string_view line) {
  if (options_.print) {
    options_.print(line);
    return;
  }
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// Returns a copy of the shared pointer, so the caller keeps the device alive even after device_ is
// reset or replaced.
std::shared_ptr<TrackpadInput::OpenDevice> TrackpadInput::current_device() {
  std::lock_guard lock(device_mutex_);
  return device_;
}

// Under the device lock. A retry (the device thread's, after a touchpad went
// away) stays quiet about what it does not find, and logs a failure only when
// it is not the one the retry before logged: it runs every half second, and
// the same lines again and again would push the history out of the log.
StartOutcome TrackpadInput::open_and_grab(bool prefer_builtin, bool retry) {
  // Only a retry holds its lines back. A first attempt logs at once and forgets the last retry
  // failure. A successful retry writes its lines and forgets it too, so a later failure logs
  // again.
  RetryLines lines{retry, {}};
  const StartOutcome outcome = open_and_grab_noting(prefer_builtin, retry, lines);
  const bool opened = outcome.grabbed;
  if (!retry) {
    last_retry_failure_.clear();
  } else if (opened) {
    lines.write();
    last_retry_failure_.clear();
  } else if (lines.text() != last_retry_failure_) {
    lines.write();
    last_retry_failure_ = lines.text();
  }
  return outcome;
}

// Not held: log now. Held: keep the line for write() and text().
void TrackpadInput::RetryLines::note(log::Level level, std::string line) {
  if (!held) {
    log::log(level, kTarget, "{}", line);
    return;
  }
  lines.emplace_back(level, std::move(line));
}

void TrackpadInput::RetryLines::write() const {
  for (const auto& [level, line] : lines) log::log(level, kTarget, "{}", line);
}

// One "level line" per entry. As the comparison key, a change in level alone counts as a new
// failure.
std::string TrackpadInput::RetryLines::text() const {
  std::string out;
  for (const auto& [level, line] : lines) out += fmt::format("{} {}\n", log::level_name(level), line);
  return out;
}

// Caller holds the device lock. The steps run in order: let go of the old device, scan, choose,
// open, build the decoder, publish, grab.
StartOutcome TrackpadInput::open_and_grab_noting(bool prefer_builtin, bool retry, RetryLines& lines) {
  if (device_) {
    // The old touchpad lets go first: its grab would keep the next open of the
    // same node from grabbing.
    if (device_->grabbed) device_->device->set_grab(false);
    // Wakes a read waiting on the old device. The device thread holds its own reference, and its
    // callback's current_device() check then fails.
    device_->device->wake();
    device_.reset();
  }
  // Set before the scan, so the retry interval counts from every attempt, whether it succeeds or
  // fails.
  last_attempt_ = std::chrono::steady_clock::now();
  // Retries log not-found and open failures at debug; first attempts log them as warnings.
  const log::Level missing = retry ? log::Level::Debug : log::Level::Warn;

  const std::vector<platform::TouchpadCandidate> candidates = source_->scan();
  if (!retry) {
    say(fmt::format("[trackpad] sysfs scan of /sys/class/input -> {} touchpad(s)", candidates.size()));
    for (std::size_t k = 0; k < candidates.size(); ++k) {
      const auto& c = candidates[k];
      say(fmt::format("[trackpad] touchpad[{}] node={} name=\"{}\" builtin={}", k, c.node, c.name,
                      built_in_word(c.built_in)));
      log::info(kTarget, "trackpad: touchpad[{}] {} builtin={}", k, c.node, built_in_value(c.built_in));
    }
  }
  const std::optional<std::size_t> index = platform::choose_touchpad(candidates, prefer_builtin);
  if (!index) {
    if (!retry) say("[trackpad] no touchpad under /sys/class/input — no frames until the next start");
    lines.note(missing, "trackpad: no touchpad found (no event node with multitouch slots that moves the pointer)");
    return {false, Unavailable{Unavailable::Reason::no_touchpad, {}}};
  }
  const platform::TouchpadCandidate& chosen = candidates[*index];
  say(fmt::format("[trackpad] selected touchpad[{}] of {} node={} (prefer_builtin={}; builtin={})", *index,
                  candidates.size(), chosen.node, flag(prefer_builtin), built_in_value(chosen.built_in)));
  lines.note(log::Level::Info, fmt::format("trackpad: selected touchpad[{}] of {} (prefer_builtin={}; builtin={})", *index,
                                           candidates.size(), flag(prefer_builtin), built_in_value(chosen.built_in)));

  platform::OpenedTouchpad opened = source_->open(chosen);
  if (!opened.device) {
    say(fmt::format("[trackpad] open({}) FAILED: {}", chosen.node, os_error_text(opened.error_number)));
    lines.note(missing, fmt::format("trackpad: could not open {}: {}{}", chosen.node, os_error_text(opened.error_number),
                                    remedy(opened.error_number)));
    return {false, Unavailable{Unavailable::Reason::unreadable, os_error_text(opened.error_number)}};
  }
  Result<platform::TouchpadDecoder> decoder = platform::TouchpadDecoder::create(opened.device->description());
  if (!decoder) {
    lines.note(missing, fmt::format("trackpad: refusing {}: {}", chosen.node, decoder.error().message));
    return {false, Unavailable{Unavailable::Reason::unreadable, decoder.error().message}};
  }
  // Published and notified before the grab. A thread waiting in device_round wakes, and a failed
  // grab still leaves the device open and read. That path returns a default StartOutcome.
  device_ = std::make_shared<OpenDevice>(chosen, std::move(opened.device), std::move(*decoder));
  device_changed_.notify_all();
  say(fmt::format("[trackpad] opened {} (libevdev, CLOCK_MONOTONIC)", chosen.node));

  if (const int error = device_->device->set_grab(true); error != 0) {
    say(fmt::format("[trackpad] EVIOCGRAB {} FAILED: {} (the pointer stays live)", chosen.node, os_error_text(error)));
    lines.note(log::Level::Warn,
               fmt::format("trackpad: could not grab {}: {}{}", chosen.node, os_error_text(error), remedy(error)));
    return {};
  }
  device_->grabbed = true;
  say(fmt::format("[trackpad] EVIOCGRAB {} -> grabbed (pointer frozen)", chosen.node));
  return {true, std::nullopt};
}

// The sink is replaced only when none is set or a different owner starts; the same owner starting
// again keeps its first sink. The pump is rebuilt for the mode on every start.
StartOutcome TrackpadInput::start(EngineMode mode, UiEventSink sink, const void* owner) {
  std::lock_guard start_lock(start_mutex_);
  {
    std::lock_guard lock(trackpad_mutex_);
    if (!sink_set_ || sink_owner_ != owner) {
      sink_ = std::move(sink);
      sink_set_ = true;
      sink_owner_ = owner;
    }
    pump_ = trackpad_viz::engine_for_mode(mode);
  }
  // Set before the device thread starts and before the open, so the thread's first round already
  // sees the mode on.
  active_.store(true, std::memory_order_release);
  if (!device_thread_started_) {
    device_thread_started_ = true;
    say("[trackpad] first enable — spawning device thread + opening device");
    if (options_.spawn_device_thread) device_thread_ = spawn_named("trackpad-device", [this] { run_device_thread(); });
  }
  StartOutcome outcome;
  {
    std::lock_guard lock(device_mutex_);
    // Not a retry and not preferring the built-in touchpad. Every start reopens, letting go of any
    // device already open.
    outcome = open_and_grab(false, false);
  }
  // The device thread sleeps while the mode is off; the mode is on now.
  device_changed_.notify_all();
  say(fmt::format("[trackpad] start_trackpad_mode returning grabbed={}", flag(outcome.grabbed)));
  return outcome;
}

// active_ goes false first, so on_frame drops frames that arrive meanwhile. The device is moved
// out under the lock and dropped outside it; the device thread may still hold a copy. The thread
// is not joined here.
void TrackpadInput::stop() {
  say("[trackpad] stop_trackpad_mode: ACTIVE=false, EVIOCGRAB released, touchpad closed, pump dropped");
  active_.store(false, std::memory_order_release);
  // An open touchpad would wake the device thread at every touch while the
  // mode is off, for frames nobody plays; the next start opens one again.
  std::shared_ptr<OpenDevice> closing;
  {
    std::lock_guard lock(device_mutex_);
    if (device_ && device_->grabbed) {
      if (const int error = device_->device->set_grab(false); error != 0) {
        log::warn(kTarget, "trackpad: could not release the grab on {}: {}", device_->candidate.node,
                  os_error_text(error));
      }
      device_->grabbed = false;
    }
    if (device_) device_->device->wake();
    closing = std::move(device_);
  }
  closing.reset();
  std::lock_guard lock(trackpad_mutex_);
  pump_.reset();
}

// Only the owner whose sink is set can release; any other owner returns without effect.
void TrackpadInput::release(const void* owner) {
  std::lock_guard start_lock(start_mutex_);
  {
    std::lock_guard lock(trackpad_mutex_);
    if (!sink_set_ || sink_owner_ != owner) return;
  }
  stop();
  end_device_thread();
  // The thread has gone, so no frame is in the engine's run: the sink goes too,
  // and with it the last reference to what its owner is taking down.
  std::lock_guard lock(trackpad_mutex_);
  sink_ = nullptr;
  sink_set_ = false;
  sink_owner_ = nullptr;
  say("[trackpad] sink's owner ended: device thread joined, sink dropped");
}

// An exception from a round is logged, then the thread waits one retry interval, or less if ending
// is signalled, before trying again.
void TrackpadInput::run_device_thread() {
  while (!ending_.load(std::memory_order_acquire)) {
    try {
      device_round();
    } catch (const std::exception& e) {
      log::error(kTarget, "trackpad: device round failed: {}", e.what());
      std::unique_lock lock(device_mutex_);
      device_changed_.wait_for(lock, options_.retry_interval, [this] { return ending_.load(); });
    }
  }
}

// Under the start lock. A read in progress is woken, a wait is notified.
void TrackpadInput::end_device_thread() {
  {
    // ending_ is set under the device lock, so device_round cannot check its wait predicate and
    // miss the store before it sleeps.
    std::lock_guard lock(device_mutex_);
    ending_.store(true, std::memory_order_release);
    if (device_) device_->device->wake();
  }
  device_changed_.notify_all();
  if (device_thread_.joinable()) device_thread_.join();
  // Reset after the join, so a later start can start a new thread.
  ending_.store(false, std::memory_order_release);
  device_thread_started_ = false;
}

// Does nothing while stopped; sets both the engine's mode and the mode it reports.
void TrackpadInput::set_piano_submode(bool autospread) {
  std::lock_guard lock(trackpad_mutex_);
  if (!pump_) return;
  const EngineMode mode = autospread ? EngineMode::autospread : EngineMode::piano;
  trackpad_viz::set_engine_mode(*pump_, mode);
  pump_->reported_mode = mode;
}

// Frames count only while the mode is on. The first and every 50th are printed. The conversion
// happens before the trackpad lock is taken.
void TrackpadInput::on_frame(const platform::TouchFrame& frame) {
  if (!active()) return;
  const std::uint32_t n = frame_count_.fetch_add(1, std::memory_order_relaxed) + 1;
  if (n == 1 || n % 50 == 0) say(fmt::format("[trackpad] frame #{}: {} touches", n, frame.contacts.size()));
  const trackpad_viz::TrackpadFrame engine_input = engine_frame(frame);
  std::lock_guard lock(trackpad_mutex_);
  if (!pump_) return;
  if (sink_) {
    trackpad_viz::drive_frame(*pump_, engine_input, sink_);
  } else {
    // Without a sink the frame still drives the engine, with a sink that drops every event.
    trackpad_viz::drive_frame(*pump_, engine_input, [](const trackpad_viz::TrackpadUiEvent&) {});
  }
}

// Each call does one step and returns; run_device_thread calls it again.
void TrackpadInput::device_round() {
  const std::shared_ptr<OpenDevice> device = current_device();
  if (!device) {
    std::unique_lock lock(device_mutex_);
    // The device is re-checked under the lock, because a start may have opened one since
    // current_device().
    if (device_) return;  // a start opened one meanwhile
    const auto due = last_attempt_ + options_.retry_interval;
    // A retry prefers the built-in touchpad. With a 500 ms interval and the last attempt at t, the
    // retry runs at t + 500 ms or later.
    if (active() && std::chrono::steady_clock::now() >= due) {
      if (open_and_grab(true, true).grabbed) log::info(kTarget, "trackpad: touchpad reopened after a read error");
      return;
    }
    // Without a device thread of its own, or while ending, the round returns without waiting.
    if (!options_.spawn_device_thread || ending_.load()) return;
    if (active()) {
      device_changed_.wait_until(lock, due);
    } else {
      // With the mode off there is nothing to retry: sleep until a start.
      device_changed_.wait(lock, [this] { return device_ != nullptr || active() || ending_.load(); });
    }
    return;
  }
  // Reads with a 500 ms limit while nothing arrives, so a device replaced by a start is let go of
  // within that time.
  const int error = device->pump.pump(kIdleReadMs, [this, &device](const platform::TouchFrame& frame) {
    // A touchpad replaced by a start while this read waited plays no more.
    if (current_device() == device) on_frame(frame);
  });
  if (error == 0) return;
  say(fmt::format("[trackpad] read({}) FAILED: {} — device closed", device->candidate.node, os_error_text(error)));
  log::warn(kTarget, "trackpad: reading {} failed: {}; the touchpad is closed (retried every {} ms while the mode is on)",
            device->candidate.node, os_error_text(error), options_.retry_interval.count());
  std::lock_guard lock(device_mutex_);
  // Cleared only if a start has not already replaced this device. last_attempt_ is reset so the
  // first retry waits a full interval.
  if (device_ == device) {
    device_.reset();
    last_attempt_ = std::chrono::steady_clock::now();
  }
}

// No mode while stopped, since stop() drops the pump.
std::optional<EngineMode> TrackpadInput::engine_mode() {
  std::lock_guard lock(trackpad_mutex_);
  if (!pump_) return std::nullopt;
  return pump_->mode;
}

bool TrackpadInput::device_open() { return current_device() != nullptr; }

bool TrackpadInput::grabbed() {
  std::lock_guard lock(device_mutex_);
  return device_ && device_->grabbed;
}

namespace {

// g_source and g_options are used only by the first trackpad_input(); after that,
// use_touchpad_source refuses and returns false.
std::mutex g_input_mutex;
TrackpadInput* g_input = nullptr;
std::unique_ptr<platform::TouchpadSource> g_source;
TrackpadInputOptions g_options;

// The process's input when the trackpad has been used; none before.
TrackpadInput* existing_input() {
  std::lock_guard lock(g_input_mutex);
  return g_input;
}

}  // namespace

TrackpadInput& trackpad_input() {
  std::lock_guard lock(g_input_mutex);
  if (g_input == nullptr) {
    // A source given through use_touchpad_source is moved in; without one, the evdev source is
    // made.
    g_input = new TrackpadInput(g_source ? std::move(g_source) : platform::make_evdev_touchpad_source(), g_options);
  }
  return *g_input;
}

bool use_touchpad_source(std::unique_ptr<platform::TouchpadSource> source, TrackpadInputOptions options) {
  std::lock_guard lock(g_input_mutex);
  if (g_input != nullptr) return false;
  g_source = std::move(source);
  g_options = std::move(options);
  return true;
}

// Does nothing when no input exists, so stopping never creates one; release_trackpad_input behaves
// the same way.
void stop_trackpad_input() {
  if (TrackpadInput* input = existing_input()) input->stop();
}

void release_trackpad_input(const void* owner) {
  if (TrackpadInput* input = existing_input()) input->release(owner);
}

}  // namespace quiravo::trackpad
