/*
 * A minimum sounding time is enforced for free-play notes. Each start records a per-note hold
 * deadline in hold_until, and a stop arriving before that deadline is parked in pending_releases.
 * A timer thread started on first need, or the next command when it could not start, later sends
 * the parked notes as one stop. Actions that pass through are mirrored to the MIDI out under its
 * mutex, taken inside the free-play state's lock. timer_loop and run_due_releases take state.mutex
 * themselves.
 */
#include "free_chords/min_hold.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "common/log.h"

namespace quiravo::free_chords {

namespace {

constexpr std::string_view kTarget = "quiravo::free_chords::min_hold";
// With no setting, every note holds for 100 ms.
constexpr MinHold kDefaultMinHold = {100, 100};

// Parks each note of the stop that is still inside its hold; answers the
// notes that may stop now.
std::vector<std::uint8_t> park_early_stops(FreeVoiceState& state, const std::vector<std::uint8_t>& notes,
                                           std::uint64_t now) {
  std::vector<std::uint8_t> now_stopping;
  for (const std::uint8_t note : notes) {
    const auto hold = state.hold_until.find(note);
    // A note with no recorded deadline, or one already past it, stops at once.
    if (hold == state.hold_until.end() || now >= hold->second) {
      now_stopping.push_back(note);
      continue;
    }
    const bool parked = std::any_of(state.pending_releases.begin(), state.pending_releases.end(),
                                    [&](const auto& p) { return p.first == note; });
    // A note is parked only once; a later early stop keeps the deadline already parked.
    if (!parked) state.pending_releases.emplace_back(note, hold->second);
  }
  return now_stopping;
}

}  // namespace

// Interpolates linearly from `low` at note 24 to `high` at note 96, clamped outside that range,
// rounding halves up. Example: low 100, high 40, note 60 gives -60 * 36 / 72 + 100.5 = 70.5, so 70
// ms.
std::uint64_t min_hold_ms(std::uint8_t note, std::uint32_t low, std::uint32_t high) {
  if (low == high) return high;
  const int n = std::clamp<int>(note, 24, 96);
  const double hold = (static_cast<double>(high) - low) * (n - 24) / 72.0 + low + 0.5;
  return static_cast<std::uint64_t>(std::floor(hold));
}

void cancel_pending_releases(FreeVoiceState& state, std::span<const std::uint8_t> notes) {
  std::erase_if(state.pending_releases, [&](const auto& p) { return contains(notes, p.first); });
}

std::vector<FreeVoiceAction> apply_min_hold(FreeVoiceState& state, std::vector<FreeVoiceAction> actions,
                                            std::uint64_t now, std::optional<MinHold> min_hold, bool bypass,
                                            std::span<const std::uint8_t> kept_notes) {
  const auto [low, high] = min_hold.value_or(kDefaultMinHold);
  std::vector<FreeVoiceAction> filtered;
  filtered.reserve(actions.size());
  for (FreeVoiceAction& action : actions) {
    if (auto* start = std::get_if<StartNotes>(&action)) {
      // A restart drops the note's parked stop and sets a fresh deadline from `now`.
      cancel_pending_releases(state, start->notes);
      for (const std::uint8_t note : start->notes) state.hold_until[note] = now + min_hold_ms(note, low, high);
    } else if (auto* stop = std::get_if<StopNotes>(&action)) {
      if (bypass) {
        // With bypass the stop passes whole and any parked stops of its notes are dropped, so they
        // never fire later.
        cancel_pending_releases(state, stop->notes);
      } else {
        stop->notes = park_early_stops(state, stop->notes, now);
        // A stop whose every note was parked is dropped from the output.
        if (stop->notes.empty()) continue;
      }
    } else if (auto* change = std::get_if<ChordChangeStop>(&action)) {
      // Chord-change stops are never held back; they only clear parked stops of their notes.
      cancel_pending_releases(state, change->notes);
    }
    filtered.push_back(std::move(action));
  }
  std::lock_guard lock(state.midi_out.mutex);
  // Only the filtered actions reach MIDI, so a parked note's note-off goes out when the stop is
  // released later.
  mirror_voice_actions(state.midi_out.state, filtered, kept_notes);
  return filtered;
}

void arm_release_timer(FreeVoiceState& state) {
  if (state.pending_releases.empty()) return;
  const std::uint64_t earliest =
      std::min_element(state.pending_releases.begin(), state.pending_releases.end(),
                       [](const auto& a, const auto& b) { return a.second < b.second; })
          ->second;
  // An armed due time already at or before the earliest deadline needs no change.
  if (state.release_timer_due && *state.release_timer_due <= earliest) return;
  state.release_timer_due = earliest;
  // Without timer_thread_ only the due time is recorded.
  if (!state.timer_thread_) return;
  if (!state.timer_ && !state.timer_failed_) {
    state.timer_ = state.start_timer_([&state] { state.timer_loop(); });
    if (!state.timer_) {
      // A failed start is remembered, so it is not retried; catch_up_without_timer then releases
      // parked stops on later commands.
      state.timer_failed_ = true;
      log::warn(kTarget, "release timer could not start; parked stops run with the next free-play command");
    }
  }
  // Wakes timer_loop so it re-reads a due time that may have moved earlier.
  state.timer_wake_.notify_all();
}

void release_due_stops(FreeVoiceState& state, std::uint64_t now) {
  // Clearing the due time first lets the final arm_release_timer set it to the next remaining
  // deadline, or leave it empty.
  state.release_timer_due.reset();
  std::vector<std::pair<std::uint8_t, std::uint64_t>> due;
  std::erase_if(state.pending_releases, [&](const auto& p) {
    if (p.second > now) return false;
    due.push_back(p);
    return true;
  });
  std::vector<FreeVoiceAction> actions;
  if (!due.empty()) {
    // Parked notes are stopped earliest deadline first, with ties in parking order.
    std::stable_sort(due.begin(), due.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
    StopNotes stop;
    for (const auto& [note, at] : due) stop.notes.push_back(note);
    actions.push_back(std::move(stop));
    std::lock_guard lock(state.midi_out.mutex);
    // Empty kept notes: every held note in this stop gets its note-off.
    mirror_voice_actions(state.midi_out.state, actions, {});
  }
  if (!actions.empty() && state.playback) state.playback->play(state.recorder, std::move(actions), std::nullopt);
  arm_release_timer(state);
}

void catch_up_without_timer(FreeVoiceState& state, std::uint64_t now) {
  // Only when the timer could not start; otherwise the timer thread does this work.
  if (!state.timer_failed()) return;
  const bool due = std::any_of(state.pending_releases.begin(), state.pending_releases.end(),
                               [&](const auto& p) { return p.second <= now; });
  if (due) release_due_stops(state, now);
}

void run_due_releases(FreeVoiceState& state) {
  std::lock_guard lock(state.mutex);
  if (!state.release_timer_due) return;
  const std::uint64_t now = state.clock();
  // Works only when a due time is armed and reached.
  if (now >= *state.release_timer_due) release_due_stops(state, now);
}

// Holds the mutex except while waiting; a wake with nothing due just loops and re-reads, and
// stopping_ ends the loop.
void FreeVoiceState::timer_loop() {
  std::unique_lock lock(mutex);
  while (!stopping_) {
    if (!release_timer_due) {
      timer_wake_.wait(lock);
      continue;
    }
    const std::uint64_t now = clock();
    if (now < *release_timer_due) {
      // Sleeps the remaining milliseconds, or less when arm_release_timer notifies an earlier due
      // time.
      timer_wake_.wait_for(lock, std::chrono::milliseconds(*release_timer_due - now));
      continue;
    }
    release_due_stops(*this, now);
  }
}

}  // namespace quiravo::free_chords
