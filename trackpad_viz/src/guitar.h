// The string modes. Guitar: six fixed horizontal strings, and the largest
// finger strums every string it sweeps across. Fingerpick: each finger plucks
// the string whose band it lands in, held strings follow their fingers, and a
// held finger sliding to a side edge sounds its string again. In both a palm at
// a bottom corner mutes, and the playing teaches the hand's orientation, which
// decides that corner and the mode-switch corner.
// Runs inside run_engine (contact-frame thread, trackpad lock held).
#pragma once

#include <vector>

#include "trackpad_viz/src/engine.h"
#include "trackpad_viz/src/touch_tracking.h"

namespace quiravo::trackpad_viz {

// The string count in use (the engine's, limited to 1..7) and its string positions.
int string_count_in_use(const TrackpadEngine& engine);
std::vector<float> guitar_string_positions(int count);
// Fingerpick strings: defaults moved to the fingers holding them, never closer than 0.03.
std::vector<float> fingerpick_string_positions(const TrackpadEngine& engine, const TrackpadFrame& frame);

void play_guitar(TrackpadEngine& engine, const TrackpadFrame& frame, const FrameContext& ctx,
                 std::vector<TrackpadNoteEvent>& events);
void play_fingerpick(TrackpadEngine& engine, const TrackpadFrame& frame, const FrameContext& ctx,
                     std::vector<TrackpadNoteEvent>& events);

}  // namespace quiravo::trackpad_viz
