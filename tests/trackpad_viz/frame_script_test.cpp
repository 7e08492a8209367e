// The frame-script and event-log text forms: lines read back to what was
// written, malformed lines are refused with the line named, and release runs
// sort so unordered releases compare exactly.
#include "frame_script.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quiravo::trackpad_viz::testing {
namespace {

// Each frame goes to text and back, and the text of the parsed frame must equal the first text, so
// formatting is stable under the round trip. Every field must also match the source. The third
// frame covers the edges: the largest 32-bit id, NaN, both infinities, a tiny value and both
// clicks at once ("du"), with a negative time.
TEST(FrameScript, FrameLinesReadBackToTheSameFrame) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const TrackpadFrame frames[] = {
      {{}, 0.0, false, false},
      {{{7, 0.25f, 0.5f, 0.3f, -1.5f, true}}, 12.5, true, false},
      {{{1, 0.1f, 0.2f, 0.3f, 0.4f, false}, {4294967295u, nan, -inf, inf, 1e-7f, true}}, -3.25, true, true},
      {{{2, 1.0f, 0.0f, 1.3f, 0.0f, true}}, 1e9, false, true},
  };
  for (const TrackpadFrame& f : frames) {
    const std::string line = format_frame_line(f);
    Result<TrackpadFrame> back = parse_frame_line(line);
    ASSERT_TRUE(back.ok()) << line << ": " << back.error().full_text();
    EXPECT_EQ(format_frame_line(*back), line);
    EXPECT_EQ(back->timestamp, f.timestamp);
    EXPECT_EQ(back->click_down, f.click_down);
    EXPECT_EQ(back->click_up, f.click_up);
    ASSERT_EQ(back->contacts.size(), f.contacts.size()) << line;
    for (std::size_t i = 0; i < f.contacts.size(); ++i) {
      const TrackpadContact& a = f.contacts[i];
      const TrackpadContact& b = back->contacts[i];
      EXPECT_EQ(b.id, a.id);
      // Only x is NaN in any case here, and NaN never equals itself, so NaN on both sides counts
      // as a match; y, size and vy hold infinities, which compare equal.
      EXPECT_TRUE(b.x == a.x || (std::isnan(a.x) && std::isnan(b.x))) << line;
      EXPECT_EQ(b.y, a.y);
      EXPECT_EQ(b.size, a.size);
      EXPECT_EQ(b.vy, a.vy);
      EXPECT_EQ(b.touching, a.touching);
    }
  }
}

TEST(FrameScript, ReadsHandWrittenLines) {
  // Leading, trailing and repeated spaces around fields and around the separator are tolerated.
  Result<TrackpadFrame> f = parse_frame_line("  0.01 d   3 0.5 0.25 0.75 2 t |  9 0.1 0.9 1.5 -1 f ");
  ASSERT_TRUE(f.ok()) << f.error().full_text();
  // Exact equality with the literal 0.01 requires the time to be read at full double precision.
  EXPECT_EQ(f->timestamp, 0.01);
  EXPECT_TRUE(f->click_down);
  EXPECT_FALSE(f->click_up);
  ASSERT_EQ(f->contacts.size(), 2u);
  EXPECT_EQ(f->contacts[0].id, 3u);
  EXPECT_EQ(f->contacts[0].y, 0.25f);
  EXPECT_EQ(f->contacts[1].size, 1.5f);
  EXPECT_FALSE(f->contacts[1].touching);
}

// Each line breaks exactly one rule, named beside it.
TEST(FrameScript, RefusesMalformedLines) {
  const char* bad[] = {
      "",                                  // nothing
      "0.1",                               // no clicks
      "x -",                               // bad time
      "0.1 q",                             // bad clicks
      "0.1 - 1 0.5 0.5 0.3 0",             // five fields
      "0.1 - 1 0.5 0.5 0.3 0 yes",         // bad touching
      "0.1 - -1 0.5 0.5 0.3 0 t",          // negative id
      "0.1 - 1 0.5 0.5 0.3 0 t 2 0.5 0.5 0.3 0 t",  // no separator
      "0.1 - 1 0.5 0.5 0.3 0 t |",         // separator without a contact
      "0.1 - 1 0.5x 0.5 0.3 0 t",          // trailing garbage in a number
  };
  for (const char* line : bad) {
    Result<TrackpadFrame> f = parse_frame_line(line);
    EXPECT_FALSE(f.ok()) << "accepted: \"" << line << "\"";
    // The empty line is left out of this check because every string contains the empty string. For
    // the others the error message must quote the offending line verbatim.
    if (!f.ok() && *line != '\0') {
      EXPECT_NE(f.error().message.find(line), std::string::npos);
    }
  }
}

// The raw string begins with a newline and has indented lines, a comment line and a trailing
// comment. Only the frame, the mode line and the click-up frame become steps.
TEST(FrameScript, ScriptsCarryModeLinesAndComments) {
  Result<std::vector<ScriptStep>> steps = parse_frame_script(R"(
    # a finger, then guitar
    10 -  1 0.5 0.5 0.3 0 t   # lands
    mode guitar
    10.01 u
  )");
  ASSERT_TRUE(steps.ok()) << steps.error().full_text();
  ASSERT_EQ(steps->size(), 3u);
  EXPECT_FALSE((*steps)[0].set_mode);
  EXPECT_EQ((*steps)[0].frame.contacts.size(), 1u);
  EXPECT_EQ((*steps)[1].set_mode, EngineMode::guitar);
  EXPECT_TRUE((*steps)[2].frame.click_up);

  // An unknown mode name fails the script, and so does a two-field contact on the second line even
  // though the first line is fine.
  EXPECT_FALSE(parse_frame_script("mode banjo").ok());
  EXPECT_FALSE(parse_frame_script("10 -\n10.1 - 1 2").ok());
}

// As the pairs show, button 0 prints as S and 3 as R, the octave flag adds "+", cmd 1 prints as
// above and 2 as below. A whole spread time prints with no decimals, while -0.5 keeps its
// fraction.
TEST(FrameScript, EventLinesReadBackToTheSameEvent) {
  const TrackpadUiEvent events[] = {
      NoteUiEvent{true, 3, 3, true, 1, 2},
      NoteUiEvent{false, -1, 0, false, 2, 4},
      AutospreadUiEvent{true, 12, 24, 1, 12500.0},
      AutospreadUiEvent{false, 0, 1, 4, -0.5},
      ModeUiEvent{EngineMode::fingerpick},
      MuteUiEvent{},
  };
  const char* texts[] = {
      "note down 3 R+ above v2", "note up -1 S below v4", "spread down 12 z24 v1 t=12500",
      "spread up 0 z1 v4 t=-0.5", "mode fingerpick",      "mute",
  };
  for (std::size_t i = 0; i < std::size(events); ++i) {
    EXPECT_EQ(format_ui_event(events[i]), texts[i]);
    Result<TrackpadUiEvent> back = parse_ui_event(texts[i]);
    ASSERT_TRUE(back.ok()) << texts[i];
    EXPECT_EQ(*back, events[i]) << texts[i];
  }
  // In order: an unknown button, an unknown direction, a zone without its "z", a mode without a
  // name, mute with trailing text, and a velocity without its "v".
  for (const char* bad : {"note down 3 X none v1", "note sideways 3 S none v1", "spread down 1 24 v1 t=0", "mode",
                          "mute now", "note down 3 S none 1"}) {
    EXPECT_FALSE(parse_ui_event(bad).ok()) << bad;
  }
}

// In frame 1, "up 5, up 2" becomes "up 2, up 5"; "down 7" ends the run, so "up 9" stays where it
// is. Frame 2 swaps 1 and 0, and the spread releases keep their order because only note releases
// are sorted.
TEST(FrameScript, SortsOnlyRunsOfReleasesWithinAFrame) {
  const std::vector<std::string> log = {
      "1: note up 5 S none v3", "1: note up 2 L none v3", "1: note down 7 D none v3",
      "1: note up 9 R none v3", "2: note up 1 S none v3", "2: note up 0 S none v3",
      "2: spread up 4 z1 v1 t=0", "2: spread up 3 z1 v1 t=0",
  };
  const std::vector<std::string> want = {
      "1: note up 2 L none v3", "1: note up 5 S none v3", "1: note down 7 D none v3",
      "1: note up 9 R none v3", "2: note up 0 S none v3", "2: note up 1 S none v3",
      "2: spread up 4 z1 v1 t=0", "2: spread up 3 z1 v1 t=0",
  };
  EXPECT_EQ(with_sorted_releases(log), want);
}

}  // namespace
}  // namespace quiravo::trackpad_viz::testing
