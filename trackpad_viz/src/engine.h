// The trackpad play engine: contact frames in, packed note events out. One
// TrackpadEngine value holds everything the engine remembers; it takes no lock
// of its own and keeps no state elsewhere. Every function here runs with the
// trackpad lock held by its caller: the contact-frame thread drives frames, the
// command threads create engines and switch modes.
//
// Positions are normalised 0..1 as the platform delivers them: left/right are
// low/high x, bottom/top low/high y. Times are frame timestamps in seconds.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "trackpad_viz/src/note_event.h"

namespace quiravo::trackpad_viz {

struct TrackpadContact {
  std::uint32_t id = 0;  // stable while the finger stays down
  float x = 0;
  float y = 0;
  float size = 0;  // as the platform reports it; every threshold compares it raw
  float vy = 0;    // vertical velocity, normalised units per second
  bool touching = false;
};
static_assert(sizeof(TrackpadContact) == 24);

struct TrackpadFrame {
  std::vector<TrackpadContact> contacts;  // platform order ("frame order")
  double timestamp = 0;
  bool click_down = false;  // a click press happened since the previous frame
  bool click_up = false;    // a click release happened since the previous frame
};

// The numbers are the page's mode numbers; any other byte is carried as is.
enum class EngineMode : std::uint8_t { piano = 0, autospread = 1, guitar = 2, fingerpick = 3 };

// What a touch is doing with its note; the numbers are part of the interface
// (the driver tests 1 and 2, the mute report 4).
enum class Phase : std::uint8_t { pressed = 0, sounding = 1, flicked = 2, muted = 4, one_shot = 6, idle = 7 };

struct Point {
  float x = 0;
  float y = 0;
};

// Corner classes of a touch's first position.
enum class CornerClass : std::uint8_t { top_left = 1, top_right = 2, bottom_left = 3, other = 4 };

struct SpreadTouch {
  double first_seen = 0;
  bool triggered = false;
  std::uint8_t zone = 0;
  std::uint8_t velocity = 0;
};

struct TouchState {
  double start_time = 0;
  Point pos;
  Point prev_pos;
  float vy = 0;
  float down_x = 0;     // where the finger landed (guitar velocity)
  std::int32_t column = -1;  // piano column or string held
  float continuity = 0;  // how continuous the playing was when the touch began
  std::int8_t side_zone = 0;  // fingerpick: -1 left, 0 middle, 1 right
  std::uint8_t pick_velocity = 2;
  Phase phase = Phase::idle;
  NoteBytes note = 0;
  bool corner_armed = false;
  CornerClass corner_class = CornerClass::other;
  bool noted = false;  // the note has been decided (played, suppressed or muted)
  bool has_touched = false;
  bool active = false;  // the touch holds `column`
  bool middle = false;  // piano: middle band at a column below 6
  bool strip = false;   // piano: bass from the left strip
};

// A held or released piano note as the column layout sees it.
struct NoteRecord {
  Point pos;
  std::int32_t column = 0;
  bool live = false;  // a touch's note (true) or a ghost
  bool middle = false;
  bool strip = false;
};
static_assert(sizeof(NoteRecord) == 16, "ghosts pile up by the thousand; keep a record small");

inline constexpr double kNever = -std::numeric_limits<double>::infinity();
inline constexpr std::size_t kMaxPluckHistory = 4;

struct TrackpadEngine {
  EngineMode mode = EngineMode::piano;
  EngineMode reported_mode = EngineMode::piano;
  bool mute_reported = false;
  // Notes reported pressed with a contact and not yet released; iteration order
  // is nobody's business (the driver's releases are unordered).
  std::unordered_map<std::uint32_t, NoteBytes> reported_notes;
  std::map<std::uint32_t, SpreadTouch> spread_touches;
  std::map<std::uint32_t, TouchState> touches;
  // Released piano notes; every one counts in the column fit, so they are kept
  // until a pause clears them, however many pile up.
  std::vector<NoteRecord> ghosts;
  std::optional<std::int32_t> last_released_column;
  std::vector<Point> pluck_history;  // at most kMaxPluckHistory, oldest first
  double last_playing_time = kNever;
  std::array<double, 7> string_times{kNever, kNever, kNever, kNever, kNever, kNever, kNever};
  double last_pick_time = kNever;
  double prev_frame_time = kNever;
  std::int32_t latched_contact = -1;
  std::int32_t click_contact = -1;
  std::uint32_t click_frames = 0;
  bool relearn_orientation = true;
  std::uint8_t orientation = 2;  // 0 or 1 once learned, 2 not yet
  std::uint8_t string_count = 6;
};

// A fresh engine; it reports no mode change for the mode it starts in.
// Any thread holding the trackpad lock.
TrackpadEngine engine_for_mode(EngineMode mode);

// The page's mode switch. A switch into or out of auto-spread forgets every
// touch, ghost and click; pressed zones are dropped without releases. The
// caller decides whether the change is reported (`reported_mode`).
// Any thread holding the trackpad lock.
void set_engine_mode(TrackpadEngine& engine, EngineMode mode);

// One frame through the mode's layout; the events in the order produced.
// Contact-frame thread, trackpad lock held.
std::vector<TrackpadNoteEvent> run_engine(TrackpadEngine& engine, const TrackpadFrame& frame);

struct CurrentNote {
  Phase phase = Phase::idle;
  NoteBytes note = 0;
};
// The phase and note of a contact as the driver matches events to contacts.
// Trackpad lock held.
CurrentNote current_note(const TrackpadEngine& engine, std::uint32_t contact_id);

bool frame_has_contact(const TrackpadFrame& frame, std::uint32_t id);

}  // namespace quiravo::trackpad_viz
