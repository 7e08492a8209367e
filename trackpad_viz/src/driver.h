// The per-frame driver: runs the engine on a frame and turns its packed events
// into UI event records, matching each note to the contact that plays it so the
// page can release it when that contact lifts or changes note.
#pragma once

#include <functional>

#include "trackpad_viz/src/engine.h"
#include "trackpad_viz/src/ui_event.h"

namespace quiravo::trackpad_viz {

using UiEventSink = std::function<void(const TrackpadUiEvent&)>;

// Emits, in order: the mode report, the mute report, releases of notes whose
// contact now plays another note, the frame's events, and releases of notes
// whose contact left. The two groups of releases come in no particular order.
// Contact-frame thread, trackpad lock held; `sink` is called under that lock.
void drive_frame(TrackpadEngine& engine, const TrackpadFrame& frame, const UiEventSink& sink);

}  // namespace quiravo::trackpad_viz
