// The engine's words and state: note and event packing bit for bit, a fresh
// engine's values, the mode switch, current_note and the page's texts.
#include "trackpad_viz/src/engine.h"

#include <gtest/gtest.h>

#include <cmath>

#include "trackpad_viz/src/ui_event.h"

namespace quiravo::trackpad_viz {
namespace {

// Bytes from the low end are octave flag, Cmd, button and velocity, so octave true (1), below (2),
// R (3) and velocity 4 give 0x04030201. note_event shifts the note up one byte and leaves a zero
// low byte, which marks it as not a spread event.
TEST(NoteWords, PackedLeastSignificantByteFirst) {
  const NoteBytes n = make_note(Button::R, true, Cmd::below, 4);
  EXPECT_EQ(n, 0x04'03'02'01u);
  EXPECT_EQ(note_octave(n), 1);
  EXPECT_EQ(note_cmd(n), 2);
  EXPECT_EQ(note_button(n), 3);
  EXPECT_EQ(note_velocity(n), 4);
  const TrackpadNoteEvent e = note_event(n);
  EXPECT_EQ(e, 0x04'03'02'01'00u);
  EXPECT_FALSE(is_spread_event(e));
  EXPECT_EQ(event_note(e), n);
  // The velocity plays no part in telling notes apart.
  EXPECT_TRUE(same_pitch(n, make_note(Button::R, true, Cmd::below, 1)));
  // Changing any one of octave, Cmd or button gives a different pitch.
  EXPECT_FALSE(same_pitch(n, make_note(Button::R, false, Cmd::below, 4)));
  EXPECT_FALSE(same_pitch(n, make_note(Button::R, true, Cmd::none, 4)));
  EXPECT_FALSE(same_pitch(n, make_note(Button::D, true, Cmd::below, 4)));
}

// A spread event has 1 in its low byte, then 1 for down or 0 for up, then the zone, then the
// velocity, with the contact id in the upper 32 bits; hence 0x101 for a press and 0x001 for a
// release.
TEST(NoteWords, SpreadEventsCarryZoneVelocityAndContact) {
  const TrackpadNoteEvent pressed = spread_event(true, 24, 1, 0xDEADBEEFu);
  EXPECT_EQ(pressed, 0x101u | 24ull << 16 | 1ull << 24 | 0xDEADBEEFull << 32);
  EXPECT_EQ(spread_event(false, 24, 1, 0xDEADBEEFu), 0x001u | 24ull << 16 | 1ull << 24 | 0xDEADBEEFull << 32);
  EXPECT_TRUE(is_spread_event(pressed));
  EXPECT_TRUE(spread_down(pressed));
  EXPECT_EQ(spread_zone(pressed), 24);
  EXPECT_EQ(spread_velocity(pressed), 1);
  EXPECT_EQ(spread_contact(pressed), 0xDEADBEEFu);
}

// Indices 0 to 3 give S, L, D, R without octave and 4 to 6 give L, D, R with it; an index below 0
// acts as 0 and one above 6 as 6, as -7 and 99 show.
TEST(NoteWords, ColumnIndexToButtonAndOctave) {
  struct Case {
    int index;
    Button button;
    bool octave;
  };
  const Case cases[] = {{-7, Button::S, false}, {0, Button::S, false}, {1, Button::L, false}, {2, Button::D, false},
                        {3, Button::R, false},  {4, Button::L, true},  {5, Button::D, true},  {6, Button::R, true},
                        {99, Button::R, true}};
  for (const Case& c : cases) {
    EXPECT_EQ(index_note(c.index, Cmd::above, 3), make_note(c.button, c.octave, Cmd::above, 3)) << c.index;
  }
}

// All times start at negative infinity, contact ids at -1, orientation at 2 with relearning on,
// and six strings; a default TouchState has column -1, pick velocity 2, the idle phase and every
// flag off.
TEST(Engine, FreshEngineValues) {
  const TrackpadEngine e = engine_for_mode(EngineMode::fingerpick);
  EXPECT_EQ(e.mode, EngineMode::fingerpick);
  EXPECT_EQ(e.reported_mode, EngineMode::fingerpick);
  EXPECT_FALSE(e.mute_reported);
  EXPECT_TRUE(e.reported_notes.empty());
  EXPECT_TRUE(e.spread_touches.empty());
  EXPECT_TRUE(e.touches.empty());
  EXPECT_TRUE(e.ghosts.empty());
  EXPECT_FALSE(e.last_released_column.has_value());
  EXPECT_TRUE(e.pluck_history.empty());
  EXPECT_TRUE(std::isinf(e.last_playing_time) && e.last_playing_time < 0);
  for (double t : e.string_times) EXPECT_TRUE(std::isinf(t) && t < 0);
  EXPECT_TRUE(std::isinf(e.last_pick_time) && e.last_pick_time < 0);
  EXPECT_TRUE(std::isinf(e.prev_frame_time) && e.prev_frame_time < 0);
  EXPECT_EQ(e.latched_contact, -1);
  EXPECT_EQ(e.click_contact, -1);
  EXPECT_EQ(e.click_frames, 0u);
  EXPECT_TRUE(e.relearn_orientation);
  EXPECT_EQ(e.orientation, 2);
  EXPECT_EQ(e.string_count, 6);

  const TouchState s;
  EXPECT_EQ(s.column, -1);
  EXPECT_EQ(s.side_zone, 0);
  EXPECT_EQ(s.pick_velocity, 2);
  EXPECT_EQ(s.phase, Phase::idle);
  EXPECT_EQ(s.note, 0u);
  EXPECT_FALSE(s.noted || s.has_touched || s.active || s.middle || s.strip);
}

// Only a switch that enters or leaves autospread, not one that stays in it, drops touches, spread
// touches, ghosts, the latched and click contacts and the last released column. reported_notes and
// orientation survive every switch, and reported_mode keeps the old mode, so the driver still sees
// a change to report.
TEST(Engine, SwitchesAcrossAutospreadStartAfresh) {
  struct Case {
    EngineMode from, to;
    bool clears;
  };
  const Case cases[] = {
      {EngineMode::piano, EngineMode::guitar, false},      {EngineMode::guitar, EngineMode::fingerpick, false},
      {EngineMode::piano, EngineMode::piano, false},       {EngineMode::autospread, EngineMode::autospread, false},
      {EngineMode::piano, EngineMode::autospread, true},   {EngineMode::autospread, EngineMode::piano, true},
      {EngineMode::fingerpick, EngineMode::autospread, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(mode_text(c.from)) + " -> " + std::string(mode_text(c.to)));
    TrackpadEngine e = engine_for_mode(c.from);
    e.touches[1] = TouchState{};
    e.spread_touches[2] = SpreadTouch{};
    e.ghosts.push_back({});
    e.latched_contact = 3;
    e.click_contact = 4;
    e.last_released_column = 2;
    e.reported_notes[5] = make_note(Button::S, false, Cmd::none, 1);
    e.orientation = 0;
    set_engine_mode(e, c.to);
    EXPECT_EQ(e.mode, c.to);
    EXPECT_EQ(e.reported_mode, c.from);
    EXPECT_EQ(e.touches.empty(), c.clears);
    EXPECT_EQ(e.spread_touches.empty(), c.clears);
    EXPECT_EQ(e.ghosts.empty(), c.clears);
    EXPECT_EQ(e.latched_contact, c.clears ? -1 : 3);
    EXPECT_EQ(e.click_contact, c.clears ? -1 : 4);
    EXPECT_EQ(e.last_released_column.has_value(), !c.clears);
    EXPECT_EQ(e.reported_notes.size(), 1u);
    EXPECT_EQ(e.orientation, 0);
  }
}

// Only the sounding and flicked phases carry the touch's note; other phases report their phase
// with note 0, and an unknown contact is idle. In autospread a triggered spread touch reads as
// pressed, zone in the low byte and velocity above it: zone 24 and velocity 3 give 24 + 3 × 256 =
// 792.
TEST(Engine, CurrentNoteOfAContact) {
  const NoteBytes note = make_note(Button::D, false, Cmd::above, 2);
  TrackpadEngine e = engine_for_mode(EngineMode::guitar);
  for (const Phase p : {Phase::sounding, Phase::flicked, Phase::muted, Phase::one_shot, Phase::idle}) {
    e.touches[1].phase = p;
    e.touches[1].note = note;
    const CurrentNote cur = current_note(e, 1);
    EXPECT_EQ(cur.phase, p);
    EXPECT_EQ(cur.note, p == Phase::sounding || p == Phase::flicked ? note : 0u);
  }
  EXPECT_EQ(current_note(e, 2).phase, Phase::idle);

  e.mode = EngineMode::autospread;
  EXPECT_EQ(current_note(e, 1).phase, Phase::idle);  // touches are not auto-spread's
  e.spread_touches[1] = SpreadTouch{0.0, true, 24, 3};
  EXPECT_EQ(current_note(e, 1).phase, Phase::pressed);
  EXPECT_EQ(current_note(e, 1).note, 24u | 3u << 8);
  // An untriggered spread touch reads as idle even though it is held.
  e.spread_touches[1].triggered = false;
  EXPECT_EQ(current_note(e, 1).phase, Phase::idle);
}

// Indices and modes past the known ones give an empty string, which frame_script's index_of skips.
TEST(UiTexts, NamesOfButtonsCmdsAndModes) {
  EXPECT_EQ(button_text(0), "S");
  EXPECT_EQ(button_text(1), "L");
  EXPECT_EQ(button_text(2), "D");
  EXPECT_EQ(button_text(3), "R");
  EXPECT_EQ(button_text(4), "");
  EXPECT_EQ(cmd_text(0), "none");
  EXPECT_EQ(cmd_text(1), "above");
  EXPECT_EQ(cmd_text(2), "below");
  EXPECT_EQ(cmd_text(3), "");
  EXPECT_EQ(mode_text(EngineMode::piano), "piano");
  EXPECT_EQ(mode_text(EngineMode::autospread), "autospread");
  EXPECT_EQ(mode_text(EngineMode::guitar), "guitar");
  EXPECT_EQ(mode_text(EngineMode::fingerpick), "fingerpick");
  EXPECT_EQ(mode_text(EngineMode{9}), "");
}

}  // namespace
}  // namespace quiravo::trackpad_viz
