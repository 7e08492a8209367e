/*
 * Free play's notes are mirrored onto a MIDI output. A set of held notes, a channel and a sink
 * receiving packed short messages live in one process-wide LockedFreeMidiOut. mirror_voice_actions
 * turns start and stop actions into note-ons and note-offs, checking `held` so a note-off only
 * goes to a sounding note. Changing the channel or installing a sink first flushes the held notes,
 * so none is left hanging on the old channel or sink. The unlocked helpers expect the caller to
 * hold the mutex.
 */
#include "free_chords/free_midi_out.h"

#include <algorithm>
#include <utility>

#include "free_chords/ledger.h"

namespace quiravo::free_chords {

namespace {

// Status bytes 0x80 (note-off) and 0x90 (note-on) with the channel in the low nibble; the mask
// keeps the channel in 0..15.
std::uint8_t note_off_status(const FreeMidiOut& out) { return static_cast<std::uint8_t>(0x80u | (out.channel & 0x0Fu)); }
std::uint8_t note_on_status(const FreeMidiOut& out) { return static_cast<std::uint8_t>(0x90u | (out.channel & 0x0Fu)); }

void mirror_start(FreeMidiOut& out, const StartNotes& start, std::span<const std::uint8_t> kept_notes) {
  for (std::size_t i = 0; i < start.notes.size(); ++i) {
    const std::uint8_t n = start.notes[i];
    const auto m = static_cast<std::uint8_t>(n & 0x7F);
    // A missing velocity defaults to 80. It is clamped to 1..127 because a note-on with velocity 0
    // would act as a note-off: 0 becomes 1 and 200 becomes 127.
    const int given = i < start.velocities.size() ? start.velocities[i] : 80;
    const auto velocity = static_cast<std::uint8_t>(std::clamp(given, 1, 127));
    // A kept note that is already held rings on without a new note-on.
    if (contains(kept_notes, n) && out.held.contains(m)) continue;
    // Any held copy is ended before the new note-on, so `held` still has the note once and the
    // receiver sees an off then an on.
    midi_out_note_off(out, n);
    out.sink(pack_short_message(note_on_status(out), m, velocity));
    out.held.insert(m);
  }
}

}  // namespace

LockedFreeMidiOut& free_midi_out() {
  static LockedFreeMidiOut out;
  return out;
}

// std::set iterates in ascending order, hence lowest first; `held` is emptied even when no sink
// exists.
void flush_midi_out_notes(FreeMidiOut& out) {
  if (out.sink) {
    for (const std::uint8_t note : out.held) out.sink(pack_short_message(note_off_status(out), note, 0));
  }
  out.held.clear();
}

void midi_out_note_off(FreeMidiOut& out, std::uint8_t note) {
  // erase returns 0 for a note not held, so nothing is sent; with no sink, `held` is left
  // untouched.
  if (!out.sink || out.held.erase(note) == 0) return;
  out.sink(pack_short_message(note_off_status(out), note, 0));
}

void mirror_voice_actions(FreeMidiOut& out, std::span<const FreeVoiceAction> actions,
                          std::span<const std::uint8_t> kept_notes) {
  // Without a sink the actions are ignored entirely and `held` stays as it was.
  if (!out.sink) return;
  for (const FreeVoiceAction& action : actions) {
    if (const auto* start = std::get_if<StartNotes>(&action)) {
      mirror_start(out, *start, kept_notes);
    } else if (const auto* stop = std::get_if<StopNotes>(&action)) {
      for (const std::uint8_t note : stop->notes) midi_out_note_off(out, note);
    } else if (const auto* change = std::get_if<ChordChangeStop>(&action)) {
      for (const std::uint8_t note : change->notes) midi_out_note_off(out, note);
    }
  }
}

// Example: setting 1 gives 0 and 16 gives 15, while 0 or 17 give 0.
std::uint8_t midi_out_channel_for(std::uint8_t setting) {
  return setting >= 1 && setting <= 16 ? static_cast<std::uint8_t>(setting - 1) : 0;
}

void set_midi_out_channel(LockedFreeMidiOut& out, std::uint8_t setting) {
  const std::uint8_t channel = midi_out_channel_for(setting);
  std::lock_guard lock(out.mutex);
  if (channel == out.state.channel) return;
  // The flush builds its note-offs from out.state.channel, so it must run before the channel
  // changes for the offs to reach the old channel.
  flush_midi_out_notes(out.state);
  out.state.channel = channel;
}

void install_midi_out_sink(LockedFreeMidiOut& out, std::function<void(std::uint32_t)> sink) {
  std::lock_guard lock(out.mutex);
  // The flush goes through the sink still installed, before it is replaced.
  flush_midi_out_notes(out.state);
  out.state.sink = std::move(sink);
}

}  // namespace quiravo::free_chords
