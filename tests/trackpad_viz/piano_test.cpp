// The piano layout: the default columns and bands, the fitted line, the column
// table's refinements, and through frames the note of a finger (gate, strips,
// snapping, shifts, duplicates, velocity, corners) and the ghosts it leaves.
#include "trackpad_viz/src/piano.h"

#include <gtest/gtest.h>

#include <string>

#include "frame_script.h"
#include "trackpad_viz/src/driver.h"

namespace quiravo::trackpad_viz::testing {
namespace {

constexpr float kUpper = 13.0f / 15.0f;
constexpr float kLower = 2.0f / 15.0f;

NoteRecord live(float x, int column, bool middle = true, float y = 0.5f) { return {{x, y}, column, true, middle, false}; }
NoteRecord ghost(float x, int column) { return {{x, 0.5f}, column, false, true, false}; }
NoteRecord strip_bass(float x) { return {{x, 0.5f}, 0, true, true, true}; }

struct Span {
  int index;
  float left;
  float right;
  bool inserted = false;
};

void expect_columns(const std::vector<PianoColumn>& got, const std::vector<Span>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE("entry " + std::to_string(i));
    EXPECT_EQ(got[i].index, want[i].index);
    EXPECT_NEAR(got[i].left, want[i].left, 1e-5);
    EXPECT_NEAR(got[i].right, want[i].right, 1e-5);
    EXPECT_EQ(got[i].inserted, want[i].inserted);
  }
}

TEST(PianoColumns, DefaultLayoutWithoutNotesOrContinuity) {
  const std::vector<PianoColumn> table = piano_columns({}, 0.0f);
  expect_columns(table, {{-1, 0.0f, 0.1f}, {0, 0.1f, 0.3f}, {1, 0.3f, 0.5f}, {2, 0.5f, 0.7f}, {3, 0.7f, 0.95f},
                         {6, 0.95f, 1.0f}});
  for (const PianoColumn& c : table) {
    EXPECT_EQ(c.upper, kUpper);
    EXPECT_EQ(c.lower, kLower);
    EXPECT_FALSE(c.has_live);
  }
  // At continuity 0 a held note only keeps its column from growing more than
  // 0.08 past its default centre toward a free neighbour.
  expect_columns(piano_columns(std::vector{live(0.9f, 2)}, 0.0f),
                 {{-1, 0.0f, 0.1f}, {0, 0.1f, 0.3f}, {1, 0.3f, 0.5f}, {2, 0.5f, 0.68f}, {3, 0.68f, 0.95f},
                  {6, 0.95f, 1.0f}});
}

TEST(PianoFitTest, LineThroughTheNotes) {
  struct Case {
    const char* name;
    std::vector<NoteRecord> records;
    float slope;
    float intercept;
  };
  const Case cases[] = {
      {"none", {}, 0.2f, 0.2f},
      {"one column: mean offset", {live(0.5f, 2), ghost(0.6f, 2)}, 0.2f, 0.15f},
      {"held at 0.2, 0.35, 0.5", {live(0.2f, 0), live(0.35f, 1), live(0.5f, 2)}, 0.15f, 0.2f},
      {"first of the lowest, last of the highest column",
       {live(0.2f, 0), ghost(0.1f, 0), live(0.5f, 2), ghost(0.55f, 2)},
       0.175f,
       0.2f},
      {"slope at least 0.04", {live(0.3f, 0), live(0.32f, 3)}, 0.04f, 0.2f},
      {"slope at most 0.2", {live(0.1f, 0), live(0.9f, 1)}, 0.2f, 0.7f},
      {"strip notes stay out of the fit", {strip_bass(0.05f), live(0.35f, 1)}, 0.2f, 0.15f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PianoFit fit = fit_piano_line(c.records);
    EXPECT_NEAR(fit.slope, c.slope, 1e-6);
    EXPECT_NEAR(fit.intercept, c.intercept, 1e-6);
  }
}

TEST(PianoColumns, ContinuousPlayingNarrowsColumnsToTheHand) {
  const std::vector<PianoColumn> table = piano_columns(std::vector{live(0.2f, 0), live(0.35f, 1), live(0.5f, 2)}, 1.0f);
  // Columns 0.15 apart reach up to column 5 (0.95 - 0.2 is exactly five of
  // them); the bass and low columns split halfway between their notes, with a
  // gap; the two empty upper columns share what is left.
  expect_columns(table, {{-1, 0.0f, 0.1f},
                         {0, 0.1f, 0.255f},
                         {1, 0.295f, 0.425f},
                         {2, 0.425f, 0.575f},
                         {3, 0.575f, 0.725f},
                         {4, 0.725f, 0.8375f},
                         {5, 0.8375f, 0.95f},
                         {6, 0.95f, 1.0f}});
  // The band of a held middle note sits around it, within its limits.
  EXPECT_NEAR(table[1].upper, 2.0f / 3.0f, 1e-6);
  EXPECT_NEAR(table[1].lower, 1.0f / 3.0f, 1e-6);
  EXPECT_TRUE(table[1].has_live);
  EXPECT_EQ(table[4].upper, kUpper);
  EXPECT_FALSE(table[4].has_live);
}

TEST(PianoColumns, Refinements) {
  struct Case {
    const char* name;
    std::vector<NoteRecord> records;
    float continuity;
    std::vector<Span> want;
  };
  const Case cases[] = {
      {"a right-strip note pulls columns 4 and 5 to fixed places",
       {live(0.97f, 6, false)},
       1.0f,
       {{-1, 0.0f, 0.1f},
        {1, 0.1f, 0.25f},
        {2, 0.25f, 0.4f},
        {3, 0.4f, 2.0f / 3.0f},
        {4, 2.0f / 3.0f, 97.0f / 120.0f},
        {5, 97.0f / 120.0f, 0.95f},
        {6, 0.95f, 1.0f}}},
      {"two empty upper columns share their span",
       {live(0.12f, 1)},
       1.0f,
       {{-1, 0.0f, 0.1f},
        {0, 0.1f, 0.115f},
        {1, 0.115f, 0.25f},
        {2, 0.25f, 0.42f},
        {3, 0.42f, 0.62f},
        {4, 0.62f, 0.785f},
        {5, 0.785f, 0.95f},
        {6, 0.95f, 1.0f}}},
      {"a column narrower than 0.1 takes room from the one before",
       {live(0.12f, 0), live(0.2f, 1), live(0.28f, 2)},
       1.0f,
       {{-1, 0.0f, 0.1f}, {0, 0.1f, 0.15f}, {1, 0.15f, 0.25f}, {2, 0.25f, 0.4f}, {3, 0.4f, 0.5f}, {5, 0.5f, 0.95f},
        {6, 0.95f, 1.0f}}},
      {"the bass on the strip opens the bass octave before the low column",
       {strip_bass(0.05f), live(0.35f, 1)},
       0.0f,
       {{-1, 0.0f, 0.1f},
        {0, 0.1f, 0.15f},
        {0, 0.15f, 0.3f, true},
        {1, 0.3f, 0.48f},
        {2, 0.48f, 0.7f},
        {3, 0.7f, 0.95f},
        {6, 0.95f, 1.0f}}},
      {"the bass on the strip alone: the columns start at the low one",
       {strip_bass(0.05f)},
       1.0f,
       {{-1, 0.0f, 0.1f}, {1, 0.1f, 0.5f}, {2, 0.5f, 0.7f}, {3, 0.7f, 0.95f}, {6, 0.95f, 1.0f}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_columns(piano_columns(c.records, c.continuity), c.want);
  }
}

// A finger landing at time 10 after a pause, decided in the next frame, lifted in the third.
std::string first_finger(float x, float y, float size = 0.5f) {
  const std::string contact = "1 " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(size) + " 0 t";
  return "10 - " + contact + "\n10.01 - " + contact + "\n10.02 -\n";
}

TEST(PianoNotes, FirstFingerAfterAPause) {
  struct Case {
    float x, y;
    const char* log;
  };
  const Case cases[] = {
      {0.25f, 0.5f, "2: note down 1 S none v3\n3: note up 1 S none v3"},
      {0.35f, 0.5f, "2: note down 1 L none v3\n3: note up 1 L none v3"},
      {0.55f, 0.5f, "2: note down 1 D none v3\n3: note up 1 D none v3"},
      {0.8f, 0.5f, "2: note down 1 R none v3\n3: note up 1 R none v3"},
      {0.35f, 0.9f, "2: note down 1 L above v3\n3: note up 1 L above v3"},
      {0.35f, 0.1f, "2: note down 1 L below v3\n3: note up 1 L below v3"},
      // The left strip: the bass; its lowest part is always the strongest.
      {0.05f, 0.5f, "2: note down 1 S none v3\n3: note up 1 S none v3"},
      {0.05f, 0.9f, "2: note down 1 S above v3\n3: note up 1 S above v3"},
      {0.05f, 0.05f, "2: note down 1 S none v1\n3: note up 1 S none v1"},
      // The right strip: the high note an octave up; its middle is a one-shot tap.
      {0.97f, 0.5f, "2: note down -1 R+ none v3"},
      {0.97f, 0.9f, "2: note down 1 R+ above v3\n3: note up 1 R+ above v3"},
      {0.97f, 0.1f, "2: note down 1 R+ below v3\n3: note up 1 R+ below v3"},
      // Low in the right third of the last column, next to the strip: the strip's note.
      {0.75f, 0.1f, "2: note down 1 R below v3\n3: note up 1 R below v3"},
      {0.9f, 0.1f, "2: note down 1 R+ below v3\n3: note up 1 R+ below v3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("x " + std::to_string(c.x) + " y " + std::to_string(c.y));
    expect_replay(EngineMode::piano, first_finger(c.x, c.y), c.log);
  }
}

TEST(PianoNotes, WhatATouchHoldsAfterItsNote) {
  struct Case {
    float x, y;
    bool active;
    int column;
    bool middle;
    bool strip;
  };
  const Case cases[] = {
      {0.35f, 0.5f, true, 1, true, false},   {0.35f, 0.9f, true, 1, false, false},
      {0.05f, 0.5f, true, 0, true, true},    {0.05f, 0.9f, false, -1, false, false},
      {0.05f, 0.05f, false, -1, false, false}, {0.97f, 0.5f, true, 6, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("x " + std::to_string(c.x) + " y " + std::to_string(c.y));
    Result<std::vector<ScriptStep>> steps = parse_frame_script(first_finger(c.x, c.y));
    ASSERT_TRUE(steps.ok());
    steps->pop_back();  // keep the finger down
    TrackpadEngine engine = engine_for_mode(EngineMode::piano);
    replay(engine, *steps);
    const TouchState& s = engine.touches.at(1);
    EXPECT_TRUE(s.noted);
    EXPECT_EQ(s.active, c.active);
    EXPECT_EQ(s.column, c.column);
    EXPECT_EQ(s.middle, c.middle);
    EXPECT_EQ(s.strip, c.strip);
  }
}

TEST(PianoNotes, DecidedOnceWhenSettledTouchingAndLargeEnough) {
  expect_replay(EngineMode::piano, R"(
      10     - 1 0.55 0.5 0.5 0 t
      10.005 - 1 0.55 0.5 0.5 0 t
      10.009 - 1 0.55 0.5 0.5 0 t
      10.02  - 1 0.25 0.9 0.9 0 t
      10.03  -)",
                "3: note down 1 D none v3\n5: note up 1 D none v3");
  // Not touching, then too light: the note waits for both.
  expect_replay(EngineMode::piano, R"(
      10    - 1 0.55 0.5 0.5 0 f
      10.1  - 1 0.55 0.5 0.5 0 f
      10.2  - 1 0.55 0.5 0.1 0 t
      10.3  - 1 0.55 0.5 0.15 0 t
      10.4  -)",
                "4: note down 1 D none v4\n5: note up 1 D none v4");
}

TEST(PianoNotes, VelocityBySizeAndModifier) {
  struct Case {
    float size;
    const char* log;
  };
  const Case cases[] = {
      {1.2f, "2: note down 1 D none v1\n3: note up 1 D none v1"},
      {0.8f, "2: note down 1 D none v1\n3: note up 1 D none v1"},
      {0.79f, "2: note down 1 D none v2\n3: note up 1 D none v2"},
      {0.54f, "2: note down 1 D none v2\n3: note up 1 D none v2"},
      {0.53f, "2: note down 1 D none v3\n3: note up 1 D none v3"},
      {0.3f, "2: note down 1 D none v3\n3: note up 1 D none v3"},
      {0.29f, "2: note down 1 D none v4\n3: note up 1 D none v4"},
      {0.15f, "2: note down 1 D none v4\n3: note up 1 D none v4"},
      {0.14f, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("size " + std::to_string(c.size));
    expect_replay(EngineMode::piano, first_finger(0.55f, 0.5f, c.size), c.log);
  }
  // A light finger resting in the bottom-left corner makes every note the strongest.
  expect_replay(EngineMode::piano, R"(
      10    - 9 0.05 0.05 0.3 0 t
      10.01 - 9 0.05 0.05 0.3 0 t | 1 0.55 0.5 0.2 0 t
      10.02 - 9 0.05 0.05 0.3 0 t | 1 0.55 0.5 0.2 0 t
      10.03 -)",
                R"(2: note down 9 S none v1
                   3: note down 1 D none v1
                   4: note up 9 S none v1
                   4: note up 1 D none v1)");
}

TEST(PianoNotes, SecondFingerOnTheSameNote) {
  // Within 0.1 s it is the same press: nothing is played.
  expect_replay(EngineMode::piano, R"(
      10    - 1 0.25 0.5 0.5 0 t
      10.01 - 1 0.25 0.5 0.5 0 t
      10.05 - 1 0.25 0.5 0.5 0 t | 2 0.27 0.5 0.5 0 t
      10.06 - 1 0.25 0.5 0.5 0 t | 2 0.27 0.5 0.5 0 t
      10.1  -)",
                R"(2: note down 1 S none v3
                   5: note up 1 S none v3)");
  // Later it takes the note over; the first finger sounds on until it lifts.
  TrackpadEngine engine = engine_for_mode(EngineMode::piano);
  Result<std::vector<ScriptStep>> steps = parse_frame_script(R"(
      10    - 1 0.25 0.5 0.5 0 t
      10.01 - 1 0.25 0.5 0.5 0 t
      10.2  - 1 0.25 0.5 0.5 0 t | 2 0.27 0.5 0.5 0 t
      10.21 - 1 0.25 0.5 0.5 0 t | 2 0.27 0.5 0.5 0 t
      10.22 - 2 0.27 0.5 0.5 0 t)");
  ASSERT_TRUE(steps.ok());
  EXPECT_EQ(replay(engine, *steps), (std::vector<std::string>{"2: note down 1 S none v3", "4: note down 2 S none v3",
                                                              "5: note up 1 S none v3"}));
  // The old finger gave up its column, so it leaves no ghost.
  EXPECT_TRUE(engine.ghosts.empty());
  EXPECT_TRUE(engine.touches.at(2).active);
}

TEST(PianoNotes, SnapsToTheNearestHeldNoteByWeightedDistance) {
  // Finger 1 holds L in the middle, finger 2 D above; finger 3 lands in L's
  // column but nearer to finger 2 by |dx| + 0.3 |dy|: it plays D in the middle.
  expect_replay(EngineMode::piano, R"(
      10    - 1 0.35 0.5 0.5 0 t
      10.01 - 1 0.35 0.5 0.5 0 t
      10.02 - 1 0.35 0.5 0.5 0 t | 2 0.55 0.9 0.5 0 t
      10.03 - 1 0.35 0.5 0.5 0 t | 2 0.55 0.9 0.5 0 t
      10.04 - 1 0.35 0.5 0.5 0 t | 2 0.55 0.9 0.5 0 t | 3 0.42 0.85 0.5 0 t
      10.05 - 1 0.35 0.5 0.5 0 t | 2 0.55 0.9 0.5 0 t | 3 0.42 0.85 0.5 0 t)",
                R"(2: note down 1 L none v3
                   4: note down 2 D above v3
                   6: note down 3 D none v3)");
  // Nearer to finger 1 by the weighted distance (though not by the plain sum):
  // it keeps its own column and band.
  expect_replay(EngineMode::piano, R"(
      10    - 1 0.35 0.5 0.5 0 t
      10.01 - 1 0.35 0.5 0.5 0 t
      10.02 - 1 0.35 0.5 0.5 0 t | 2 0.6 0.9 0.5 0 t
      10.03 - 1 0.35 0.5 0.5 0 t | 2 0.6 0.9 0.5 0 t
      10.04 - 1 0.35 0.5 0.5 0 t | 2 0.6 0.9 0.5 0 t | 3 0.4 0.9 0.5 0 t
      10.05 - 1 0.35 0.5 0.5 0 t | 2 0.6 0.9 0.5 0 t | 3 0.4 0.9 0.5 0 t)",
                R"(2: note down 1 L none v3
                   4: note down 2 D above v3
                   6: note down 3 L above v3)");
}

TEST(PianoNotes, LowRightAfterTheNextColumnWasReleasedPlaysThatColumn) {
  const auto script = [](float x) {
    const std::string finger = "2 " + std::to_string(x) + " 0.1 0.5 0 t";
    return "10 - 1 0.55 0.5 0.5 0 t\n10.01 - 1 0.55 0.5 0.5 0 t\n10.02 -\n10.03 - " + finger + "\n10.04 - " + finger;
  };
  TrackpadEngine engine = engine_for_mode(EngineMode::piano);
  Result<std::vector<ScriptStep>> steps = parse_frame_script(script(0.45f));
  ASSERT_TRUE(steps.ok());
  EXPECT_EQ(replay(engine, *steps), (std::vector<std::string>{"2: note down 1 D none v3", "3: note up 1 D none v3",
                                                              "5: note down 2 D below v3"}));
  ASSERT_EQ(engine.ghosts.size(), 1u);
  EXPECT_EQ(engine.ghosts[0].column, 2);
  EXPECT_TRUE(engine.ghosts[0].middle);
  EXPECT_FALSE(engine.ghosts[0].live);
  EXPECT_EQ(engine.touches.at(2).column, 2);
  // A new note clears the released column.
  EXPECT_FALSE(engine.last_released_column.has_value());
  // Further left in the column it stays the column's own note.
  expect_replay(EngineMode::piano, script(0.35f),
                "2: note down 1 D none v3\n3: note up 1 D none v3\n5: note down 2 L below v3");
}

TEST(PianoNotes, BassOnTheStripMovesTheColumnsAndOpensItsOctave) {
  // Finger 1 holds the bass on the strip: the columns start at L, so finger 2
  // at 0.4 plays L. With both held, room opens for the bass an octave up
  // between the strip and L; its upper and lower bands play the bass with cmd.
  const auto script = [](float y) {
    const std::string third = "3 0.2 " + std::to_string(y) + " 0.5 0 t";
    return "10 - 1 0.05 0.5 0.5 0 t\n10.01 - 1 0.05 0.5 0.5 0 t\n"
           "10.02 - 1 0.05 0.5 0.5 0 t | 2 0.4 0.5 0.5 0 t\n10.03 - 1 0.05 0.5 0.5 0 t | 2 0.4 0.5 0.5 0 t\n"
           "10.04 - 1 0.05 0.5 0.5 0 t | 2 0.4 0.5 0.5 0 t | " + third + "\n"
           "10.05 - 1 0.05 0.5 0.5 0 t | 2 0.4 0.5 0.5 0 t | " + third;
  };
  const std::pair<float, const char*> cases[] = {{0.5f, "S+ none"}, {0.9f, "S above"}, {0.1f, "S below"}};
  for (const auto& [y, note] : cases) {
    SCOPED_TRACE(y);
    expect_replay(EngineMode::piano, script(y),
                  std::string("2: note down 1 S none v3\n4: note down 2 L none v3\n6: note down 3 ") + note + " v3");
  }
}

TEST(PianoNotes, ArmedCornerTouchRestsUntilItLeavesItsCorner) {
  expect_replay(EngineMode::piano, R"(
      10   - 1 0.04 0.96 0.5 0 t
      10.1 - 1 0.04 0.96 0.5 0 t
      10.2 - 1 0.06 0.94 0.5 0 t
      10.3 - 1 0.3 0.94 0.5 0 t
      10.4 -)",
                "4: note down 1 L above v3\n5: note up 1 L above v3");
  // Not lone (another finger is down): it plays where it is, as the strip's note.
  expect_replay(EngineMode::piano, R"(
      10   - 1 0.04 0.96 0.5 0 t | 2 0.55 0.5 0.5 0 t
      10.1 - 1 0.04 0.96 0.5 0 t | 2 0.55 0.5 0.5 0 t
      10.2 -)",
                R"(2: note down 1 S above v3
                   2: note down 2 D none v3
                   3: note up 1 S above v3
                   3: note up 2 D none v3)");
}

TEST(PianoNotes, LiftedHeldNotesBecomeGhostsUntilAPause) {
  TrackpadEngine engine = engine_for_mode(EngineMode::piano);
  Result<std::vector<ScriptStep>> steps = parse_frame_script(R"(
      10    - 1 0.35 0.5 0.5 0 t | 2 0.97 0.5 0.5 0 t | 3 0.8 0.9 0.5 0 t
      10.01 - 1 0.35 0.5 0.5 0 t | 2 0.97 0.5 0.5 0 t | 3 0.8 0.9 0.5 0 t
      10.02 -)");
  ASSERT_TRUE(steps.ok());
  replay(engine, *steps);
  // Ascending id; the one-shot of the right strip holds column 6 as well.
  ASSERT_EQ(engine.ghosts.size(), 3u);
  EXPECT_EQ(engine.ghosts[0].column, 1);
  EXPECT_EQ(engine.ghosts[1].column, 6);
  EXPECT_EQ(engine.ghosts[2].column, 3);
  EXPECT_FALSE(engine.ghosts[2].middle);
  // The greatest released middle column at most 5.
  EXPECT_EQ(engine.last_released_column, 1);

  TrackpadFrame later;
  later.timestamp = 11.4;
  drive_frame(engine, later, [](const TrackpadUiEvent&) {});
  EXPECT_EQ(engine.ghosts.size(), 3u);
  later.timestamp = 13.0;
  drive_frame(engine, later, [](const TrackpadUiEvent&) {});
  EXPECT_TRUE(engine.ghosts.empty());
}

}  // namespace
}  // namespace quiravo::trackpad_viz::testing
