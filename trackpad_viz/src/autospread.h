// The auto-spread layout: the surface is a fixed grid of 8 columns by 3 rows,
// zones 1..24 numbered up each column from the left. A finger presses the zone
// under it once, 8 ms after it lands, and releases it when it lifts; what a
// zone plays is the listener's business. None of the touch tracking of the
// other modes applies.
// Runs inside run_engine (contact-frame thread, trackpad lock held).
#pragma once

#include <vector>

#include "trackpad_viz/src/engine.h"

namespace quiravo::trackpad_viz {

// Zone 1..24 of a position; out-of-range and NaN coordinates land on the edges.
std::uint8_t spread_zone_at(float x, float y);

void run_autospread(TrackpadEngine& engine, const TrackpadFrame& frame, std::vector<TrackpadNoteEvent>& events);

}  // namespace quiravo::trackpad_viz
