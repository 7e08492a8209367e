/*
 * Runs the free-play commands on the shared state. Each command takes the state's lock and reads
 * the clock. Without a timer thread it then runs the parked stops that are due. It edits the press
 * ledger, whose outbox collects voice actions, passes that outbox through the minimum hold to the
 * playback, and re-arms the release timer. Presses turn chord tokens or single notes into notes
 * and velocities before taking the lock; chord-changing presses also work out which common tones
 * keep sounding and release the previous chord. The playback is an interface, backed here by the
 * voice manager.
 */
#include "free_chords/voices.h"

#include <algorithm>
#include <chrono>
#include <system_error>
#include <utility>

#include "catalogue/instrument_registry.h"
#include "common/named_thread.h"
#include "free_chords/chord_table.h"
#include "free_chords/min_hold.h"
#include "free_chords/take.h"
#include "voice_manager/playback_core.h"

namespace quiravo::free_chords {

namespace {

// Adapts the voice manager to FreePlayback: play goes through play_notes, the common-tone check
// reads the manager through read(), and stop_all goes through stop_all_notes.
class VoiceManagerPlayback final : public FreePlayback {
 public:
  explicit VoiceManagerPlayback(voice_manager::SharedVoiceManager manager) : manager_(std::move(manager)) {}
  void play(TakeRecorder& recorder, std::vector<FreeVoiceAction> actions,
            std::optional<CommonToneContext> context) override {
    play_notes(*manager_, recorder, std::move(actions), std::move(context));
  }
  bool keep_common_tone(std::uint8_t note, const CommonToneContext& context) override {
    return free_chords::keep_common_tone(*manager_->read(), note, context);
  }
  void stop_all() override { stop_all_notes(*manager_); }

 private:
  voice_manager::SharedVoiceManager manager_;
};

// Keeps each note once, in the order first seen: {60, 64, 60} gives {60, 64}.
std::vector<std::uint8_t> first_occurrences(std::span<const std::uint8_t> notes) {
  std::vector<std::uint8_t> out;
  for (const std::uint8_t n : notes) {
    if (!contains(out, n)) out.push_back(n);
  }
  return out;
}

void remove_notes(std::vector<std::uint8_t>& from, std::span<const std::uint8_t> notes) {
  std::erase_if(from, [&](std::uint8_t n) { return contains(notes, n); });
}

// Callers get a list of ids and release from it, rather than releasing while the entries are
// walked.
std::vector<std::uint32_t> ids_where(const PressLedger& ledger, auto&& wanted) {
  std::vector<std::uint32_t> ids;
  for (const LedgerEntry& e : ledger.entries) {
    if (wanted(e)) ids.push_back(e.press_id);
  }
  return ids;
}

// The common tail of every command: the outbox through the minimum hold and
// the MIDI mirror to the voices, then the timer armed for what was parked.
void run_actions(FreeVoiceState& state, std::uint64_t now, std::optional<MinHold> min_hold, bool bypass,
                 std::span<const std::uint8_t> kept_notes, std::optional<CommonToneContext> context) {
  // The outbox is taken out and left empty, so each queued action is played once.
  std::vector<FreeVoiceAction> actions = std::exchange(state.ledger.actions, {});
  actions = apply_min_hold(state, std::move(actions), now, min_hold, bypass, kept_notes);
  // Without a playback the actions are still filtered and then dropped; the timer is armed either
  // way.
  if (state.playback) state.playback->play(state.recorder, std::move(actions), std::move(context));
  arm_release_timer(state);
}

// Lock held; `now` read.
std::uint64_t begin_command(FreeVoiceState& state) {
  // The clock is read once per command, and the same `now` goes to the catch-up and to the minimum
  // hold.
  const std::uint64_t now = state.clock();
  catch_up_without_timer(state, now);
  return now;
}

struct ChordChangeTones {
  std::optional<CommonToneContext> context;
  std::vector<std::uint8_t> kept;
};

ChordChangeTones track_chord_change(FreeVoiceState& state, const PressRequest& request,
                                    const std::vector<std::uint8_t>& notes) {
  ChordChangeTones out;
  // When the notes equal the last chord change's notes, there is no context and no tone is kept.
  if (state.last_chord_change_notes == notes) return out;
  state.last_chord_change_notes = notes;
  // Chord presses other than this one; melody presses never count.
  auto other_chord = [&](const LedgerEntry& e) { return e.press_id != request.id && !e.melody; };
  CommonToneContext context;
  // A note repeated in the voicing is checked only once.
  for (const std::uint8_t note : first_occurrences(notes)) {
    const bool held_elsewhere = std::any_of(state.ledger.entries.begin(), state.ledger.entries.end(),
                                            [&](const LedgerEntry& e) { return other_chord(e) && contains(e.notes, note); });
    if (held_elsewhere) context.notes.push_back(note);
  }
  if (context.notes.empty()) return out;
  // Legato when some other chord-changing press is still held.
  context.legato = std::any_of(state.ledger.entries.begin(), state.ledger.entries.end(),
                               [&](const LedgerEntry& e) { return other_chord(e) && e.held && e.chord_change; });
  for (const std::uint8_t note : context.notes) {
    // Only the notes the playback agrees to keep go into kept; the context still lists every
    // shared note.
    if (state.playback && state.playback->keep_common_tone(note, context)) out.kept.push_back(note);
  }
  out.context = std::move(context);
  return out;
}

// The previous chord gives way: sustaining chord presses and held
// chord-changing ones are released with one chord-change stop; with the
// synth, leftovers nobody holds get their second stop.
void release_previous_chord(PressLedger& ledger, const PressRequest& request, const std::vector<std::uint8_t>& notes) {
  // The SynthChordChange is queued ahead of the stops, so it comes first in the outbox.
  ledger.actions.emplace_back(std::in_place_type<SynthChordChange>);
  const auto chosen =
      ids_where(ledger, [&](const LedgerEntry& e) { return e.press_id != request.id && !e.melody && (!e.held || e.chord_change); });
  for (LedgerEntry& e : ledger.entries) {
    // Held chosen presses drop the new chord's notes before their release; sustaining ones already
    // gave those notes up in free_press.
    if (e.held && std::find(chosen.begin(), chosen.end(), e.press_id) != chosen.end()) remove_notes(e.notes, notes);
  }
  ledger.release_presses(chosen, request.synth, true);
  // Without the synth no leftovers are kept.
  if (!request.synth) {
    ledger.synth_leftovers.clear();
    return;
  }
  std::vector<std::uint8_t> orphans;
  for (const std::uint8_t n : ledger.synth_leftovers) {
    // A leftover becomes an orphan only when the new chord does not play it and no press in the
    // ledger holds it.
    if (!contains(notes, n) && !ledger.holds(n)) orphans.push_back(n);
  }
  if (orphans.empty()) return;
  remove_notes(ledger.synth_leftovers, orphans);
  ledger.actions.push_back(ChordChangeStop{std::move(orphans)});
}

}  // namespace

std::shared_ptr<FreePlayback> voice_manager_playback(voice_manager::SharedVoiceManager manager) {
  return std::make_shared<VoiceManagerPlayback>(std::move(manager));
}

bool note_swells(const voice_manager::VoiceManager& vm, const catalogue::ToneId& tone, std::uint8_t note) {
  // A sample source and a looped sample for the note are needed first. The instrument record's
  // swell flag then decides, and the envelope is checked only when the record gives none.
  if (!vm.sample_source) return false;
  const file_access::SharedSample sample = vm.sample_source->sample_for_note_default(tone, note);
  if (!sample || !sample->loop) return false;
  const auto record = catalogue::lookup_instrument_record(tone);
  if (record && record->swell) return *record->swell;
  return voice_manager::envelope_swells(*sample);
}

bool keep_common_tone(const voice_manager::VoiceManager& vm, std::uint8_t note, const CommonToneContext& context) {
  // The check uses the tone chosen for this note's range.
  const catalogue::ToneId tone = voice_manager::substitute_by_range(vm.current_tone, note);
  const auto record = catalogue::lookup_instrument_record(tone);
  // An instrument flagged to sustain common tones keeps them whether it swells or not.
  if (record && record->sustain_common_tones_on_chord_change) return true;
  // The category says "orch" for orchestral instruments; the type word never does.
  const bool orchestral = record && record->category == "orch";
  // Otherwise the note must swell, and either the instrument is orchestral or another
  // chord-changing press is held.
  return note_swells(vm, tone, note) && (orchestral || context.legato);
}

std::uint64_t free_clock_ms() {
  // The origin is fixed at the first call, so times count from then and the first call reads about
  // 0.
  static const auto origin = std::chrono::steady_clock::now();
  const auto elapsed = std::chrono::steady_clock::now() - origin;
  if (elapsed.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

std::optional<std::thread> start_thread(std::function<void()> body) {
  try {
    // Failure to create a thread arrives as std::system_error and becomes nullopt, so callers can
    // go on without a thread.
    return std::thread(std::move(body));
  } catch (const std::system_error&) {
    return std::nullopt;
  }
}

std::optional<std::thread> start_loop_thread(std::function<void()> body) {
  try {
    return spawn_named("free-take-loop", std::move(body));
  } catch (const std::system_error&) {
    return std::nullopt;
  }
}

FreeVoiceState::FreeVoiceState(std::shared_ptr<FreePlayback> playback_in, FreeVoiceOptions options)
    : playback(std::move(playback_in)),
      midi_out(*options.midi_out),
      clock(std::move(options.clock)),
      loop_clock(std::move(options.loop_clock)),
      start_loop(std::move(options.start_loop)),
      loop_voices(std::move(options.loop_voices)),
      start_timer_(std::move(options.start_timer)),
      timer_thread_(options.timer_thread) {
  // The lambda captures its own copy of the loop-clock pointer.
  recorder.now = [clock = loop_clock] { return clock->now(); };
}

FreeVoiceState::~FreeVoiceState() {
  {
    std::lock_guard lock(mutex);
    // The flag and the loop stop are set under the lock. The notify and the join come after the
    // lock is released, because the timer thread does its work with this lock held and could not
    // finish otherwise.
    stopping_ = true;
    stop_loop(*this);
  }
  timer_wake_.notify_all();
  if (timer_) timer_->join();
}

void octave_up(std::vector<std::uint8_t>& notes, bool high) {
  for (std::uint8_t& n : notes) {
    // int arithmetic avoids uint8 wraparound: 120 + 12 stays 132 for the check.
    const int up = n + 12;
    // A high voicing leaves a note where it is when raising it would pass 108, while other
    // voicings clamp at 108: 100 stays 100 when high and becomes 108 otherwise.
    n = static_cast<std::uint8_t>(high ? (up > 108 ? n : up) : std::min(up, 108));
  }
}

ResolvedPress resolve_press(const ipc::PressSource& source, std::span<const std::uint8_t> velocities) {
  ResolvedPress press;
  using Kind = ipc::PressSource::Kind;
  if (source.kind == Kind::Chord) {
    const bool high = source.high.value_or(false);
    if (const auto voicing = lookup_chord_voicing(source.token, high)) {
      // Without pads the whole voicing is used. With pads, indices 0 to 3 pick bass, low, mid and
      // high in the given order, repeats included, and larger indices are ignored.
      if (!source.pads) {
        press.notes = voicing_notes(*voicing);
      } else {
        const std::vector<std::uint8_t>* pads[4] = {&voicing->bass, &voicing->low, &voicing->mid, &voicing->high};
        for (const std::uint8_t p : *source.pads) {
          if (p <= 3) press.notes.insert(press.notes.end(), pads[p]->begin(), pads[p]->end());
        }
      }
    }
    // Applied after the pads; an unknown token leaves the notes empty, so this changes nothing.
    if (source.octave_up.value_or(false)) octave_up(press.notes, high);
  } else if (source.kind == Kind::Note) {
    // A note above 127 is clamped to 127.
    press.notes.push_back(std::min<std::uint8_t>(source.note, 127));
  }
  for (std::size_t i = 0; i < press.notes.size(); ++i) {
    const int given = i < velocities.size() ? velocities[i] : 80;
    // A missing velocity defaults to 80 and each one is clamped to 1..127, so a start never
    // carries velocity 0.
    press.velocities.push_back(static_cast<std::uint8_t>(std::clamp(given, 1, 127)));
  }
  return press;
}

void free_press(FreeVoiceState& state, const PressRequest& request) {
  // Resolving uses no state, so it runs before the lock is taken.
  ResolvedPress press = resolve_press(request.source, request.velocities);
  std::lock_guard lock(state.mutex);
  PressLedger& ledger = state.ledger;
  ChordChangeTones tones;
  // Common tones are found before this press enters the ledger and before the previous chord is
  // released, so the ledger still shows what the other presses hold.
  if (request.chord_change && !request.melody) tones = track_chord_change(state, request, press.notes);
  const std::uint64_t now = begin_command(state);
  if (!press.notes.empty()) {
    ledger.actions.push_back(StartNotes{press.notes, press.velocities});
    // Notes this press plays again stop being leftovers.
    remove_notes(ledger.synth_leftovers, press.notes);
  }
  // Sustaining presses give up the notes the new press plays.
  for (const std::uint32_t id : ids_where(ledger, [](const LedgerEntry& e) { return !e.held; })) {
    // find is checked because an id collected earlier may no longer be found after releases in
    // earlier rounds.
    LedgerEntry* entry = ledger.find(id);
    if (entry == nullptr) continue;
    remove_notes(entry->notes, press.notes);
    // A sustaining press left with no notes is released.
    if (entry->notes.empty()) ledger.release_presses(std::span(&id, 1), request.synth, false);
  }
  if (request.mono) {
    // A mono press releases every earlier mono press; it is inserted only afterwards, so it does
    // not release itself.
    ledger.release_presses(ids_where(ledger, [](const LedgerEntry& e) { return e.mono; }), request.synth, false);
  }
  ledger.insert_press(LedgerEntry{press.notes, request.id, request.melody, true, request.mono, request.chord_change});
  if (request.chord_change) release_previous_chord(ledger, request, press.notes);
  // The request's minimum hold and the kept common tones go along with the actions.
  run_actions(state, now, request.min_hold, true, tones.kept, std::move(tones.context));
}

void free_press_end(FreeVoiceState& state, std::uint32_t id, bool finish, bool synth) {
  std::lock_guard lock(state.mutex);
  const std::uint64_t now = begin_command(state);
  LedgerEntry* entry = state.ledger.find(id);
  // Ending an unknown or already ended press changes nothing, but the outbox still runs and the
  // timer is re-armed.
  if (entry != nullptr && entry->held) {
    entry->held = false;
    if (finish) state.ledger.release_presses(std::span(&id, 1), synth, false);
  }
  run_actions(state, now, std::nullopt, false, {}, std::nullopt);
}

void free_press_finish(FreeVoiceState& state, std::span<const std::uint32_t> ids, bool synth, bool immediate) {
  std::lock_guard lock(state.mutex);
  const std::uint64_t now = begin_command(state);
  state.ledger.release_presses(ids, synth, false);
  // `immediate` is passed on as the minimum hold's bypass.
  run_actions(state, now, std::nullopt, immediate, {}, std::nullopt);
}

void free_press_finish_all(FreeVoiceState& state, bool synth) {
  std::lock_guard lock(state.mutex);
  const std::uint64_t now = begin_command(state);
  // Every press is released, held or not.
  state.ledger.release_presses(ids_where(state.ledger, [](const LedgerEntry&) { return true; }), synth, false);
  run_actions(state, now, std::nullopt, false, {}, std::nullopt);
}

void kill_all_free_voices(FreeVoiceState& state) {
  // The caller holds the state's lock; the MIDI-out mutex is taken inside it, so the order is the
  // state lock, then the MIDI-out mutex.
  stop_loop(state);
  state.ledger = PressLedger{};
  // Parked stops and holds are dropped, not run.
  state.pending_releases.clear();
  state.hold_until.clear();
  state.last_chord_change_notes.reset();
  std::lock_guard lock(state.midi_out.mutex);
  flush_midi_out_notes(state.midi_out.state);
}

void free_kill_all(FreeVoiceState& state) {
  {
    std::lock_guard lock(state.mutex);
    kill_all_free_voices(state);
  }
  // The playback is stopped only after the state lock is released.
  if (state.playback) state.playback->stop_all();
}

std::vector<std::pair<std::uint8_t, std::uint8_t>> notes_still_held(FreeVoiceState& state) {
  std::vector<std::pair<std::uint8_t, std::uint8_t>> pairs;
  std::lock_guard lock(state.mutex);
  for (const LedgerEntry& entry : state.ledger.entries) {
    if (!entry.held) continue;
    // Each held note is reported with the free-play group; a note held by two presses appears
    // twice.
    for (const std::uint8_t note : entry.notes) pairs.emplace_back(note, kFreePlayGroup);
  }
  if (state.loop_handle) {
    // While a loop runs, the notes it has due are reported with the loop group.
    for (const std::uint8_t note : state.loop_handle->notes_due->notes()) pairs.emplace_back(note, kLoopGroup);
  }
  return pairs;
}

}  // namespace quiravo::free_chords
