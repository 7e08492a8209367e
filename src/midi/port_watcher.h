// The MIDI port watcher: the one thread that owns the input connections. It
// connects every eligible input when it starts, then wakes on a rescan
// request, a port announcement, or every 5 s, lists the eligible inputs and,
// when they changed or a rescan was asked for, reconnects them all. While
// voices ring (the audio callback's count) a reconnect would cut the notes
// being played, so it waits until the engine is idle, at most 15 s; the page
// hears of a changed port world at once all the same. After a reconnect that
// changed the port world the MIDI worker re-opens its outputs (`RescanPorts`)
// and the page gets "midi-ports-changed".
//
// Its two wake-up channels (rescan requests: 4 pending at most; setup-changed
// notices: 1) live in a `WatcherInbox` that start-up installs once in a
// process-wide cell. Their senders never wait: a message already pending makes
// the watcher look anyway, and the messages carry nothing, so a full channel
// loses nothing.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ipc/event_emitter.h"
#include "midi/input_connections.h"
#include "midi/midi_command.h"
#include "platform/midi_platform.h"

namespace quiravo::midi {

inline constexpr std::chrono::seconds kWatcherCycle{5};
inline constexpr std::chrono::seconds kReconnectCap{15};
inline constexpr std::size_t kRescanCapacity = 4;
inline constexpr std::size_t kSetupChangedCapacity = 1;

class WatcherInbox {
 public:
  enum class Wake { Timeout, Rescan, SetupChanged, Closed };

  // False when the channel is full (the pending message does the same work).
  // Any thread; never waits.
  bool try_request_rescan();
  bool try_notify_setup_changed();

  // Until a message arrives or `limit` passes; takes at most one message, a
  // rescan request before a setup notice. The watcher thread.
  Wake wait(std::chrono::milliseconds limit);
  std::size_t pending_rescans() const;
  // Ends the watcher: every wait from now on answers Closed. Any thread.
  void close();

 private:
  mutable std::mutex mutex_;
  std::condition_variable arrived_;
  std::size_t rescans_ = 0;
  std::size_t setup_changes_ = 0;
  bool closed_ = false;
};

// The process-wide cell: empty until start-up installs the watcher's inbox.
// The application installs one; the headless driver's sessions each install
// theirs. Any thread.
void install_watcher_inbox(std::shared_ptr<WatcherInbox> inbox);
WatcherInbox* watcher_inbox();
// Sends through the installed inbox; nothing without one. Any thread; never waits.
void request_midi_rescan();
void notify_midi_setup_changed();

struct WatcherDeps {
  std::shared_ptr<platform::MidiPlatform> platform;
  ipc::EventEmitter* events = nullptr;
  MidiHandle handle;
  // The number of voices sounding (the audio callback stores it every block).
  std::function<std::uint64_t()> voice_count;
  InputClockFn clock = [] { return MidiClock::now(); };
  bool no_cluster = false;
  ExpressionSlots* slots = &expression_slots();
};

// The watcher's state and decisions, driven by tests cycle by cycle.
// Watcher thread only.
class PortWatcher {
 public:
  explicit PortWatcher(WatcherDeps deps);

  // The first connect pass and the first output listing; no event.
  void start();
  // One cycle after the wait took `wake`.
  void cycle(WatcherInbox::Wake wake);

  std::size_t connections() const { return connections_.size(); }
  const std::vector<std::string>& eligible_inputs() const { return eligible_; }
  bool deferring() const { return deferred_since_.has_value(); }

 private:
  void decide(const std::vector<std::string>& listed);
  void reconnect(const std::vector<std::string>& listed);
  void emit_port_lists(const std::vector<std::string>& inputs, const std::vector<std::string>& outputs);

  WatcherDeps deps_;
  InputEnvironment env_;
  std::vector<InputConnection> connections_;
  std::vector<std::string> eligible_;
  std::vector<std::string> shown_inputs_;
  std::vector<std::string> shown_outputs_;
  bool rescan_requested_ = false;
  std::optional<MidiClock::time_point> deferred_since_;
  bool already_shown_ = false;
};

// The thread body: start, then cycles until the inbox is closed (in the
// application: never).
void run_midi_port_watcher(PortWatcher& watcher, WatcherInbox& inbox);

// The running watcher. The application keeps it for the life of the process;
// the headless driver stops it (dropping every input) before its core goes.
class MidiPortWatcherThread {
 public:
  MidiPortWatcherThread() = default;
  MidiPortWatcherThread(std::shared_ptr<WatcherInbox> inbox, std::thread thread)
      : inbox_(std::move(inbox)), thread_(std::move(thread)) {}
  MidiPortWatcherThread(MidiPortWatcherThread&&) = default;
  MidiPortWatcherThread& operator=(MidiPortWatcherThread&&) = default;
  ~MidiPortWatcherThread() { stop(); }
  bool running() const { return thread_.joinable(); }
  // Closes the inbox and waits for the thread. The thread that started it.
  void stop();

 private:
  std::shared_ptr<WatcherInbox> inbox_;
  std::thread thread_;
};

// Installs a new inbox in the cell, lets the MIDI layer's announcements wake it
// and starts the watcher over the installed MIDI layer on a thread of its own
// that reads the audio callback's voice count. Not running without a MIDI
// layer. A thread that cannot start stops the process. Main thread, once.
MidiPortWatcherThread start_midi_port_watcher(ipc::EventEmitter& events, MidiHandle handle);

}  // namespace quiravo::midi
