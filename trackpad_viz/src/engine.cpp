/*
 * Creates engines, switches modes, sends each frame to the current mode's layout, and answers
 * which note a contact currently plays. Auto-spread skips begin_touch_frame and end_touch_frame
 * and keeps its own spread_touches in place of touches. For that reason a switch into or out of
 * auto-spread clears the tracking state. current_note packs an auto-spread touch into the same
 * CurrentNote shape the driver uses for the other modes.
 */
#include "trackpad_viz/src/engine.h"

#include "trackpad_viz/src/autospread.h"
#include "trackpad_viz/src/guitar.h"
#include "trackpad_viz/src/piano.h"
#include "trackpad_viz/src/touch_tracking.h"

namespace quiravo::trackpad_viz {

TrackpadEngine engine_for_mode(EngineMode mode) {
  TrackpadEngine engine;
  engine.mode = mode;
  // With reported_mode equal to mode, the driver's first frame reports no mode change.
  engine.reported_mode = mode;
  return engine;
}

void set_engine_mode(TrackpadEngine& engine, EngineMode mode) {
  // Auto-spread tracks contacts its own way; the touches of the other modes mean
  // nothing to it and the other way round, so a switch across starts afresh.
  if (mode != engine.mode && (mode == EngineMode::autospread || engine.mode == EngineMode::autospread)) {
    engine.spread_touches.clear();
    engine.touches.clear();
    engine.ghosts.clear();
    engine.latched_contact = -1;
    engine.click_contact = -1;
    engine.last_released_column.reset();
  }
  engine.mode = mode;
}

std::vector<TrackpadNoteEvent> run_engine(TrackpadEngine& engine, const TrackpadFrame& frame) {
  std::vector<TrackpadNoteEvent> events;
  if (engine.mode == EngineMode::autospread) {
    run_autospread(engine, frame, events);
    return events;
  }
  const FrameContext ctx = begin_touch_frame(engine, frame);
  // A mode byte outside the named values falls to default and plays nothing, but the touch frame
  // still begins and ends.
  switch (engine.mode) {
    case EngineMode::piano: play_piano(engine, frame, ctx, events); break;
    case EngineMode::guitar: play_guitar(engine, frame, ctx, events); break;
    case EngineMode::fingerpick: play_fingerpick(engine, frame, ctx, events); break;
    default: break;
  }
  end_touch_frame(engine, frame);
  return events;
}

CurrentNote current_note(const TrackpadEngine& engine, std::uint32_t contact_id) {
  if (engine.mode == EngineMode::autospread) {
    const auto it = engine.spread_touches.find(contact_id);
    if (it == engine.spread_touches.end()) return {};
    const SpreadTouch& s = it->second;
    // The zone goes in the low byte and the velocity in the next. A pressed zone gets
    // Phase::pressed, which the driver's plays_a_note does not count as playing.
    return {s.triggered ? Phase::pressed : Phase::idle, NoteBytes{s.zone} | NoteBytes{s.velocity} << 8};
  }
  const auto it = engine.touches.find(contact_id);
  if (it == engine.touches.end()) return {};
  const TouchState& s = it->second;
  // Only sounding and flicked touches expose their note; every other phase reports note 0.
  const bool has_note = s.phase == Phase::sounding || s.phase == Phase::flicked;
  return {s.phase, has_note ? s.note : NoteBytes{0}};
}

bool frame_has_contact(const TrackpadFrame& frame, std::uint32_t id) {
  for (const TrackpadContact& c : frame.contacts) {
    if (c.id == id) return true;
  }
  return false;
}

}  // namespace quiravo::trackpad_viz
