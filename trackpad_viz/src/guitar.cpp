/*
 * Implements the guitar and fingerpick layouts on the per-touch states in engine.touches. Guitar
 * picks the largest unmuted, unarmed contact as the strummer. It emits a note for each fixed
 * string that the strummer's vertical path crosses, with the path extended a little along the
 * velocity and a per-string retrigger guard kept in string_times. Fingerpick builds string bands
 * from default positions pulled toward held fingers, plucks a settled finger once into its band,
 * and lets a held finger resound by sliding to a side. Both share the palm mute and feed
 * learn_orientation, whose result chooses the mute corner.
 */
#include "trackpad_viz/src/guitar.h"

#include <algorithm>
#include <cmath>

#include "trackpad_viz/src/layout_rules.h"

namespace quiravo::trackpad_viz {

namespace {

// A string sounds at most once in this time, so a jittering finger strums it once.
constexpr double kRetriggerSeconds = 0.08;
// The strum looks this far ahead along the finger's vertical velocity.
constexpr float kLookAheadSeconds = 0.012f;
// Limits the look-ahead offset to ±0.2 whatever the velocity. E.g. vy 30 gives 0.36, which is cut
// to 0.2.
constexpr float kMaxLookAhead = 0.2f;
// Fingerpick strings never come closer than this.
constexpr float kMinStringGap = 0.03f;
// Without a pluck or strum for this long, the remembered pluck positions go stale.
constexpr double kPluckMemorySeconds = 5.0;
// A pluck at x below 0.2 or above 0.8 counts as a side. It picks Cmd below or above and stores
// side zone -1 or 1.
constexpr float kSideLeft = 0.2f;
constexpr float kSideRight = 0.8f;

// The side the palm mutes on: right unless the orientation says left-handed.
bool mutes_left(const TrackpadEngine& engine) { return engine.orientation == 0; }

bool mute_gesture(const TrackpadEngine& engine, const TrackpadContact& c) {
  // A mute needs a palm-sized contact within the bottom 0.18. The side it must be on then follows
  // the learned orientation.
  if (!(c.y <= 0.18f && c.size >= kPalmSize)) return false;
  return mutes_left(engine) ? c.x <= 0.18f : c.x >= 0.82f;
}

void mute(TouchState& s) {
  s.noted = true;
  s.active = false;
  s.phase = Phase::muted;
}

// Learns the hand's orientation from a movement or from how the fingers lie:
// x and y growing together is orientation 1.
void learn_orientation(TrackpadEngine& engine, Point d) {
  // Movements of length 0.0001 or less, and NaN ones, teach nothing.
  if (!(std::sqrt(d.x * d.x + d.y * d.y) > 0.0001f)) return;
  // Once learned, the orientation holds until relearn_orientation is set again.
  if (engine.orientation != 2 && !engine.relearn_orientation) return;
  // E.g. d = (0.1, -0.2) has a negative product, giving orientation 0, which mutes on the left.
  engine.orientation = d.x * d.y >= 0.0f ? 1 : 0;
  engine.relearn_orientation = false;
}

Point difference(Point a, Point b) { return {a.x - b.x, a.y - b.y}; }

std::uint8_t strum_velocity(float down_x) {
  if (down_x < 0.25f) return 1;
  if (down_x < 0.5f) return 2;
  if (down_x < 0.75f) return 3;
  return 4;
}

std::int8_t side_zone(float x) { return x < kSideLeft ? -1 : x > kSideRight ? 1 : 0; }

struct StringBand {
  float lo = 0;
  float hi = 1;
};

// Each band runs from the midpoint with the previous string to the midpoint with the next; the
// first starts at 0 and the last ends at 1. E.g. positions 0.25 and 0.75 give bands 0..0.5 and
// 0.5..1.
std::vector<StringBand> string_bands(const std::vector<float>& pos) {
  const std::size_t n = pos.size();
  std::vector<StringBand> bands(n);
  for (std::size_t i = 0; i < n; ++i) {
    const float lo = i == 0 ? 0.0f : (pos[i - 1] + pos[i]) / 2.0f;
    const float hi = i + 1 == n ? 1.0f : (pos[i] + pos[i + 1]) / 2.0f;
    bands[i] = {clamp_float(lo, 0.0f, 1.0f), clamp_float(hi, 0.0f, 1.0f)};
  }
  return bands;
}

int string_at(const std::vector<StringBand>& bands, float y, int string_count) {
  int string = -1;
  for (std::size_t i = 0; i < bands.size(); ++i) {
    if (bands[i].lo <= y && y < bands[i].hi) {
      string = static_cast<int>(i);
      break;
    }
  }
  // A y in no band (outside 0..1, or NaN) goes to the first string if it is below the first band's
  // start, and otherwise to the last.
  if (string < 0) string = y < bands.front().lo ? 0 : static_cast<int>(bands.size()) - 1;
  return std::min(string, string_count - 1);
}

// The two fingers holding strings lowest and highest on the surface show how the hand lies.
void learn_from_held_strings(TrackpadEngine& engine, const TrackpadFrame& frame) {
  const TouchState* lowest = nullptr;
  const TouchState* highest = nullptr;
  int holding = 0;
  for (const auto& [id, s] : engine.touches) {
    // Only touches holding a string and still present in this frame count.
    if (!s.active || s.column < 0 || !frame_has_contact(frame, id)) continue;
    ++holding;
    if (lowest == nullptr || s.pos.y < lowest->pos.y) lowest = &s;
    if (highest == nullptr || s.pos.y > highest->pos.y) highest = &s;
  }
  // At least two such fingers are needed. The vector from the lowest to the highest teaches the
  // orientation.
  if (holding >= 2) learn_orientation(engine, difference(highest->pos, lowest->pos));
}

void remember_pluck(TrackpadEngine& engine, Point p) {
  engine.pluck_history.push_back(p);
  // Keeps only the latest kMaxPluckHistory positions by dropping the oldest.
  if (engine.pluck_history.size() > kMaxPluckHistory) engine.pluck_history.erase(engine.pluck_history.begin());
  if (engine.pluck_history.size() >= 2) {
    // The displacement from the oldest to the newest remembered pluck teaches the orientation,
    // which needs at least two plucks.
    learn_orientation(engine, difference(engine.pluck_history.back(), engine.pluck_history.front()));
  }
}

// A held plucking finger: sliding from the middle to a side edge sounds its string again.
void follow_held_string(TrackpadEngine& engine, TouchState& s, std::int8_t zone, double t,
                        std::vector<TrackpadNoteEvent>& events) {
  if (!s.active || s.column < 0) return;
  // Sound comes only from a move out of the middle into a side zone. Staying on a side, returning
  // to the middle, or going from side to side only records the zone.
  if (s.side_zone == 0 && zone != 0) {
    // Resends the held string at the pluck's velocity, marked above or below by the side reached.
    const NoteBytes note = index_note(s.column, zone > 0 ? Cmd::above : Cmd::below, s.pick_velocity);
    events.push_back(note_event(note));
    s.phase = Phase::flicked;
    s.note = note;
  }
  s.side_zone = zone;
  // A held string keeps the pluck memory fresh even on frames where nothing sounds.
  engine.last_pick_time = t;
}

void pluck(TrackpadEngine& engine, TouchState& s, const TrackpadContact& c, int string, const FrameContext& ctx,
           std::vector<TrackpadNoteEvent>& events) {
  const std::uint8_t velocity = size_velocity(c.size, ctx.modifier);
  const Cmd cmd = c.x > kSideRight ? Cmd::above : c.x < kSideLeft ? Cmd::below : Cmd::none;
  const NoteBytes note = index_note(string, cmd, velocity);
  events.push_back(note_event(note));
  s.noted = true;
  s.active = true;
  s.column = string;
  s.side_zone = side_zone(c.x);
  s.pick_velocity = velocity;
  s.phase = Phase::sounding;
  s.note = note;
  // Only middle-zone plucks are remembered for orientation.
  if (kSideLeft <= c.x && c.x <= kSideRight) remember_pluck(engine, {c.x, c.y});
  engine.last_pick_time = ctx.t;
}

}  // namespace

// Clamps the stored byte, so 0 gives 1 and anything above 7 gives 7.
int string_count_in_use(const TrackpadEngine& engine) { return std::clamp<int>(engine.string_count, 1, 7); }

std::vector<float> guitar_string_positions(int count) {
  // A single string sits in the middle.
  if (count <= 1) return {0.5f};
  std::vector<float> pos(static_cast<std::size_t>(count));
  // Strings spread evenly from 0.15 to 0.85. Six strings step by 0.14: 0.15, 0.29, ..., 0.85.
  for (int i = 0; i < count; ++i) {
    // 0.70000005 is the float the strings were tuned with, not 0.7.
    pos[static_cast<std::size_t>(i)] = static_cast<float>(i) * 0.70000005f / static_cast<float>(count - 1) + 0.15f;
  }
  return pos;
}

std::vector<float> fingerpick_string_positions(const TrackpadEngine& engine, const TrackpadFrame& frame) {
  const int n = string_count_in_use(engine);
  std::vector<float> pos(static_cast<std::size_t>(n));
  // Default positions are band centres. With 4 strings they are 0.125, 0.375, 0.625 and 0.875.
  for (int i = 0; i < n; ++i) pos[static_cast<std::size_t>(i)] = (static_cast<float>(i) + 0.5f) / static_cast<float>(n);
  for (const auto& [id, s] : engine.touches) {
    // A held string moves to its finger's current height. If two fingers hold one string, the
    // later one in id order wins.
    if (s.active && s.column >= 0 && s.column < n && frame_has_contact(frame, id)) {
      pos[static_cast<std::size_t>(s.column)] = clamp_float(s.pos.y, 0.0f, 1.0f);
    }
  }
  // The forward pass pushes each string at least 0.03 above the one before. E.g. 0.5, 0.51, 0.52
  // become 0.5, 0.53, 0.56.
  for (std::size_t i = 0; i + 1 < pos.size(); ++i) pos[i + 1] = std::fmax(pos[i + 1], pos[i] + kMinStringGap);
  // The backward pass starts at the next-to-last string and keeps each at least 0.03 below the
  // next. pos is never empty, because the count is at least 1.
  for (std::size_t i = pos.size() - 1; i-- > 0;) pos[i] = std::fmin(pos[i], pos[i + 1] - kMinStringGap);
  return pos;
}

void play_guitar(TrackpadEngine& engine, const TrackpadFrame& frame, const FrameContext& ctx,
                 std::vector<TrackpadNoteEvent>& events) {
  TouchState* strummer = nullptr;
  float strummer_size = 0;
  for (const TrackpadContact& c : frame.contacts) {
    // at() throws for a contact without a state, so every contact in the frame must have one by
    // the time this runs.
    TouchState& s = engine.touches.at(c.id);
    if (s.corner_armed) continue;
    if (mute_gesture(engine, c)) {
      mute(s);
    } else if (strummer == nullptr || c.size > strummer_size) {
      strummer = &s;
      strummer_size = c.size;
    }
  }
  if (strummer == nullptr) return;
  TouchState& s = *strummer;
  // The strummer is marked noted on every frame it is chosen, whether or not it crosses a string.
  s.noted = true;

  const float y1 = s.pos.y;
  const float y0 = s.prev_pos.y;
  const float predicted = y1 + clamp_float(s.vy * kLookAheadSeconds, -kMaxLookAhead, kMaxLookAhead);
  // The prediction extends the sweep only in the direction of movement. Moving down, the end is
  // the lower of the current and predicted y; otherwise it is the higher.
  const float end = y1 < y0 ? std::fmin(y1, predicted) : std::fmax(y1, predicted);
  const float lo = std::fmin(y0, end);
  const float hi = std::fmax(y0, end);
  const std::vector<float> strings = guitar_string_positions(string_count_in_use(engine));
  std::vector<int> crossed;
  for (std::size_t i = 0; i < strings.size(); ++i) {
    // A string lying exactly on an end of the sweep is not crossed, so a finger resting on a
    // string sounds nothing.
    if (lo < strings[i] && strings[i] < hi) crossed.push_back(static_cast<int>(i));
  }
  if (crossed.empty()) return;
  // Downward sweeps list strings from high index to low, so events come in the order the finger
  // meets them.
  if (end < y0) std::reverse(crossed.begin(), crossed.end());

  // Orientation is learned only from sweeps that cross at least one string.
  learn_orientation(engine, difference(s.pos, s.prev_pos));
  const std::uint8_t velocity = strum_velocity(s.down_x);
  engine.last_pick_time = ctx.t;
  for (int i : crossed) {
    double& last = engine.string_times[static_cast<std::size_t>(i)];
    // E.g. a string sounded at 1.00 s is skipped at 1.05 s and can sound again at 1.10 s.
    if (ctx.t - last < kRetriggerSeconds) continue;
    last = ctx.t;
    // The touch ends up holding the note of the last string sounded this frame.
    s.note = index_note(i, Cmd::none, velocity);
    s.phase = Phase::sounding;
    events.push_back(note_event(s.note));
  }
}

void play_fingerpick(TrackpadEngine& engine, const TrackpadFrame& frame, const FrameContext& ctx,
                     std::vector<TrackpadNoteEvent>& events) {
  // After more than 5 s without a pick, the remembered pluck positions are forgotten.
  if (ctx.t - engine.last_pick_time > kPluckMemorySeconds) engine.pluck_history.clear();
  const std::vector<StringBand> bands = string_bands(fingerpick_string_positions(engine, frame));
  learn_from_held_strings(engine, frame);

  for (const TrackpadContact& c : frame.contacts) {
    TouchState& s = engine.touches.at(c.id);
    if (s.corner_armed) continue;
    if (mute_gesture(engine, c)) {
      mute(s);
    } else if (s.noted) {
      follow_held_string(engine, s, side_zone(c.x), ctx.t, events);
    } else if (!(c.size < kMinPlaySize) && s.has_touched && !(ctx.t - s.start_time < kSettleSeconds)) {
      pluck(engine, s, c, string_at(bands, c.y, engine.string_count), ctx, events);
    }
  }
}

}  // namespace quiravo::trackpad_viz
