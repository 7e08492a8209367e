/*
 * Runs the input-side watcher thread. It wakes on a rescan request, a setup-change notice or a
 * timeout, compares the eligible inputs with the previous ones, and reconnects them, putting the
 * swap off while voices ring, up to a cap. WatcherInbox is the thread's mailbox: it counts
 * requests under one mutex and condition variable. The process-wide cell lets request_midi_rescan
 * and notify_midi_setup_changed reach the current inbox from any thread. Each reconnect may ask
 * the output worker to rescan through RescanPorts, and emits midi-ports-changed when the lists
 * differ from those last shown.
 */
#include "midi/port_watcher.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "audio_output/audio_engine.h"
#include "common/log.h"
#include "midi/output_ports.h"
#include "midi/port_lists.h"

namespace quiravo::midi {

namespace {

constexpr std::string_view kPortWatcherTarget = "quiravo::midi";

// Every inbox ever installed stays alive, so a sender that read the cell just
// before a newer watcher replaced it still sends into a live (closed) inbox.
std::vector<std::shared_ptr<WatcherInbox>> inbox_owners;
// A raw pointer so it can be read without a lock; ownership stays in inbox_owners.
std::atomic<WatcherInbox*> inbox_cell{nullptr};
std::mutex inbox_install_mutex;

}  // namespace

bool WatcherInbox::try_request_rescan() {
  {
    std::lock_guard lock(mutex_);
    // Requests beyond kRescanCapacity are dropped and reported as false.
    if (rescans_ >= kRescanCapacity) return false;
    ++rescans_;
  }
  arrived_.notify_one();
  return true;
}

bool WatcherInbox::try_notify_setup_changed() {
  {
    std::lock_guard lock(mutex_);
    if (setup_changes_ >= kSetupChangedCapacity) return false;
    ++setup_changes_;
  }
  arrived_.notify_one();
  return true;
}

WatcherInbox::Wake WatcherInbox::wait(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  // Close wins over everything; a rescan is served before a setup change, and a pending count
  // returns without waiting.
  arrived_.wait_for(lock, limit, [this] { return rescans_ > 0 || setup_changes_ > 0 || closed_; });
  if (closed_) return Wake::Closed;
  if (rescans_ > 0) {
    --rescans_;
    return Wake::Rescan;
  }
  if (setup_changes_ > 0) {
    --setup_changes_;
    return Wake::SetupChanged;
  }
  return Wake::Timeout;
}

void WatcherInbox::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  arrived_.notify_all();
}

std::size_t WatcherInbox::pending_rescans() const {
  std::lock_guard lock(mutex_);
  return rescans_;
}

void install_watcher_inbox(std::shared_ptr<WatcherInbox> inbox) {
  std::lock_guard lock(inbox_install_mutex);
  // The store is made under the install lock, but readers load without it; release and acquire
  // ordering make the inbox fully built before it is seen.
  inbox_cell.store(inbox.get(), std::memory_order_release);
  inbox_owners.push_back(std::move(inbox));
}

WatcherInbox* watcher_inbox() { return inbox_cell.load(std::memory_order_acquire); }

void request_midi_rescan() {
  // Without an installed inbox the request is lost without any report.
  if (WatcherInbox* inbox = watcher_inbox()) (void)inbox->try_request_rescan();
}

void notify_midi_setup_changed() {
  if (WatcherInbox* inbox = watcher_inbox()) (void)inbox->try_notify_setup_changed();
}

PortWatcher::PortWatcher(WatcherDeps deps) : deps_(std::move(deps)) {
  env_.events = deps_.events;
  env_.clock = deps_.clock;
  env_.no_cluster = deps_.no_cluster;
  env_.slots = deps_.slots;
}

void PortWatcher::start() {
  env_.lumi_mode_gate = std::make_shared<EmissionGate>();
  ConnectedInputs inputs = connect_midi_inputs(*deps_.platform, env_);
  connections_ = std::move(inputs.connections);
  eligible_ = std::move(inputs.eligible);
  // The first connection counts as shown, so no event fires at start.
  shown_inputs_ = eligible_;
  shown_outputs_ = list_output_names(*deps_.platform);
}

void PortWatcher::cycle(WatcherInbox::Wake wake) {
  const bool rescan_now = wake == WatcherInbox::Wake::Rescan;
  if (rescan_now) rescan_requested_ = true;
  const std::vector<std::string> listed = list_eligible_inputs(*deps_.platform);
  // Decides only on a changed list, an explicit rescan, or a reconnect that is already waiting; a
  // plain timeout with an unchanged list does nothing.
  if (listed != eligible_ || rescan_now || deferred_since_) decide(listed);
}

void PortWatcher::decide(const std::vector<std::string>& listed) {
  // Without a voice counter the engine counts as idle and the reconnect happens at once.
  const std::uint64_t voices = deps_.voice_count ? deps_.voice_count() : 0;
  if (voices == 0) {
    if (deferred_since_) log::info(kPortWatcherTarget, "[MIDI-IN] executing deferred reconnect (engine idle)");
    reconnect(listed);
    return;
  }
  const MidiClock::time_point now = deps_.clock();
  if (!deferred_since_) {
    deferred_since_ = now;
    log::info(kPortWatcherTarget, "[MIDI-IN] reconnect deferred \u2014 {} voice(s) ringing; will swap connections once idle ({}s cap)",
              voices, kReconnectCap.count());
  } else if (now - *deferred_since_ >= kReconnectCap) {
    log::info(kPortWatcherTarget, "[MIDI-IN] executing deferred reconnect (cap reached \u2014 engine still busy)");
    reconnect(listed);
    return;
  }
  std::vector<std::string> outputs = list_output_names(*deps_.platform);
  // While deferred, the old connections stay, but listeners get the new lists at once;
  // already_shown_ tells reconnect that the event was sent.
  if (listed != shown_inputs_ || outputs != shown_outputs_) {
    shown_inputs_ = listed;
    shown_outputs_ = std::move(outputs);
    log::info(kPortWatcherTarget, "[MIDI-IN] port set changed while deferred \u2014 emitting now ({} eligible ports)",
              listed.size());
    emit_port_lists(shown_inputs_, shown_outputs_);
    already_shown_ = true;
  }
}

void PortWatcher::reconnect(const std::vector<std::string>& listed) {
  connections_.clear();
  ConnectedInputs inputs = connect_midi_inputs(*deps_.platform, env_);
  connections_ = std::move(inputs.connections);
  eligible_ = std::move(inputs.eligible);
  std::vector<std::string> outputs = list_output_names(*deps_.platform);
  const bool same = eligible_ == shown_inputs_ && outputs == shown_outputs_;
  const char* why = rescan_requested_ ? "rescan requested" : "port set changed";
  // Lists that match with nothing shown during a deferral skip RescanPorts; lists that match after
  // being shown while deferred still send it, without a second event.
  if (same && !already_shown_) {
    log::debug(kPortWatcherTarget, "[MIDI-IN] rescan requested \u2014 listeners reconnected, port world unchanged ({} eligible ports)",
               listed.size());
  } else {
    log::info(kPortWatcherTarget, "[MIDI-IN] {} \u2014 reconnecting ({} eligible ports)", why, listed.size());
    (void)deps_.handle.try_send(RescanPorts{});
    if (!same) {
      shown_inputs_ = eligible_;
      shown_outputs_ = std::move(outputs);
      emit_port_lists(shown_inputs_, shown_outputs_);
    }
  }
  // Clears the deferral state, so the next change starts a new wait.
  rescan_requested_ = false;
  deferred_since_.reset();
  already_shown_ = false;
}

void PortWatcher::emit_port_lists(const std::vector<std::string>& inputs, const std::vector<std::string>& outputs) {
  if (deps_.events != nullptr) (void)deps_.events->emit("midi-ports-changed", midi_port_lists_json(inputs, outputs).text);
}

void run_midi_port_watcher(PortWatcher& watcher, WatcherInbox& inbox) {
  watcher.start();
  for (;;) {
    // The wait is bounded, so list changes that come with no notice are still found by polling.
    const WatcherInbox::Wake wake = inbox.wait(kWatcherCycle);
    if (wake == WatcherInbox::Wake::Closed) return;
    watcher.cycle(wake);
  }
}

void MidiPortWatcherThread::stop() {
  // An object with no thread (no platform was installed) has nothing to stop; closing the inbox
  // ends the loop before the join.
  if (!thread_.joinable()) return;
  inbox_->close();
  thread_.join();
}

MidiPortWatcherThread start_midi_port_watcher(ipc::EventEmitter& events, MidiHandle handle) {
  std::shared_ptr<platform::MidiPlatform> platform = installed_midi_platform();
  // Without an installed layer no watcher runs, and the returned object holds no thread.
  if (!platform) return {};
  auto inbox = std::make_shared<WatcherInbox>();
  install_watcher_inbox(inbox);
  // The callback goes through the global cell, so it reaches whichever inbox was installed last.
  platform->set_change_notifier([] { notify_midi_setup_changed(); });
  WatcherDeps deps{std::move(platform), &events, std::move(handle),
                   [] { return audio_output::active_voice_count.load(std::memory_order_relaxed); }};
  deps.no_cluster = no_blocks_cluster();
  try {
    // The thread keeps its own shared reference to the inbox.
    std::thread thread([deps = std::move(deps), inbox]() mutable {
      PortWatcher watcher(std::move(deps));
      run_midi_port_watcher(watcher, *inbox);
    });
    return MidiPortWatcherThread(std::move(inbox), std::move(thread));
  } catch (const std::system_error&) {
    std::fprintf(stderr, "failed to spawn thread\n");
    std::exit(1);
  }
}

}  // namespace quiravo::midi
