// The take looper: the loop schedule built from a finished take, and the
// "free-take-loop" thread that replays it pass after pass in the looper's own
// voice group until its stop channel closes. The thread touches nothing of
// the free-play state: it owns its schedule and reaches the voices through
// LoopVoices, which takes the voice manager's write lock once per note and
// once for the exit fade, so joining it under the free-play state's lock
// cannot deadlock.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "common/channel.h"
#include "free_chords/take_recorder.h"
#include "voice_manager/voice_manager.h"

namespace quiravo::free_chords {

// One note of a pass: start and stop in nanoseconds after the pass begins.
struct LoopNote {
  std::uint64_t on_ns = 0;
  std::uint64_t off_ns = 0;
  std::uint8_t note = 0;
  std::uint8_t velocity = 0;
  friend bool operator==(const LoopNote&, const LoopNote&) = default;
};

struct LoopSchedule {
  std::vector<LoopNote> notes;  // sorted by start; empty: nothing to loop
  std::uint64_t loop_ns = 0;    // length of one pass
};

// The schedule of a take: a note still open at the end of the take (or cut
// by a second start of the same note) sounds up to that point; starts at or
// after the take's length are dropped and stops past it move to it. No notes
// for an absent, empty or zero-length take. Any thread.
LoopSchedule build_loop_schedule(const std::optional<std::vector<TakeEvent>>& take, double take_length_ms);

using LoopInstant = std::chrono::steady_clock::time_point;
struct LoopStop {};  // never sent: closing the channel is the stop signal

// The looper's time: the monotonic clock and the wait on the stop channel.
// Tests inject a clock that jumps to each deadline instead of sleeping.
class LoopClock {
 public:
  virtual ~LoopClock() = default;
  virtual LoopInstant now() = 0;
  // Waits for a message or the channel's close until `deadline`
  // (LoopInstant::max(): no deadline); Timeout once the deadline passed.
  virtual RecvStatus wait_until(Receiver<LoopStop>& stop, LoopInstant deadline) = 0;
};
std::shared_ptr<LoopClock> steady_loop_clock();

// The voice engine as the looper drives it, each call under the voice
// manager's write lock. The looper thread only.
class LoopVoices {
 public:
  virtual ~LoopVoices() = default;
  // Starts a note on whatever instrument is current (nothing while modelled
  // strings are current).
  virtual void start(std::uint8_t note, std::uint8_t velocity) = 0;
  // Releases the looper's voices of `note`.
  virtual void stop(std::uint8_t note) = 0;
  // Fades the looper's voices and no others: its exit.
  virtual void fade() = 0;
};

// The voice group the looper plays in.
inline constexpr std::uint8_t kLoopGroup = 4;

// LoopVoices on the application's voice manager, in group kLoopGroup.
std::shared_ptr<LoopVoices> voice_manager_loop_voices(voice_manager::SharedVoiceManager manager);

// The notes a looper has started and not yet stopped, so the stuck-note
// watchdog can tell a note the looper still means to end from a lost one.
// Written by the looper thread, read by anyone; atomics only.
class LoopNotesDue {
 public:
  void started(std::uint8_t note) { counts_[note & 127].fetch_add(1, std::memory_order_relaxed); }
  // Never below zero: the stop of a start skipped as late still comes.
  void stopped(std::uint8_t note);
  void clear();
  std::vector<std::uint8_t> notes() const;  // ascending

 private:
  std::array<std::atomic<std::uint32_t>, 128> counts_{};
};

// `voices` with every start and stop also counted in `due`.
std::shared_ptr<LoopVoices> counted_loop_voices(std::shared_ptr<LoopVoices> voices, std::shared_ptr<LoopNotesDue> due);

// A running looper: the sending side of its stop channel, its thread and the
// notes it has sounding.
struct LoopHandle {
  Sender<LoopStop> stop_sender;
  std::thread loop_thread;
  std::shared_ptr<LoopNotesDue> notes_due = std::make_shared<LoopNotesDue>();
};

// The looper thread's body: passes of `schedule` from `origin` on until the
// stop channel closes; a start found more than 50 ms late is skipped while its
// stop is still sent. Ends with the exit fade.
void run_take_loop(const LoopSchedule& schedule, LoopInstant origin, Receiver<LoopStop> stop, LoopClock& clock,
                   LoopVoices& voices);

}  // namespace quiravo::free_chords
