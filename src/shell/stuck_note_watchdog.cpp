/*
 * Finds voices that could sound on with no release coming and ends the ones nobody claims. round()
 * copies the candidates out under the voice manager's read lock, sends the page a numbered query
 * and sleeps the grace period. It then merges the page's matching answer with free play's held
 * pairs. release_unvouched takes the write lock, checks each unclaimed candidate against the
 * voices as they are now, and calls note_off for the ones still stuck. The query counter ties an
 * answer to its own round, so a reply to an earlier query is dropped.
 */
#include "shell/stuck_note_watchdog.h"

#include <algorithm>
#include <system_error>
#include <thread>

#include "command_table.h"
#include "common/log.h"
#include "free_chords/voices.h"
#include "ipc/event_emitter.h"
#include "ipc/json_text.h"
#include "ipc/managed_state.h"
#include "voice_manager/note_release.h"

namespace quiravo::shell::stuck_note_watchdog {

namespace {

using voice_manager::Clock;
using voice_manager::Voice;

constexpr std::string_view kNoteOffTarget = "quiravo::voice_manager::note_off";
constexpr const char* kNoteNames[12] = {"C", "Cs", "D", "Ds", "E", "F", "Fs", "G", "Gs", "A", "As", "B"};

// A start time later than `now` gives 0 rather than a negative duration cast to a huge unsigned
// age.
std::uint64_t age_ms(const Voice& voice, Clock::time_point now) {
  if (voice.started_at > now) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now - voice.started_at).count());
}

bool sounds_indefinitely(const Voice& voice) {
  if (voice.is_sample()) {
    // A sample voice with no sample counts as having no loop, so it never sounds indefinitely.
    const auto& loop = voice.sample ? voice.sample->loop : std::nullopt;
    // A release-point voice (loop let go) plays out; a release sample is
    // released from its start and never gets here.
    return loop && loop->first != 0 && loop->second != 0 && !voice.fade.running() && !voice.loop_released;
  }
  // Relies on the envelope stages before Release ordering below it, so Release and anything after
  // it count as ending.
  return voice.synth.active == 1 && voice.synth.amp_env.stage < synth::EnvStage::Release;
}

bool vouched_for(const std::vector<NotePair>& vouched, std::uint8_t note, std::uint8_t group) {
  return std::find(vouched.begin(), vouched.end(), NotePair{note, group}) != vouched.end();
}

}  // namespace

bool may_be_stuck(const Voice& voice, Clock::time_point now) {
  // one_shot voices are the ones note_off leaves alone.
  if (voice.is_idle() || voice.released || voice.one_shot) return false;
  if (voice.tone.kind == catalogue::ToneKind::Solfege) return false;
  if (!sounds_indefinitely(voice)) return false;
  // Integer division drops the fraction: 8999 ms gives 8 and is not stuck, while 9000 ms gives 9
  // and is.
  return age_ms(voice, now) / 1000 >= static_cast<std::uint64_t>(kStuckAge.count());
}

// Voices that share a (note, group) collapse into one candidate carrying the largest age. For
// example, two voices on note 60 in group 0 aged 9200 and 12000 ms give one entry of 12000.
std::vector<StuckCandidate> find_stuck_candidates(const voice_manager::VoiceManager& vm, Clock::time_point now) {
  std::vector<StuckCandidate> out;
  for (const Voice& voice : vm.voices) {
    if (!may_be_stuck(voice, now)) continue;
    const std::uint64_t age = age_ms(voice, now);
    const auto same = std::find_if(out.begin(), out.end(), [&](const StuckCandidate& c) {
      return c.note == voice.note && c.group == voice.group;
    });
    if (same == out.end()) out.push_back({age, voice.note, voice.group});
    else same->age_ms = std::max(same->age_ms, age);
  }
  return out;
}

std::string note_label(std::uint8_t note) {
  // The octave is cast to int before subtracting, so notes 0 to 11 reach octave -1; 127 gives "G"
  // and 127/12-1 = 9, so "G9".
  return std::string(kNoteNames[note % 12]) + std::to_string(static_cast<int>(note / 12) - 1);
}

std::string stuck_note_query_json(std::uint64_t query_id, const std::vector<StuckCandidate>& candidates) {
  std::vector<ipc::Json> voices;
  voices.reserve(candidates.size());
  for (const StuckCandidate& c : candidates) {
    voices.push_back(ipc::JsonObject().add("note", c.note).add("group", c.group).add("ageMs", c.age_ms).done());
  }
  return ipc::JsonObject().add("queryId", query_id).add("voices", voices).done().text;
}

void StuckNoteWatchdog::round() {
  parts_.sleep(kScanInterval);
  std::vector<StuckCandidate> candidates;
  {
    auto vm = parts_.voices->read();
    candidates = find_stuck_candidates(*vm, vm->now());
  }
  // Nothing may be stuck: no query is sent and the counter stays as it was.
  if (candidates.empty()) return;

  // Discards whatever answer is already waiting, so only a reply sent after this query can be
  // taken below.
  parts_.vouch->take();
  ++query_id_;
  parts_.emit_query(stuck_note_query_json(query_id_, candidates));
  parts_.sleep(kAnswerGrace);

  std::vector<NotePair> vouched;
  // An answer carrying another query id vouches for nothing.
  if (auto answer = parts_.vouch->take(); answer && answer->query_id == query_id_) vouched = std::move(answer->held);
  // The page of this application never answers; free play knows which of its
  // notes are still meant to sound. Asked with no voice manager lock held.
  if (parts_.held_by_free_play) {
    for (const NotePair& pair : parts_.held_by_free_play()) vouched.push_back(pair);
  }
  release_unvouched(candidates, vouched);
}

void StuckNoteWatchdog::release_unvouched(const std::vector<StuckCandidate>& candidates,
                                          const std::vector<NotePair>& vouched) {
  // The write lock is held for the whole loop, so the recheck and note_off see the same voices.
  auto vm = parts_.voices->write();
  const Clock::time_point now = vm->now();
  for (const StuckCandidate& c : candidates) {
    if (vouched_for(vouched, c.note, c.group)) continue;
    // Rechecked at the new `now`, because during the grace second the note may have been released
    // or its voice replaced.
    const bool still_stuck = std::any_of(vm->voices.begin(), vm->voices.end(), [&](const Voice& v) {
      return v.note == c.note && v.group == c.group && may_be_stuck(v, now);
    });
    if (!still_stuck) continue;
    if (log::enabled(log::Level::Info, kNoteOffTarget)) {
      log::info(kNoteOffTarget,
                "[STUCK NOTE KILLED] {} (group {} | looping, alive {:.1f}s at query | no physically-held key vouched)",
                note_label(c.note), c.group, static_cast<double>(c.age_ms) / 1000.0);
    }
    // One call per unvouched candidate that is still stuck, made while the write lock is held.
    voice_manager::note_off(*vm, c.note, true, false, c.group);
  }
}

// Resolves the states on the caller's thread. Without a managed FreeVoiceState, held_by_free_play
// stays empty and round skips it.
StoppableThread start_stuck_note_watchdog(const ipc::ManagedStates& states, ipc::EventEmitter& events) {
  WatchdogParts parts;
  parts.voices = states.get<commands::AppState>().voice_manager();
  parts.vouch = &states.get<commands::StuckNoteVouchState>();
  if (auto* free_voices = states.find<free_chords::FreeVoiceState>()) {
    parts.held_by_free_play = [free_voices] { return free_chords::notes_still_held(*free_voices); };
  }
  parts.emit_query = [&events](std::string payload) {
    commands::emit(events, commands::Event::StuckNoteQuery, std::move(payload));
  };
  try {
    return StoppableThread("stuck-note", [parts = std::move(parts)](StopSignal& stop) mutable {
      // Set inside the thread because it needs that thread's StopSignal: a stop ends any 500 ms or
      // 1 s wait at once, and the round then runs to its end.
      parts.sleep = [&stop](std::chrono::milliseconds duration) { stop.wait_for(duration); };
      StuckNoteWatchdog watchdog(std::move(parts));
      while (!stop.requested()) watchdog.round();
    });
  } catch (const std::system_error& e) {
    // Thread creation threw, so an empty StoppableThread is returned.
    log::error("quiravo", "[stuck-note] could not start the watchdog thread: {}", e.what());
    return {};
  }
}

}  // namespace quiravo::shell::stuck_note_watchdog
