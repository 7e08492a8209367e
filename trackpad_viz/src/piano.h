// The piano layout: every finger plays one range button from the column under
// it. Columns follow where the player's fingers are (held notes and the ghosts
// of released ones), blended with a fixed default layout by how continuous the
// playing is; the height inside a column picks the cmd. A finger's note is
// decided once, 8 ms after it lands, and kept until it lifts.
// Runs inside run_engine (contact-frame thread, trackpad lock held).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "trackpad_viz/src/engine.h"
#include "trackpad_viz/src/touch_tracking.h"

namespace quiravo::trackpad_viz {

// One entry of the column table: index -1 is the left strip, 0..5 columns,
// 6 the right strip. A finger in [left, right) plays it; (lower, upper) is the
// middle band.
struct PianoColumn {
  std::int32_t index = 0;
  float left = 0;
  float right = 0;
  float upper = 0;
  float lower = 0;
  bool has_live = false;  // the band came from a held note
  bool inserted = false;  // the bass-octave column squeezed in beside the bass strip
};

// The line through the notes' (column, x): x = intercept + slope * column.
struct PianoFit {
  float intercept = 0;
  float slope = 0;
};

// The held notes of `touches` (ascending id) and then the ghosts, as the layout sees them.
std::vector<NoteRecord> piano_records(const TrackpadEngine& engine);
PianoFit fit_piano_line(std::span<const NoteRecord> records);
// The column table for a finger whose touch began with the given continuity.
std::vector<PianoColumn> piano_columns(std::span<const NoteRecord> records, float continuity);

// Decides the notes of the fingers that are due in this frame.
void play_piano(TrackpadEngine& engine, const TrackpadFrame& frame, const FrameContext& ctx,
                std::vector<TrackpadNoteEvent>& events);
// Turns the held notes of lifted fingers into ghosts.
void close_piano(TrackpadEngine& engine, const TrackpadFrame& frame);

}  // namespace quiravo::trackpad_viz
