// Touch tracking before and after the layouts: continuity from the frame gap,
// the corner gestures and the mode toggle, the click latch and its modifier,
// the bottom-right rest, and what a pause forgets.
#include "trackpad_viz/src/touch_tracking.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "frame_script.h"
#include "trackpad_viz/src/driver.h"

namespace quiravo::trackpad_viz::testing {
namespace {

TEST(TouchTracking, ContinuityOfANewTouchFollowsTheFrameGap) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double gap;  // infinite: the engine's first frame
    float continuity;
  };
  const Case cases[] = {{inf, 0.0f}, {0.75, 0.5f}, {0.01, 1.0f - 0.01f / 1.5f}, {1.5, 0.0f}, {3.0, 0.0f},
                        {-1.0, 1.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.gap);
    TrackpadEngine engine = engine_for_mode(EngineMode::piano);
    if (!std::isinf(c.gap)) run_engine(engine, TrackpadFrame{{}, 10.0, false, false});
    const double t = std::isinf(c.gap) ? 10.0 : 10.0 + c.gap;
    run_engine(engine, TrackpadFrame{{{4, 0.5f, 0.5f, 0.5f, 0.0f, true}}, t, false, false});
    EXPECT_NEAR(engine.touches.at(4).continuity, c.continuity, 1e-6);
    EXPECT_EQ(engine.prev_frame_time, t);
  }
}

TEST(TouchTracking, FirstFrameOfAnEngine) {
  TrackpadEngine engine = engine_for_mode(EngineMode::guitar);
  run_engine(engine, TrackpadFrame{{{1, 0.3f, 0.6f, 0.5f, 2.0f, false}}, 3.0, false, false});
  const TouchState& s = engine.touches.at(1);
  EXPECT_EQ(s.start_time, 3.0);
  EXPECT_EQ(s.pos.x, 0.3f);
  EXPECT_EQ(s.prev_pos.y, 0.6f);
  EXPECT_EQ(s.vy, 2.0f);
  EXPECT_EQ(s.down_x, 0.3f);
  EXPECT_EQ(s.continuity, 0.0f);
  EXPECT_FALSE(s.has_touched);
  EXPECT_TRUE(engine.relearn_orientation);
  EXPECT_EQ(engine.last_playing_time, 3.0);
}

// A lone touch resting at `where` from 10 s to 11 s, lifted at 11.1 s.
std::string corner_rest(const char* where) {
  const std::string c = std::string("1 ") + where + " 0.5 0 t";
  return "10 - " + c + "\n10.5 - " + c + "\n11 - " + c + "\n11.1 -";
}

TEST(CornerGesture, ALoneTopCornerRestSwitchesBetweenTheStringModes) {
  struct Case {
    EngineMode mode;
    const char* where;
    const char* log;
  };
  const Case cases[] = {
      {EngineMode::guitar, "0.04 0.96", "4: mode fingerpick"},
      {EngineMode::guitar, "0.96 0.96", "4: mode fingerpick"},
      {EngineMode::fingerpick, "0.04 0.96", "4: mode guitar"},
      {EngineMode::fingerpick, "0.08 0.92", "4: mode guitar"},
      // Resting in a corner, piano plays nothing and switches nothing.
      {EngineMode::piano, "0.04 0.96", ""},
      // Bottom corners switch nothing; a lone bottom-left touch is not even a corner touch.
      {EngineMode::guitar, "0.96 0.04", ""},
      {EngineMode::guitar, "0.04 0.04", ""},
      {EngineMode::guitar, "0.09 0.96", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(mode_text(c.mode)) + " at " + c.where);
    expect_replay(c.mode, corner_rest(c.where), c.log);
  }
}

TEST(CornerGesture, ACornerTouchWithinASecondOfPlayingIsAnyTouch) {
  const auto script = [](const char* corner_time) {
    const double t = std::stod(corner_time);
    return std::string("10 - 2 0.5 0.5 0.5 0 t\n10.02 - 2 0.5 0.5 0.5 0 t\n10.03 -\n") + corner_time +
           " - 1 0.04 0.96 0.5 0 t\n" + std::to_string(t + 0.1) + " - 1 0.04 0.96 0.5 0 t\n" +
           std::to_string(t + 0.2) + " -";
  };
  expect_replay(EngineMode::guitar, script("10.5"), "");
  expect_replay(EngineMode::guitar, script("11.1"), "6: mode fingerpick");
  // In piano the unarmed corner touch plays the left strip's note.
  expect_replay(EngineMode::piano, script("10.5"),
                "2: note down 2 D none v3\n3: note up 2 D none v3\n5: note down 1 S above v3\n"
                "6: note up 1 S above v3");
}

TEST(CornerGesture, ALightBottomRightRestGrownIntoAPalmMutes) {
  expect_replay(EngineMode::guitar, R"(
      10   - 1 0.96 0.04 0.5 0 t
      10.1 - 1 0.96 0.04 0.5 0 t
      10.2 - 1 0.96 0.04 1.5 0 t
      10.3 -)",
                "3: mute");
  // In piano the light rest plays nothing while it stays in its corner.
  expect_replay(EngineMode::piano, R"(
      10   - 1 0.96 0.04 0.5 0 t
      10.1 - 1 0.96 0.04 0.5 0 t
      10.2 - 1 0.8 0.04 0.5 0 t
      10.3 -)",
                "3: note down 1 R below v3\n4: note up 1 R below v3");
}

// Piano: finger 1 (x 0.55) plays D, a click goes down in frame 3 and is held
// for 11 more frames (`hold`: one click flag a frame), then finger 2 (x 0.35,
// a light 0.2) lands at `late` and plays L with the velocity under test.
struct LatchCase {
  const char* name;
  float size1;
  const char* press;
  std::string hold;
  double late;
  const char* late_clicks;
  bool two_fingers;  // finger 3 (x 0.8) is down from frame 2 with size1, finger 1 gets 0.3
  int velocity;
};

std::string latch_script(const LatchCase& c) {
  const auto finger = [](int id, float x, float size) {
    return std::to_string(id) + " " + std::to_string(x) + " 0.5 " + std::to_string(size) + " 0 t";
  };
  const std::string held = c.two_fingers ? finger(1, 0.55f, 0.3f) + " | " + finger(3, 0.8f, c.size1)
                                         : finger(1, 0.55f, c.size1);
  std::string s = "10 - " + finger(1, 0.55f, c.two_fingers ? 0.3f : c.size1) + "\n10.01 - " + held + "\n";
  s += "10.02 " + std::string(c.press) + " " + held + "\n";
  for (std::size_t i = 0; i < c.hold.size(); ++i) {
    s += std::to_string(10.03 + 0.01 * i) + " " + c.hold[i] + " " + held + "\n";
  }
  const std::string late = held + " | " + finger(2, 0.35f, 0.2f);
  s += std::to_string(c.late) + " " + c.late_clicks + " " + late + "\n";
  s += std::to_string(c.late + 0.01) + " - " + late + "\n" + std::to_string(c.late + 0.02) + " -\n";
  return s;
}

TEST(ClickLatch, AClickHeldTwelveFramesByAFirmFingerLatchesIt) {
  const std::string held(11, '-');
  const LatchCase cases[] = {
      {"latched", 0.7f, "d", held, 10.14, "-", false, 1},
      {"latched, the click released afterwards", 0.7f, "d", held, 10.14, "u", false, 1},
      {"the click finger too light", 0.6f, "d", held, 10.14, "-", false, 4},
      {"the click released early", 0.7f, "d", "------u----", 10.14, "-", false, 4},
      {"press and release in one frame", 0.7f, "du", held, 10.14, "-", false, 4},
      {"the click released on the twelfth frame", 0.7f, "d", std::string(10, '-'), 10.13, "u", false, 4},
      {"a pause drops the latch", 0.7f, "d", held, 11.74, "-", false, 4},
      {"the click marks the finger that came down last", 0.7f, "d", held, 10.14, "-", true, 1},
      {"the last finger too light", 0.5f, "d", held, 10.14, "-", true, 4},
  };
  for (const LatchCase& c : cases) {
    SCOPED_TRACE(c.name);
    const int frames = 3 + static_cast<int>(c.hold.size());
    const std::string first = c.two_fingers ? "" : "2: note down 1 D none " + std::string(c.size1 >= 0.54f ? "v2" : "v3");
    std::string log;
    if (c.two_fingers) {
      // Finger 1 alone plays D at 0.3; finger 3 lands in frame 2 and plays R.
      log = "2: note down 1 D none v3\n3: note down 3 R none " + std::string(c.size1 >= 0.54f ? "v2" : "v3") + "\n";
    } else {
      log = first + "\n";
    }
    const std::string v = "v" + std::to_string(c.velocity);
    log += std::to_string(frames + 2) + ": note down 2 L none " + v + "\n";
    Result<std::vector<ScriptStep>> steps = parse_frame_script(latch_script(c));
    ASSERT_TRUE(steps.ok()) << steps.error().full_text();
    TrackpadEngine engine = engine_for_mode(EngineMode::piano);
    std::vector<std::string> got = replay(engine, *steps);
    // The releases of the last frame are not the point here.
    std::erase_if(got, [&](const std::string& line) { return line.starts_with(std::to_string(frames + 3) + ":"); });
    EXPECT_EQ(got, lines_of(log)) << latch_script(c);
  }
}

TEST(ClickLatch, TheLatchEndsWhenItsFingerLifts) {
  TrackpadEngine engine = engine_for_mode(EngineMode::piano);
  const LatchCase c{"", 0.7f, "d", std::string(11, '-'), 10.14, "-", false, 1};
  Result<std::vector<ScriptStep>> steps = parse_frame_script(latch_script(c));
  ASSERT_TRUE(steps.ok());
  steps->resize(14);  // up to the frame that latches
  replay(engine, *steps);
  EXPECT_EQ(engine.latched_contact, 1);
  EXPECT_EQ(engine.click_contact, -1);
  run_engine(engine, TrackpadFrame{{{2, 0.35f, 0.5f, 0.2f, 0.0f, true}}, 10.2, false, false});
  EXPECT_EQ(engine.latched_contact, -1);
}

TEST(Pause, FramesMoreThanOneAndAHalfSecondsApartForgetGhostsClickAndLatch) {
  TrackpadEngine engine = engine_for_mode(EngineMode::piano);
  const TrackpadFrame held{{{3, 0.5f, 0.5f, 0.7f, 0.0f, true}, {4, 0.6f, 0.5f, 0.7f, 0.0f, true}}, 10.0, false, false};
  run_engine(engine, held);
  engine.ghosts.push_back({{0.5f, 0.5f}, 2, false, true, false});
  engine.latched_contact = 3;
  engine.click_contact = 4;
  engine.orientation = 0;
  engine.relearn_orientation = false;
  TrackpadFrame later = held;
  later.timestamp = 11.4;
  run_engine(engine, later);
  EXPECT_EQ(engine.ghosts.size(), 1u);
  EXPECT_EQ(engine.latched_contact, 3);
  EXPECT_EQ(engine.click_contact, 4);
  later.timestamp = 13.0;
  run_engine(engine, later);
  EXPECT_TRUE(engine.ghosts.empty());
  EXPECT_EQ(engine.latched_contact, -1);
  EXPECT_EQ(engine.click_contact, -1);
  EXPECT_FALSE(engine.relearn_orientation);
  later.timestamp = 18.1;
  run_engine(engine, later);
  EXPECT_TRUE(engine.relearn_orientation);
  EXPECT_EQ(engine.orientation, 0);
}

}  // namespace
}  // namespace quiravo::trackpad_viz::testing
