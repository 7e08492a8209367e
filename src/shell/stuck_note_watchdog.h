// The stuck-note watchdog: twice a second it looks for voices that have sounded
// for 9 s or more and could go on for ever (a looping sample, a gated synth
// voice), asks the page whether those notes are still held ("stuck-note-query"),
// waits a second for the answer and releases every such note that neither the
// page nor free play vouches for. Free play vouches for the notes of presses
// still held and for the looper's notes whose stop is still due, so a held
// organ chord or a long looped chord keeps sounding while a note whose release
// was lost is ended.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "commands/app_state.h"
#include "common/stoppable_thread.h"
#include "voice_manager/voice_manager.h"

namespace quiravo::ipc {
class EventEmitter;
class ManagedStates;
}  // namespace quiravo::ipc

namespace quiravo::shell::stuck_note_watchdog {

inline constexpr std::chrono::milliseconds kScanInterval{500};
inline constexpr std::chrono::milliseconds kAnswerGrace{1000};
inline constexpr std::chrono::seconds kStuckAge{9};

struct StuckCandidate {
  std::uint64_t age_ms = 0;
  std::uint8_t note = 0;
  std::uint8_t group = 0;
  friend bool operator==(const StuckCandidate&, const StuckCandidate&) = default;
};

using NotePair = std::pair<std::uint8_t, std::uint8_t>;  // note, voice group

// Whether the voice is not idle, neither released nor left alone by note_off,
// not a solfège voice, can sound indefinitely and started 9 whole seconds
// before `now`. Voice manager lock held by the caller.
bool may_be_stuck(const voice_manager::Voice& voice, voice_manager::Clock::time_point now);

// One entry per (note, group) in voice-list order, each with its oldest age.
// Voice manager lock held by the caller.
std::vector<StuckCandidate> find_stuck_candidates(const voice_manager::VoiceManager& vm,
                                                  voice_manager::Clock::time_point now);

// "C4" for 60, "Cs-1" for 1.
std::string note_label(std::uint8_t note);

// {"queryId":…,"voices":[{"note":…,"group":…,"ageMs":…},…]}
std::string stuck_note_query_json(std::uint64_t query_id, const std::vector<StuckCandidate>& candidates);

// What the watchdog reaches; tests drive it with a stepped clock (the voice
// manager's `now`) and a sleep that moves that clock.
struct WatchdogParts {
  voice_manager::SharedVoiceManager voices;
  commands::StuckNoteVouchState* vouch = nullptr;
  // Free play's pairs; called with no voice manager lock held.
  std::function<std::vector<NotePair>()> held_by_free_play;
  std::function<void(std::string payload_json)> emit_query;
  std::function<void(std::chrono::milliseconds)> sleep;
};

class StuckNoteWatchdog {
 public:
  explicit StuckNoteWatchdog(WatchdogParts parts) : parts_(std::move(parts)) {}

  // One pass: wait 500 ms, scan, and when something may be stuck ask the page,
  // wait a second and release what nobody vouched for. The watchdog's thread.
  void round();
  std::uint64_t queries_sent() const { return query_id_; }

 private:
  void release_unvouched(const std::vector<StuckCandidate>& candidates, const std::vector<NotePair>& vouched);

  WatchdogParts parts_;
  std::uint64_t query_id_ = 0;
};

// The application's watchdog on its managed states (AppState's voice manager,
// StuckNoteVouchState, FreeVoiceState when managed) and events, on its own
// "stuck-note" thread, which the caller stops before the states and events go
// (a stop ends its waits at once). Not running when the system refuses the thread.
StoppableThread start_stuck_note_watchdog(const ipc::ManagedStates& states, ipc::EventEmitter& events);

}  // namespace quiravo::shell::stuck_note_watchdog
