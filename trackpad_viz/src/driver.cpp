/*
 * Runs the engine on one frame and reports the results to a sink. reported_notes links each note
 * the page was told is pressed to the contact playing it. Mode and mute changes are reported once
 * per change, by comparing against flags stored in the engine. Notes are matched to contacts after
 * run_engine has updated phases, and releases are derived from current_note and frame membership,
 * so the order of steps inside drive_frame matters.
 */
#include "trackpad_viz/src/driver.h"

#include <vector>

namespace quiravo::trackpad_viz {

namespace {

bool plays_a_note(Phase p) { return p == Phase::sounding || p == Phase::flicked; }

NoteUiEvent note_ui_event(bool down, std::int32_t tid, NoteBytes n) {
  return {down, tid, note_button(n), note_octave(n) != 0, note_cmd(n), note_velocity(n)};
}

// Contact ids travel to the page as signed 32-bit tids.
std::int32_t tid_of(std::uint32_t id) { return static_cast<std::int32_t>(id); }

void report_mode(TrackpadEngine& engine, const UiEventSink& sink) {
  if (engine.mode == engine.reported_mode) return;
  engine.reported_mode = engine.mode;
  sink(ModeUiEvent{engine.mode});
}

void report_mute(TrackpadEngine& engine, const TrackpadFrame& frame, const UiEventSink& sink) {
  bool muted = false;
  for (const TrackpadContact& c : frame.contacts) {
    if (current_note(engine, c.id).phase == Phase::muted) {
      muted = true;
      break;
    }
  }
  // The flag clears on any frame without a muted contact, so the next mute is reported again.
  // While a mute lasts, only its first frame reports.
  if (!muted) {
    engine.mute_reported = false;
  } else if (!engine.mute_reported) {
    engine.mute_reported = true;
    sink(MuteUiEvent{});
  }
}

// Releases every reported note for which `release` says so.
template <class Pred>
void release_reported(TrackpadEngine& engine, const UiEventSink& sink, Pred release) {
  // Matches are collected first and erased afterwards, because erasing from the map while
  // range-iterating it would invalidate the loop's iterator.
  std::vector<std::pair<std::uint32_t, NoteBytes>> taken;
  for (const auto& [id, stored] : engine.reported_notes) {
    if (release(id, stored)) taken.emplace_back(id, stored);
  }
  for (const auto& [id, stored] : taken) {
    engine.reported_notes.erase(id);
    sink(note_ui_event(false, tid_of(id), stored));
  }
}

// The first contact, in frame order, not yet following a note, whose current note is this one.
std::int32_t match_contact(TrackpadEngine& engine, const TrackpadFrame& frame, NoteBytes note) {
  for (const TrackpadContact& c : frame.contacts) {
    // A contact already linked to a reported note is skipped, so two same-pitch events in one
    // frame go to different contacts.
    if (engine.reported_notes.contains(c.id)) continue;
    const CurrentNote cur = current_note(engine, c.id);
    if (plays_a_note(cur.phase) && same_pitch(cur.note, note)) {
      engine.reported_notes[c.id] = note;
      return tid_of(c.id);
    }
  }
  // With no matching contact the note is still reported pressed, with tid -1. It is not recorded,
  // so no release for it follows.
  return -1;
}

}  // namespace

void drive_frame(TrackpadEngine& engine, const TrackpadFrame& frame, const UiEventSink& sink) {
  const std::vector<TrackpadNoteEvent> events = run_engine(engine, frame);
  report_mode(engine, sink);
  report_mute(engine, frame, sink);
  // This runs before the events are matched. A contact that switched to another pitch frees its
  // entry here, so match_contact can link it to its new note.
  release_reported(engine, sink, [&](std::uint32_t id, NoteBytes stored) {
    const CurrentNote cur = current_note(engine, id);
    return plays_a_note(cur.phase) && !same_pitch(cur.note, stored);
  });
  for (const TrackpadNoteEvent e : events) {
    if (is_spread_event(e)) {
      // The frame timestamp, in seconds, goes out in milliseconds.
      sink(AutospreadUiEvent{spread_down(e), tid_of(spread_contact(e)), spread_zone(e), spread_velocity(e),
                             frame.timestamp * 1000.0});
    } else {
      const NoteBytes note = event_note(e);
      sink(note_ui_event(true, match_contact(engine, frame, note), note));
    }
  }
  // Releases for lifted contacts come last, after the frame's presses.
  release_reported(engine, sink, [&](std::uint32_t id, NoteBytes) { return !frame_has_contact(frame, id); });
}

}  // namespace quiravo::trackpad_viz
