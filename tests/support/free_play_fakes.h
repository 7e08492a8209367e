// Free play over a recording stand-in for the voice engine: every action list
// that reaches the voices, written as short texts ("Start 60 64 / 100 80",
// "Stop 60", "ChordChangeStop 67", "SynthChordChange"), with the common-tone
// context; a settable clock; a recording MIDI-out sink; and for the take
// looper a clock that jumps to each deadline and a recording of its voices.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "free_chords/free_midi_out.h"
#include "free_chords/looper.h"
#include "free_chords/voices.h"

namespace quiravo::testing {

inline std::string describe(const free_chords::FreeVoiceAction& action) {
  using namespace free_chords;
  auto list = [](const std::vector<std::uint8_t>& notes) {
    std::string out;
    for (const std::uint8_t n : notes) out += " " + std::to_string(n);
    return out;
  };
  if (const auto* start = std::get_if<StartNotes>(&action)) return "Start" + list(start->notes) + " /" + list(start->velocities);
  if (const auto* stop = std::get_if<StopNotes>(&action)) return "Stop" + list(stop->notes);
  if (const auto* change = std::get_if<ChordChangeStop>(&action)) return "ChordChangeStop" + list(change->notes);
  return "SynthChordChange";
}

class RecordingPlayback final : public free_chords::FreePlayback {
 public:
  struct Call {
    std::vector<std::string> actions;
    std::optional<free_chords::CommonToneContext> context;
  };

  void play(free_chords::TakeRecorder&, std::vector<free_chords::FreeVoiceAction> actions,
            std::optional<free_chords::CommonToneContext> context) override {
    Call call;
    for (const auto& a : actions) call.actions.push_back(describe(a));
    call.context = std::move(context);
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }
  bool keep_common_tone(std::uint8_t note, const free_chords::CommonToneContext&) override {
    return kept_tones.contains(note);
  }
  void stop_all() override { ++stop_all_calls; }

  // Every action text since the last take, in order; empties the record.
  std::vector<std::string> take_actions() {
    std::vector<std::string> out;
    for (const Call& c : take_calls()) out.insert(out.end(), c.actions.begin(), c.actions.end());
    return out;
  }
  std::vector<Call> take_calls() {
    std::lock_guard lock(mutex_);
    return std::exchange(calls_, {});
  }

  std::set<std::uint8_t> kept_tones;  // notes keep_common_tone keeps
  std::atomic<int> stop_all_calls{0};

 private:
  std::mutex mutex_;
  std::vector<Call> calls_;
};

struct SettableClock {
  std::atomic<std::uint64_t> now{1000};
  std::function<std::uint64_t()> function() {
    return [this] { return now.load(); };
  }
};

// Installs a sink that records every packed message into `sent`.
inline void record_midi_out(free_chords::LockedFreeMidiOut& out, std::vector<std::uint32_t>& sent) {
  free_chords::install_midi_out_sink(out, [&sent](std::uint32_t message) { sent.push_back(message); });
}

// The looper's clock without sleeping: a wait jumps to its deadline (plus the
// lateness `late` gives for it). A wait past `until` blocks on the channel
// instead, as a looper with nothing due would, until the loop is stopped.
class SteppingLoopClock final : public free_chords::LoopClock {
 public:
  using Instant = free_chords::LoopInstant;
  SteppingLoopClock(Instant start, Instant until) : now_(start), until_(until) {}

  Instant now() override {
    std::lock_guard lock(mutex_);
    return now_;
  }
  RecvStatus wait_until(Receiver<free_chords::LoopStop>& stop, Instant deadline) override {
    RecvStatus status = RecvStatus::Empty;
    stop.try_recv(&status);
    if (status == RecvStatus::Received || status == RecvStatus::Closed) return status;
    {
      std::lock_guard lock(mutex_);
      if (deadline <= until_) {
        now_ = deadline + (late ? late(deadline) : std::chrono::nanoseconds(0));
        return RecvStatus::Timeout;
      }
      idle_ = true;
    }
    idle_changed_.notify_all();
    stop.recv();
    return RecvStatus::Closed;
  }
  // Until the looper waits past `until` (at most 10 s); whether it got there.
  bool wait_idle() {
    std::unique_lock lock(mutex_);
    return idle_changed_.wait_for(lock, std::chrono::seconds(10), [&] { return idle_; });
  }

  std::function<std::chrono::nanoseconds(Instant deadline)> late;  // set before the loop starts

 private:
  std::mutex mutex_;
  std::condition_variable idle_changed_;
  Instant now_;
  Instant until_;
  bool idle_ = false;
};

// What the looper asked of the voices, as "start 60 90 @50", "stop 60 @550"
// and "fade @2600": milliseconds on `clock` since `base`.
class RecordingLoopVoices final : public free_chords::LoopVoices {
 public:
  RecordingLoopVoices(free_chords::LoopClock& clock, free_chords::LoopInstant base) : clock_(clock), base_(base) {}
  void start(std::uint8_t note, std::uint8_t velocity) override {
    record("start " + std::to_string(note) + " " + std::to_string(velocity));
  }
  void stop(std::uint8_t note) override { record("stop " + std::to_string(note)); }
  void fade() override { record("fade"); }
  std::vector<std::string> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  void record(std::string what) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock_.now() - base_).count();
    std::lock_guard lock(mutex_);
    events_.push_back(what + " @" + std::to_string(ms));
  }
  free_chords::LoopClock& clock_;
  free_chords::LoopInstant base_;
  std::mutex mutex_;
  std::vector<std::string> events_;
};

}  // namespace quiravo::testing
