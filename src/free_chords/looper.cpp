/*
 * A finished take becomes a schedule of notes timed within one pass, then is replayed.
 * run_take_loop compares the next scheduled start with the earliest pending stop, waits until that
 * instant or the stop channel closes, and performs one event per iteration. Voices are reached
 * through LoopVoices: the voice-manager adapter plays in kLoopGroup, and the counting wrapper
 * mirrors starts and stops into LoopNotesDue for other threads. Clock and voices are interfaces so
 * a test clock can replace steady time.
 */
#include "free_chords/looper.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "voice_manager/note_release.h"
#include "voice_manager/note_start.h"

namespace quiravo::free_chords {

namespace {

using namespace std::chrono_literals;

constexpr auto kLateStart = 50ms;

// Rounds milliseconds to nanoseconds, so 1.5 ms becomes 1,500,000. The negated test sends zero,
// negatives and NaN to 0; values at or above 1.8e19 saturate, since they would not fit a uint64_t.
std::uint64_t nearest_ns(double ms) {
  const double ns = std::round(ms * 1'000'000.0);
  if (!(ns > 0.0)) return 0;
  if (ns >= 18.0e18) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(ns);
}

struct OpenNote {
  std::uint64_t start;
  std::uint8_t note;
  std::uint8_t velocity;
};

class SteadyLoopClock final : public LoopClock {
 public:
  LoopInstant now() override { return std::chrono::steady_clock::now(); }
  // With no deadline it blocks in recv and reports Closed; the loop treats Closed and Received
  // alike as a stop.
  RecvStatus wait_until(Receiver<LoopStop>& stop, LoopInstant deadline) override {
    RecvStatus status = RecvStatus::Timeout;
    if (deadline == LoopInstant::max()) {
      stop.recv();
      return RecvStatus::Closed;
    }
    // The timeout is the remaining time from now, and recv_timeout writes the outcome into
    // `status`.
    stop.recv_timeout(deadline - now(), &status);
    return status;
  }
};

class VoiceManagerLoopVoices final : public LoopVoices {
 public:
  explicit VoiceManagerLoopVoices(voice_manager::SharedVoiceManager manager) : manager_(std::move(manager)) {}

  void start(std::uint8_t note, std::uint8_t velocity) override {
    auto vm = manager_->write();
    const catalogue::ToneId tone = vm->current_tone;
    // No note starts while modelled strings are current.
    if (tone.kind == catalogue::ToneKind::ModelledStrings) return;
    // A single start: no chord batch, no legato carry-over.
    vm->batch_active = 0;
    vm->sustain_flag = 0;
    voice_manager::note_on_internal(*vm, tone, note, velocity, kLoopGroup);
  }
  void stop(std::uint8_t note) override {
    auto vm = manager_->write();
    voice_manager::note_off(*vm, note, true, false, kLoopGroup);
  }
  void fade() override {
    auto vm = manager_->write();
    voice_manager::fade_group_voices(*vm, kLoopGroup);
  }

 private:
  voice_manager::SharedVoiceManager manager_;
};

// A note is counted only after its start reached the inner voices and uncounted before its release
// is issued. The counts are zeroed before the fade.
class CountedLoopVoices final : public LoopVoices {
 public:
  CountedLoopVoices(std::shared_ptr<LoopVoices> inner, std::shared_ptr<LoopNotesDue> due)
      : inner_(std::move(inner)), due_(std::move(due)) {}
  void start(std::uint8_t note, std::uint8_t velocity) override {
    inner_->start(note, velocity);
    due_->started(note);
  }
  void stop(std::uint8_t note) override {
    due_->stopped(note);
    inner_->stop(note);
  }
  void fade() override {
    due_->clear();
    inner_->fade();
  }

 private:
  std::shared_ptr<LoopVoices> inner_;
  std::shared_ptr<LoopNotesDue> due_;
};

// The instant `ns` after `origin`; max() when it cannot be represented.
LoopInstant instant_after(LoopInstant origin, std::uint64_t ns) {
  // Comparing in nanoseconds against the room left before max() catches an offset that would
  // overflow the time_point.
  const auto room = LoopInstant::max() - origin;
  if (ns >= static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(room).count())) {
    return LoopInstant::max();
  }
  return origin + std::chrono::nanoseconds(static_cast<std::int64_t>(ns));
}

}  // namespace

// Events are walked in order, keeping one open note per pitch until its stop, a retrigger or the
// end of the take closes it.
LoopSchedule build_loop_schedule(const std::optional<std::vector<TakeEvent>>& take, double take_length_ms) {
  LoopSchedule out;
  if (!take || take->empty() || !(take_length_ms > 0.0)) return out;
  const std::uint64_t w = nearest_ns(take_length_ms);
  out.loop_ns = w;
  std::vector<OpenNote> open;
  for (const TakeEvent& e : *take) {
    // Zero or negative event times count as time 0.
    const std::uint64_t t = e.time_ms > 0.0 ? nearest_ns(e.time_ms) : 0;
    const auto it = std::find_if(open.begin(), open.end(), [&](const OpenNote& o) { return o.note == e.note; });
    // A note-on with velocity 0 is treated as a stop.
    if (e.on && e.velocity != 0) {
      // A start at or after the take's length is dropped, and its later stop finds nothing open
      // unless the same pitch was already open.
      if (t >= w) continue;
      if (it != open.end()) {
        // A retrigger closes the previous note at the new start. Example, length 1000 ms: on 60 at
        // 100, on 60 at 300, off 60 at 500 gives notes 100..300 and 300..500.
        out.notes.push_back({it->start, t, it->note, it->velocity});
        *it = OpenNote{t, e.note, e.velocity};
      } else {
        open.push_back({t, e.note, e.velocity});
      }
    } else if (it != open.end()) {
      // Stops past the take's end are clipped to its length.
      out.notes.push_back({it->start, std::min(t, w), it->note, it->velocity});
      open.erase(it);
    }
  }
  // Notes never stopped sound up to the end of the pass.
  for (const OpenNote& o : open) out.notes.push_back({o.start, w, o.note, o.velocity});
  // Notes are emitted in closing order, so they are sorted by start; the sort is stable, so equal
  // starts keep that order.
  std::stable_sort(out.notes.begin(), out.notes.end(),
                   [](const LoopNote& a, const LoopNote& b) { return a.on_ns < b.on_ns; });
  return out;
}

// The compare-exchange loop decrements only when the count is nonzero. On failure it reloads
// `seen`, so a concurrent clear cannot be driven below zero.
void LoopNotesDue::stopped(std::uint8_t note) {
  std::atomic<std::uint32_t>& count = counts_[note & 127];
  std::uint32_t seen = count.load(std::memory_order_relaxed);
  while (seen != 0 && !count.compare_exchange_weak(seen, seen - 1, std::memory_order_relaxed)) {
  }
}

void LoopNotesDue::clear() {
  for (auto& count : counts_) count.store(0, std::memory_order_relaxed);
}

std::vector<std::uint8_t> LoopNotesDue::notes() const {
  std::vector<std::uint8_t> out;
  for (std::size_t note = 0; note < counts_.size(); ++note) {
    if (counts_[note].load(std::memory_order_relaxed) != 0) out.push_back(static_cast<std::uint8_t>(note));
  }
  return out;
}

std::shared_ptr<LoopVoices> counted_loop_voices(std::shared_ptr<LoopVoices> voices, std::shared_ptr<LoopNotesDue> due) {
  return std::make_shared<CountedLoopVoices>(std::move(voices), std::move(due));
}

std::shared_ptr<LoopClock> steady_loop_clock() { return std::make_shared<SteadyLoopClock>(); }

std::shared_ptr<LoopVoices> voice_manager_loop_voices(voice_manager::SharedVoiceManager manager) {
  return std::make_shared<VoiceManagerLoopVoices>(std::move(manager));
}

void run_take_loop(const LoopSchedule& schedule, LoopInstant origin, Receiver<LoopStop> stop, LoopClock& clock,
                   LoopVoices& voices) {
  if (schedule.notes.empty()) {
    voices.fade();
    return;
  }
  // Stop times are absolute nanoseconds after `origin`, across passes.
  std::vector<std::pair<std::uint64_t, std::uint8_t>> sounding;  // absolute stop time, note
  sounding.reserve(schedule.notes.size() + 1);
  std::size_t next_index = 0;
  std::uint64_t pass_index = 0;
  for (;;) {
    const LoopNote& e = schedule.notes[next_index];
    // Example: with a 2 s pass, pass 3 begins at 6,000,000,000 ns.
    const std::uint64_t pass_start = pass_index * schedule.loop_ns;
    const std::uint64_t t_on = pass_start + e.on_ns;
    const auto due = std::min_element(sounding.begin(), sounding.end(),
                                      [](const auto& a, const auto& b) { return a.first < b.first; });
    std::optional<std::uint8_t> stop_note;
    std::uint64_t at = t_on;
    // Pending stops due at or before the next start run first. Example: a note 0..500 ms in a 500
    // ms loop is stopped at 500 ms before it restarts there.
    if (due != sounding.end() && due->first <= t_on) {
      stop_note = due->second;
      at = due->first;
      sounding.erase(due);
    } else {
      // The stop is queued when the start is chosen, so even a start later skipped as late has its
      // stop sent. The index wraps into the next pass.
      sounding.emplace_back(pass_start + e.off_ns, e.note);
      if (++next_index == schedule.notes.size()) {
        next_index = 0;
        ++pass_index;
      }
    }

    const LoopInstant target = instant_after(origin, at);
    RecvStatus status = RecvStatus::Empty;
    // When the target has already passed, a non-blocking poll still lets a closed channel end the
    // loop.
    if (clock.now() < target) {
      status = clock.wait_until(stop, target);
    } else {
      stop.try_recv(&status);
    }
    // Only Empty and Timeout go on to perform the event.
    if (status == RecvStatus::Received || status == RecvStatus::Closed) break;

    if (stop_note) {
      voices.stop(*stop_note);
    } else if (clock.now() - target <= kLateStart) {
      voices.start(e.note, e.velocity);
    }
  }
  // Every exit path, including the empty schedule, ends with the group's fade.
  voices.fade();
}

}  // namespace quiravo::free_chords
