// The per-frame driver: mode and mute reports, matching each note to the
// contact that plays it, releasing changed notes before new presses and lifted
// notes after them, and mode switches that keep or drop the touches.
#include "trackpad_viz/src/driver.h"

#include <gtest/gtest.h>

#include <string>

#include "frame_script.h"

namespace quiravo::trackpad_viz::testing {
namespace {

TEST(Driver, AFreshEngineReportsNoModeChange) {
  for (const EngineMode mode : {EngineMode::piano, EngineMode::autospread, EngineMode::guitar, EngineMode::fingerpick}) {
    SCOPED_TRACE(mode_text(mode));
    const std::vector<std::string> log =
        replay_script(mode, "10 - 1 0.5 0.2 0.5 0 t\n10.25 - 1 0.5 0.55 0.5 0 t\n10.5 -");
    EXPECT_FALSE(log.empty());
    for (const std::string& line : log) EXPECT_EQ(line.find("mode"), std::string::npos) << line;
  }
}

TEST(Driver, TwoContactsWithOneNoteEachGetTheirOwn) {
  // Both fingers pluck R in one frame: the first event goes to the first
  // contact in frame order, the second to the other one.
  expect_replay(EngineMode::fingerpick, R"(
      10    - 2 0.6 0.55 0.5 0 t | 1 0.4 0.55 0.5 0 t
      10.01 - 2 0.6 0.55 0.5 0 t | 1 0.4 0.55 0.5 0 t
      10.02 - 1 0.4 0.55 0.5 0 t
      10.03 -)",
                R"(2: note down 2 R none v3
                   2: note down 1 R none v3
                   3: note up 2 R none v3
                   4: note up 1 R none v3)");
}

TEST(Driver, ALiftedNoteIsReleasedAfterTheFramesNewNotes) {
  expect_replay(EngineMode::piano, R"(
      10    - 1 0.25 0.5 0.5 0 t
      10.01 - 1 0.25 0.5 0.5 0 t
      10.02 - 1 0.25 0.5 0.5 0 t | 2 0.55 0.5 0.5 0 t
      10.03 - 2 0.55 0.5 0.5 0 t
      10.04 -)",
                R"(2: note down 1 S none v3
                   4: note down 2 D none v3
                   4: note up 1 S none v3
                   5: note up 2 D none v3)");
}

TEST(Driver, AutospreadReportsNoNotes) {
  TrackpadEngine engine = engine_for_mode(EngineMode::autospread);
  Result<std::vector<ScriptStep>> steps = parse_frame_script(R"(
      10    - 1 0.5 0.5 0.5 0 t | 2 0.1 0.1 0.5 0 t
      10.25 - 1 0.5 0.5 0.5 0 t | 2 0.1 0.1 0.5 0 t
      10.5  - 2 0.1 0.1 1.5 0 t
      10.75 -)");
  ASSERT_TRUE(steps.ok());
  int frame = 0;
  for (const ScriptStep& step : *steps) {
    ++frame;
    drive_frame(engine, step.frame, [&](const TrackpadUiEvent& e) {
      EXPECT_TRUE(std::holds_alternative<AutospreadUiEvent>(e)) << frame << ": " << format_ui_event(e);
    });
    EXPECT_TRUE(engine.reported_notes.empty()) << frame;
  }
}

TEST(Driver, PianoToGuitarKeepsTheTouches) {
  // The held piano finger is the strummer at once: it sweeps from where it was.
  expect_replay(EngineMode::piano, R"(
      10    - 1 0.55 0.5 0.5 0 t
      10.01 - 1 0.55 0.5 0.5 0 t
      mode guitar
      10.02 - 1 0.55 0.2 0.5 0 t
      10.03 -)",
                R"(2: note down 1 D none v3
                   3: mode guitar
                   3: note up 1 D none v3
                   3: note down -1 D none v3
                   3: note down 1 L none v3
                   4: note up 1 L none v3)");
}

TEST(Driver, AutospreadToPianoStartsTheTouchesAfresh) {
  // The finger down across the switch is a new piano finger; its zone is
  // dropped without a release.
  expect_replay(EngineMode::autospread, R"(
      12.25 - 1 0.55 0.5 0.5 0 t
      12.5  - 1 0.55 0.5 0.5 0 t
      mode piano
      12.75 - 1 0.55 0.5 0.5 0 t
      13    - 1 0.55 0.5 0.5 0 t
      13.25 -)",
                R"(2: spread down 1 z14 v3 t=12500
                   3: mode piano
                   4: note down 1 D none v3
                   5: note up 1 D none v3)");
  // The other way, a reported piano note is still released when its finger lifts.
  expect_replay(EngineMode::piano, R"(
      10    - 1 0.55 0.5 0.5 0 t
      10.25 - 1 0.55 0.5 0.5 0 t
      mode autospread
      10.5  - 1 0.55 0.5 0.5 0 t
      10.75 - 1 0.55 0.5 0.5 0 t
      11    -)",
                R"(2: note down 1 D none v3
                   3: mode autospread
                   4: spread down 1 z14 v3 t=10750
                   5: spread up 1 z14 v3 t=11000
                   5: note up 1 D none v3)");
}

TEST(Driver, ReportedModeSetByTheCallerIsNotReportedAgain) {
  TrackpadEngine engine = engine_for_mode(EngineMode::piano);
  set_engine_mode(engine, EngineMode::autospread);
  engine.reported_mode = engine.mode;
  std::vector<std::string> log;
  drive_frame(engine, TrackpadFrame{{{1, 0.5f, 0.5f, 0.5f, 0.0f, true}}, 1.0, false, false},
              [&](const TrackpadUiEvent& e) { log.push_back(format_ui_event(e)); });
  EXPECT_TRUE(log.empty());
}

TEST(Driver, MuteIsReportedOncePerPalmRest) {
  expect_replay(EngineMode::fingerpick, R"(
      10    - 9 0.9 0.1 1.5 0 t
      10.01 - 9 0.9 0.1 1.5 0 t | 1 0.5 0.55 0.5 0 t
      10.02 - 9 0.9 0.1 1.5 0 t | 1 0.5 0.55 0.5 0 t
      10.03 - 1 0.5 0.55 0.5 0 t
      10.04 - 1 0.5 0.55 0.5 0 t | 8 0.95 0.05 1.6 0 t
      10.05 -)",
                R"(1: mute
                   3: note down 1 R none v3
                   5: mute
                   6: note up 1 R none v3)");
}

}  // namespace
}  // namespace quiravo::trackpad_viz::testing
