/*
 * Keeps one TouchState per contact across frames and works out the frame-wide gestures before and
 * after the layout runs. begin_touch_frame measures the gap since the last frame, records whether
 * a playing contact is down, then creates or updates touches, and after that runs the click latch,
 * which needs the touches just created. end_touch_frame fires the corner toggle for armed touches
 * whose contact has left and lets the piano close its notes. Only then does it erase the lifted
 * touches, so both of those steps still see them.
 */
#include "trackpad_viz/src/touch_tracking.h"

#include <cmath>

#include "trackpad_viz/src/layout_rules.h"
#include "trackpad_viz/src/piano.h"

namespace quiravo::trackpad_viz {

namespace {

// A pause this long starts the playing over: ghosts, click and latch are forgotten.
constexpr double kPauseSeconds = 1.5;
// After this long without frames the hand may have turned, so the orientation is learned again.
constexpr double kRelearnSeconds = 5.0;
// A corner touch arms only when nothing was played for this long.
constexpr double kLoneSeconds = 1.0;
// Corner zones are closed: x <= 0.08 or >= 0.92, y likewise.
constexpr float kCornerLow = 0.08f;
constexpr float kCornerHigh = 0.92f;
// A click held this many frames, counting the click frame as 1, by a contact at least kLatchSize
// big latches that contact.
constexpr std::uint32_t kLatchFrames = 12;
constexpr float kLatchSize = 0.62f;

// The result falls linearly from 1 (no gap) to 0 (a pause or longer): a 0.3 s gap gives 1 - 0.2 =
// 0.8, a negative gap gives 1.
float continuity_for_gap(double gap) {
  // fmax/fmin let a NaN gap (non-finite times) count as no gap at all.
  const double c = 1.0 - std::fmin(1.0, std::fmax(0.0, gap / kPauseSeconds));
  return static_cast<float>(c);
}

const TrackpadContact* find_contact(const TrackpadFrame& frame, std::int32_t id) {
  // -1 marks an empty click or latch slot; other ids are compared as the unsigned contact id.
  if (id == -1) return nullptr;
  for (const TrackpadContact& c : frame.contacts) {
    if (c.id == static_cast<std::uint32_t>(id)) return &c;
  }
  return nullptr;
}

// Only the top-left, top-right and bottom-right zones are not playing; bottom-left and the open
// surface are.
bool is_playing_contact(const TrackpadContact& c) {
  const CornerZone z = corner_zone({c.x, c.y});
  return z != CornerZone::top_left && z != CornerZone::top_right && z != CornerZone::bottom_right;
}

// corner_class_of folds bottom-right into other, so that zone is tested on the position itself,
// and only a light touch there arms.
bool arms_corner(const TrackpadContact& c, CornerClass cls) {
  return cls == CornerClass::top_left || cls == CornerClass::top_right ||
         (corner_zone({c.x, c.y}) == CornerZone::bottom_right && c.size < kPalmSize);
}

void update_touches(TrackpadEngine& engine, const TrackpadFrame& frame, double t, float continuity, bool lone) {
  for (const TrackpadContact& c : frame.contacts) {
    // Set only on a contact's first frame, so continuity and arming stay fixed from then on,
    // except for the palm disarm below.
    auto [it, created] = engine.touches.try_emplace(c.id);
    TouchState& s = it->second;
    if (created) {
      s.start_time = t;
      s.pos = s.prev_pos = {c.x, c.y};
      s.vy = c.vy;
      s.down_x = c.x;
      s.continuity = continuity;
      s.corner_class = corner_class_of({c.x, c.y});
      s.corner_armed = lone && arms_corner(c, s.corner_class);
    }
    // On the first frame prev_pos ends up equal to pos, so a new touch starts with no movement.
    s.prev_pos = s.pos;
    s.pos = {c.x, c.y};
    s.vy = c.vy;
    if (c.touching) s.has_touched = true;
    // A light bottom-right rest grown into a palm is a mute, not a corner.
    if (s.corner_armed && s.corner_class == CornerClass::other && c.size >= kPalmSize) s.corner_armed = false;
  }
}

// The touch that began last (greatest start time, then greatest id), also
// counting touches whose contact has just left.
std::optional<std::uint32_t> newest_touch(const TrackpadEngine& engine) {
  std::optional<std::uint32_t> best;
  double best_time = 0;
  for (const auto& [id, s] : engine.touches) {
    // With >= a later entry of equal start time replaces an earlier one; the first entry is taken
    // whatever its time.
    if (!best || s.start_time >= best_time) {
      best = id;
      best_time = s.start_time;
    }
  }
  return best;
}

void update_click_latch(TrackpadEngine& engine, const TrackpadFrame& frame) {
  // The pending click ends on release or when its contact is gone, before a new click can claim a
  // touch.
  if (engine.click_contact != -1 && (frame.click_up || find_contact(frame, engine.click_contact) == nullptr)) {
    engine.click_contact = -1;
  }
  const std::optional<std::uint32_t> newest = newest_touch(engine);
  // A press and release in the same frame starts no latch.
  if (frame.click_down && !frame.click_up && newest) {
    engine.click_contact = static_cast<std::int32_t>(*newest);
    engine.click_frames = 1;
  } else if (engine.click_contact != -1) {
    engine.click_frames += 1;
  }
  const TrackpadContact* held = find_contact(frame, engine.click_contact);
  // Clicked in frame 1, a contact latches in frame 12 at the earliest, and only if its size has
  // reached 0.62 by then.
  if (held != nullptr && engine.click_frames >= kLatchFrames && held->size >= kLatchSize) {
    engine.latched_contact = engine.click_contact;
    engine.click_contact = -1;
  }
}

bool latched_contact_present(TrackpadEngine& engine, const TrackpadFrame& frame) {
  if (engine.latched_contact == -1) return false;
  if (find_contact(frame, engine.latched_contact) != nullptr) return true;
  // A latch lasts only while its contact stays down; the first frame without it clears the slot.
  engine.latched_contact = -1;
  return false;
}

bool modifier_touch_present(const TrackpadFrame& frame) {
  for (const TrackpadContact& c : frame.contacts) {
    if (in_modifier_corner({c.x, c.y}) && c.size < kPalmSize) return true;
  }
  return false;
}

// Orientation 0 accepts only top-right, 1 only top-left, and any other value accepts either.
bool toggle_fits_orientation(CornerClass cls, std::uint8_t orientation) {
  switch (orientation) {
    case 0: return cls == CornerClass::top_right;
    case 1: return cls == CornerClass::top_left;
    default: return cls == CornerClass::top_left || cls == CornerClass::top_right;
  }
}

void toggle_string_mode(TrackpadEngine& engine) {
  // Piano and autospread are left unchanged.
  if (engine.mode == EngineMode::guitar) {
    engine.mode = EngineMode::fingerpick;
  } else if (engine.mode == EngineMode::fingerpick) {
    engine.mode = EngineMode::guitar;
  }
}

}  // namespace

// Bounds are inclusive and a high y counts as top: (0.95, 0.03) gives bottom_right, and (0.5,
// 0.95) gives none.
CornerZone corner_zone(Point p) {
  const bool left = p.x <= kCornerLow;
  const bool right = p.x >= kCornerHigh;
  const bool bottom = p.y <= kCornerLow;
  const bool top = p.y >= kCornerHigh;
  if (left && top) return CornerZone::top_left;
  if (right && top) return CornerZone::top_right;
  if (right && bottom) return CornerZone::bottom_right;
  if (left && bottom) return CornerZone::bottom_left;
  return CornerZone::none;
}

CornerClass corner_class_of(Point p) {
  switch (corner_zone(p)) {
    case CornerZone::top_left: return CornerClass::top_left;
    case CornerZone::top_right: return CornerClass::top_right;
    case CornerZone::bottom_left: return CornerClass::bottom_left;
    default: return CornerClass::other;
  }
}

bool in_modifier_corner(Point p) { return p.x < 0.1f && p.y < 0.13333334f; }

FrameContext begin_touch_frame(TrackpadEngine& engine, const TrackpadFrame& frame) {
  const double t = frame.timestamp;
  const double gap = t - engine.prev_frame_time;
  // The same gap sets the continuity of touches created in this frame; prev_frame_time is only
  // updated after them.
  if (gap >= kPauseSeconds) {
    engine.ghosts.clear();
    engine.latched_contact = -1;
    engine.click_contact = -1;
  }
  if (gap > kRelearnSeconds) engine.relearn_orientation = true;

  // This runs before lone is computed, so a single contact that is itself playing sets
  // last_playing_time to t and is never lone; only a lone corner touch after a second of quiet can
  // arm.
  for (const TrackpadContact& c : frame.contacts) {
    if (is_playing_contact(c)) {
      engine.last_playing_time = t;
      break;
    }
  }
  const bool lone = frame.contacts.size() == 1 && t - engine.last_playing_time >= kLoneSeconds;

  update_touches(engine, frame, t, continuity_for_gap(gap), lone);
  engine.prev_frame_time = t;
  // Runs after update_touches so that a click can claim a touch created in this frame.
  update_click_latch(engine, frame);
  const bool latched = latched_contact_present(engine, frame);
  return FrameContext{t, latched || modifier_touch_present(frame)};
}

void end_touch_frame(TrackpadEngine& engine, const TrackpadFrame& frame) {
  for (const auto& [id, s] : engine.touches) {
    // The toggle fires on lift: the touch is still in touches, but its contact is gone from the
    // frame.
    if (s.corner_armed && !frame_has_contact(frame, id) && toggle_fits_orientation(s.corner_class, engine.orientation)) {
      toggle_string_mode(engine);
    }
  }
  if (engine.mode == EngineMode::piano) close_piano(engine, frame);
  std::erase_if(engine.touches, [&](const auto& entry) { return !frame_has_contact(frame, entry.first); });
}

}  // namespace quiravo::trackpad_viz
