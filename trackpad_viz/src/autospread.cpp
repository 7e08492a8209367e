/*
 * Turns each contact frame into zone presses and releases for the auto-spread layout.
 * run_autospread first drops tracked touches whose contact left the frame, emitting a release only
 * for those that had pressed. It then registers new contacts and presses each one that
 * ready_to_press allows, once per touch. The zone comes from spread_zone_at, whose cells are
 * numbered column by column.
 */
#include "trackpad_viz/src/autospread.h"

#include <algorithm>
#include <cmath>

#include "common/saturating.h"
#include "trackpad_viz/src/layout_rules.h"

namespace quiravo::trackpad_viz {

namespace {

constexpr int kSpreadColumns = 8;
constexpr int kSpreadRows = 3;

// Floors the clamped position times the cell count. A position of exactly 1.0 gives `cells`, so
// the min keeps it in the last cell.
int cell(float v, int cells) {
  const int i = saturating_cast<int>(std::floor(clamp_float(v, 0.0f, 1.0f) * static_cast<float>(cells)));
  return std::min(i, cells - 1);
}

bool ready_to_press(const SpreadTouch& s, const TrackpadContact& c, double t) {
  return !s.triggered && c.touching && c.size >= kMinPlaySize && c.size < kPalmSize &&
         t - s.first_seen >= kSettleSeconds;
}

}  // namespace

std::uint8_t spread_zone_at(float x, float y) {
  // E.g. x 0.5, y 0.9 is column 4 and row 2, so zone 4 * 3 + 2 + 1 = 15.
  return static_cast<std::uint8_t>(cell(x, kSpreadColumns) * kSpreadRows + cell(y, kSpreadRows) + 1);
}

void run_autospread(TrackpadEngine& engine, const TrackpadFrame& frame, std::vector<TrackpadNoteEvent>& events) {
  const double t = frame.timestamp;
  for (auto it = engine.spread_touches.begin(); it != engine.spread_touches.end();) {
    if (frame_has_contact(frame, it->first)) {
      ++it;
      continue;
    }
    if (it->second.triggered) events.push_back(spread_event(false, it->second.zone, it->second.velocity, it->first));
    it = engine.spread_touches.erase(it);
  }
  for (const TrackpadContact& c : frame.contacts) {
    // try_emplace keeps an existing touch's first_seen, so the settle time counts from the frame
    // the contact first appeared.
    SpreadTouch& s = engine.spread_touches.try_emplace(c.id, SpreadTouch{t, false, 0, 0}).first->second;
    if (!ready_to_press(s, c, t)) continue;
    s.triggered = true;
    s.zone = spread_zone_at(c.x, c.y);
    s.velocity = size_velocity(c.size, false);
    events.push_back(spread_event(true, s.zone, s.velocity, c.id));
  }
}

}  // namespace quiravo::trackpad_viz
