// Touch tracking shared by the piano, guitar and fingerpick layouts: frame
// timing, one TouchState per contact, the corner gestures, the click latch and
// the bottom-left modifier before the layout; the corner toggle and removal of
// lifted touches after it. Auto-spread tracks its own contacts.
// All of it runs inside run_engine (contact-frame thread, trackpad lock held).
#pragma once

#include <vector>

#include "trackpad_viz/src/engine.h"

namespace quiravo::trackpad_viz {

// What the layout of this frame needs beyond the engine state.
struct FrameContext {
  double t = 0;
  bool modifier = false;  // a bottom-left modifier touch or a latched contact is down
};

enum class CornerZone { none, top_left, top_right, bottom_right, bottom_left };

CornerZone corner_zone(Point p);
// Corner class of a position: top-left, top-right, bottom-left, else other.
CornerClass corner_class_of(Point p);
// The bottom-left corner that makes a touch a modifier (and keeps it from snapping).
bool in_modifier_corner(Point p);

// The steps before the layout; updates `touches` and the click state.
FrameContext begin_touch_frame(TrackpadEngine& engine, const TrackpadFrame& frame);

// The steps after the layout: the corner toggle, the piano's ghosts, and the
// removal of touches whose contact left.
void end_touch_frame(TrackpadEngine& engine, const TrackpadFrame& frame);

}  // namespace quiravo::trackpad_viz
