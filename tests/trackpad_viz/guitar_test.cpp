// The string modes: which strings a strum crosses and in what order, the
// retrigger guard, the strummer, velocity by landing place, the palm mute and
// the learned orientation; fingerpick strings, bands, plucks and slides.
#include "trackpad_viz/src/guitar.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "frame_script.h"

namespace quiravo::trackpad_viz::testing {
namespace {

// Builds a touching contact; std::to_string prints each float with six decimals, so 0.3f becomes
// "0.300000".
std::string contact(int id, float x, float y, float size = 0.5f, float vy = 0.0f) {
  return std::to_string(id) + " " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(size) + " " +
         std::to_string(vy) + " t";
}

// Six strings are spaced evenly from 0.15 to 0.85: 0.15, 0.29, 0.43, 0.57, 0.71, 0.85. The first
// check pins the exact float arithmetic and the second the 0.14 spacing; a single string sits in
// the middle.
TEST(GuitarStrings, FixedPositionsFromTheFloatFactor) {
  const std::vector<float> six = guitar_string_positions(6);
  ASSERT_EQ(six.size(), 6u);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(six[i], static_cast<float>(i) * 0.70000005f / 5.0f + 0.15f) << i;
    EXPECT_NEAR(six[i], 0.15 + 0.14 * i, 1e-6) << i;
  }
  EXPECT_EQ(guitar_string_positions(1), std::vector<float>{0.5f});
  EXPECT_EQ(string_count_in_use(engine_for_mode(EngineMode::guitar)), 6);
}

// The finger sweeps at x 0.3 across strings at 0.15 (S), 0.29 (L), 0.43 (D), 0.57 (R), 0.71 (L+)
// and 0.85 (D+). Going from 0.2 to 0.25 with vy 10 looks ahead 0.12, to 0.37, and crosses L only;
// vy 100 is capped at 0.2 and reaches 0.45, crossing D too. Going from 0.5 to 0.45 with vy -10
// reaches 0.33 and crosses D only.
TEST(GuitarStrum, CrossesTheStringsOfTheSweepInItsDirection) {
  struct Case {
    float y0, y1, vy;
    std::vector<const char*> strings;  // in emission order
  };
  const Case cases[] = {
      {0.2f, 0.5f, 0.0f, {"L", "D"}},
      {0.2f, 0.25f, 0.0f, {}},
      // The velocity looks 12 ms ahead, at most 0.2, and never turns a sweep round.
      {0.2f, 0.25f, 10.0f, {"L"}},
      {0.2f, 0.25f, 100.0f, {"L", "D"}},
      {0.5f, 0.45f, -10.0f, {"D"}},
      {0.5f, 0.45f, 10.0f, {}},
      {0.9f, 0.1f, 0.0f, {"D+", "L+", "R", "D", "L", "S"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.y0) + " -> " + std::to_string(c.y1) + " vy " + std::to_string(c.vy));
    // Two frames 10 ms apart with no lift, so the strummer's last string is never released in the
    // log.
    const std::string script = "10 - " + contact(1, 0.3f, c.y0) + "\n10.01 - " + contact(1, 0.3f, c.y1, 0.5f, c.vy);
    std::string log;
    for (std::size_t i = 0; i < c.strings.size(); ++i) {
      // Only the last string is the strummer's note; the others are taps.
      const char* tid = i + 1 == c.strings.size() ? "1" : "-1";
      // Every note is v2 because the strummer landed at x 0.3.
      log += std::string("2: note down ") + tid + " " + c.strings[i] + " none v2\n";
    }
    expect_replay(EngineMode::guitar, script, log);
  }
}

// The return sweep at 10.2 crosses D and then L. The strummer's held D is released first, D sounds
// again as a tap, and L becomes the held note, released by the lift in frame 4.
TEST(GuitarStrum, BackAndForthReleasesTheOldStringBeforeTheNew) {
  expect_replay(EngineMode::guitar, R"(
      10    - 1 0.3 0.2 0.5 0 t
      10.01 - 1 0.3 0.5 0.5 0 t
      10.2  - 1 0.3 0.2 0.5 0 t
      10.3  -)",
                R"(2: note down -1 L none v2
                   2: note down 1 D none v2
                   3: note up 1 D none v2
                   3: note down -1 D none v2
                   3: note down 1 L none v2
                   4: note up 1 L none v2)");
}

// Each move between 0.27 and 0.31 crosses L at 0.29. The crossings at 10.04, 10.06 and 10.08 fall
// within 80 ms of the note at 10.02, so they are silent. The crossing at 10.12 is 100 ms later and
// sounds as a tap, while finger 1 keeps holding its L until it lifts.
TEST(GuitarStrum, AStringSoundsOnceIn80Milliseconds) {
  // A finger jittering across the second string.
  expect_replay(EngineMode::guitar, R"(
      10    - 1 0.3 0.27 0.5 0 t
      10.02 - 1 0.3 0.31 0.5 0 t
      10.04 - 1 0.3 0.27 0.5 0 t
      10.06 - 1 0.3 0.31 0.5 0 t
      10.08 - 1 0.3 0.27 0.5 0 t
      10.12 - 1 0.3 0.31 0.5 0 t
      10.2  -)",
                R"(2: note down 1 L none v2
                   6: note down -1 L none v2
                   7: note up 1 L none v2)");
}

// The fingers sweep in opposite directions and only one of them strums. When finger 2 is larger it
// goes down across D and then L, and its landing at x 0.6 gives v3. Otherwise finger 1 goes up
// across L and D at v2, and a tie goes to finger 1.
TEST(GuitarStrum, TheLargestFingerStrums) {
  struct Case {
    float size1, size2;
    const char* log;
  };
  const Case cases[] = {
      {0.4f, 0.6f, "2: note down -1 D none v3\n2: note down 2 L none v3\n3: note up 2 L none v3"},
      {0.6f, 0.4f, "2: note down -1 L none v2\n2: note down 1 D none v2\n3: note up 1 D none v2"},
      {0.5f, 0.5f, "2: note down -1 L none v2\n2: note down 1 D none v2\n3: note up 1 D none v2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.size1) + " " + std::to_string(c.size2));
    // Finger 1 sweeps up at x 0.3, finger 2 down at x 0.6.
    const std::string script = "10 - " + contact(1, 0.3f, 0.2f, c.size1) + " | " + contact(2, 0.6f, 0.5f, c.size2) +
                               "\n10.01 - " + contact(1, 0.3f, 0.5f, c.size1) + " | " +
                               contact(2, 0.6f, 0.2f, c.size2) + "\n10.02 -";
    expect_replay(EngineMode::guitar, script, c.log);
  }
}

// The finger lands at y 0.35, between L and D. It moves sideways to x 0.5 without crossing a
// string, then crosses D in frame 3. The velocity follows the landing x, not x 0.5: 0.1 gives 1,
// 0.3 gives 2, 0.6 gives 3, 0.9 gives 4.
TEST(GuitarStrum, VelocityByWhereTheStrummerLanded) {
  const std::pair<float, int> cases[] = {{0.1f, 1}, {0.3f, 2}, {0.6f, 3}, {0.9f, 4}};
  for (const auto& [down_x, v] : cases) {
    SCOPED_TRACE(down_x);
    const std::string script = "10 - " + contact(1, down_x, 0.35f) + "\n10.01 - " + contact(1, 0.5f, 0.35f) +
                               "\n10.02 - " + contact(1, 0.5f, 0.5f) + "\n10.03 -";
    const std::string vel = std::to_string(v);
    expect_replay(EngineMode::guitar, script, "3: note down 1 D none v" + vel + "\n4: note up 1 D none v" + vel);
  }
}

// The palm mutes when it lands and is silent while held. The strum beside it goes on unchanged,
// and a new palm (id 10) mutes again in frame 4. The mutes do not release the held D, which ends
// only with the lift in frame 6.
TEST(GuitarMute, APalmAtTheBottomCornerMutesOnceAndDoesNotStrum) {
  expect_replay(EngineMode::guitar, R"(
      10    - 9 0.9 0.1 1.5 0 t | 1 0.3 0.2 0.5 0 t
      10.01 - 9 0.9 0.1 1.5 0 t | 1 0.3 0.5 0.5 0 t
      10.02 - 1 0.3 0.5 0.5 0 t
      10.03 - 10 0.85 0.15 1.4 0 t | 1 0.3 0.5 0.5 0 t
      10.04 - 10 0.85 0.15 1.4 0 t | 1 0.3 0.5 0.5 0 t
      10.05 -)",
                R"(1: mute
                   2: note down -1 L none v2
                   2: note down 1 D none v2
                   4: mute
                   6: note up 1 D none v2)");
  // Too small, too high or too far in: a strummer like any finger (it crosses nothing here).
  for (const char* palm : {"9 0.9 0.1 1.2 0 t", "9 0.9 0.2 1.5 0 t", "9 0.8 0.1 1.5 0 t"}) {
    // The palms at size 1.2, y 0.2 and x 0.8 each miss one of the muting palm's values (size at
    // least 1.4, y at most 0.15, x at least 0.85). Each one rests between strings, so the log
    // stays empty.
    SCOPED_TRACE(palm);
    expect_replay(EngineMode::guitar, std::string("10 - ") + palm + "\n10.01 - " + palm + "\n10.02 -", "");
  }
}

// A strum that teaches the orientation (x and y growing together: 1, else 0),
// then a palm, or after a rest a lone corner touch.
std::string after_strum(float strum_to_x, const std::string& then) {
  // The sweep from y 0.2 to 0.5 crosses L and D and lifts at 10.02; `then` follows as frames 4 and
  // 5.
  return "10 - " + contact(1, 0.3f, 0.2f) + "\n10.01 - " + contact(1, strum_to_x, 0.5f) + "\n10.02 -\n" + then;
}

// Orientation 1 mutes at the bottom right and switches mode at the top left, while orientation 0
// mirrors both, so the two corners are always diagonally apart. The palm mutes in frame 4, on
// landing. The corner touch after a rest of about a second switches mode only in frame 5, when it
// lifts.
TEST(GuitarOrientation, DecidesTheMuteCornerAndTheModeSwitchCorner) {
  const std::string strum_log = "2: note down -1 L none v2\n2: note down 1 D none v2\n3: note up 1 D none v2\n";
  struct Case {
    const char* name;
    float strum_to_x;
    std::string then;
    std::string extra_log;
  };
  const std::string left_palm = "10.03 - " + contact(9, 0.1f, 0.1f, 1.5f) + "\n10.04 -";
  const std::string right_palm = "10.03 - " + contact(9, 0.9f, 0.1f, 1.5f) + "\n10.04 -";
  const std::string top_left = "11.1 - " + contact(5, 0.04f, 0.96f) + "\n11.2 -";
  const std::string top_right = "11.1 - " + contact(5, 0.96f, 0.96f) + "\n11.2 -";
  const Case cases[] = {
      {"orientation 1, palm right", 0.35f, right_palm, "4: mute"},
      {"orientation 1, palm left", 0.35f, left_palm, ""},
      {"orientation 0, palm left", 0.25f, left_palm, "4: mute"},
      {"orientation 0, palm right", 0.25f, right_palm, ""},
      {"orientation 1, top left", 0.35f, top_left, "5: mode fingerpick"},
      {"orientation 1, top right", 0.35f, top_right, ""},
      {"orientation 0, top right", 0.25f, top_right, "5: mode fingerpick"},
      {"orientation 0, top left", 0.25f, top_left, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_replay(EngineMode::guitar, after_strum(c.strum_to_x, c.then), strum_log + c.extra_log);
  }
}

// The second strum lands at 11, about one second after the lift at 10.02. The later one lands at
// 15.1, 5.08 s after the lift, which is long enough to learn again.
TEST(GuitarOrientation, LearnedOnceUntilAPauseOfMoreThanFiveSeconds) {
  const std::string second_strum = "11 - " + contact(1, 0.3f, 0.2f) + "\n11.01 - " + contact(1, 0.35f, 0.5f);
  TrackpadEngine engine = engine_for_mode(EngineMode::guitar);
  // 2 means not learned yet; the first strum sets 0 or 1.
  EXPECT_EQ(engine.orientation, 2);
  Result<std::vector<ScriptStep>> steps = parse_frame_script(after_strum(0.25f, second_strum));
  ASSERT_TRUE(steps.ok());
  replay(engine, *steps);
  // The second strum (x and y growing together) came too soon to relearn.
  EXPECT_EQ(engine.orientation, 0);
  // The flag is clear after learning and stays clear across the short gap.
  EXPECT_FALSE(engine.relearn_orientation);

  const std::string after_pause = "15.1 - " + contact(1, 0.3f, 0.2f) + "\n15.11 - " + contact(1, 0.35f, 0.5f);
  engine = engine_for_mode(EngineMode::guitar);
  steps = parse_frame_script(after_strum(0.25f, after_pause));
  ASSERT_TRUE(steps.ok());
  replay(engine, *steps);
  EXPECT_EQ(engine.orientation, 1);
}

// Lands, holds for one frame and lifts: the note goes down in frame 2 and up in frame 3.
std::string pluck_at(float x, float y, float size = 0.5f) {
  const std::string c = contact(1, x, y, size);
  return "10 - " + c + "\n10.01 - " + c + "\n10.02 -";
}

TEST(Fingerpick, AFingerPlucksTheStringOfItsBand) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float x, y, size;
    const char* note;  // empty: no pluck
  };
  const Case cases[] = {
      {0.5f, 0.55f, 0.5f, "R none v3"},  {0.9f, 0.55f, 0.5f, "R above v3"}, {0.1f, 0.55f, 0.5f, "R below v3"},
      {0.5f, 0.05f, 0.5f, "S none v3"},  {0.5f, 0.2f, 0.5f, "L none v3"},   {0.5f, 0.45f, 0.5f, "D none v3"},
      {0.5f, 0.7f, 0.5f, "L+ none v3"},  {0.5f, 0.95f, 0.5f, "D+ none v3"}, {0.5f, 1.0f, 0.5f, "D+ none v3"},
      {0.5f, -0.5f, 0.5f, "S none v3"},  {0.5f, nan, 0.5f, "D+ none v3"},   {0.5f, 0.55f, 0.8f, "R none v1"},
      {0.5f, 0.55f, 0.54f, "R none v2"}, {0.5f, 0.55f, 0.3f, "R none v3"},  {0.5f, 0.55f, 0.29f, "R none v4"},
      {0.5f, 0.55f, 0.14f, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.x) + " " + std::to_string(c.y) + " size " + std::to_string(c.size));
    const std::string note = c.note;
    expect_replay(EngineMode::fingerpick, pluck_at(c.x, c.y, c.size),
                  note.empty() ? "" : "2: note down 1 " + note + "\n3: note up 1 " + note);
  }
}

// The slide to x 0.1 in frame 3 ends the middle note and starts R below, still held by finger 1.
// Going on to 0.05 adds nothing. Returning to the middle and out to 0.1 again sounds one tap,
// while the jump to 0.9 in frame 7 adds nothing.
TEST(Fingerpick, ASlideToASideSoundsTheStringOncePerVisit) {
  expect_replay(EngineMode::fingerpick, R"(
      10    - 1 0.5 0.55 0.5 0 t
      10.01 - 1 0.5 0.55 0.5 0 t
      10.02 - 1 0.1 0.55 0.5 0 t
      10.03 - 1 0.05 0.55 0.5 0 t
      10.04 - 1 0.5 0.55 0.5 0 t
      10.05 - 1 0.1 0.55 0.5 0 t
      10.06 - 1 0.9 0.55 0.5 0 t
      10.07 -)",
                R"(2: note down 1 R none v3
                   3: note up 1 R none v3
                   3: note down 1 R below v3
                   6: note down -1 R below v3
                   8: note up 1 R below v3)");
  // Landing at the side, the way back to the middle and out again is a slide.
  expect_replay(EngineMode::fingerpick, R"(
      10    - 1 0.9 0.55 0.5 0 t
      10.01 - 1 0.9 0.55 0.5 0 t
      10.02 - 1 0.5 0.55 0.5 0 t
      10.03 - 1 0.95 0.55 0.5 0 t
      10.04 -)",
                R"(2: note down 1 R above v3
                   4: note down -1 R above v3
                   5: note up 1 R above v3)");
}

// Held strings are pinned where their fingers are, and any string above one must stay at least
// 0.03 higher. String 2 held at 0.9 pushes strings 3 to 5 to 0.93, 0.96 and 0.99. String 1 held at
// 0.4 under string 0 at 0.5 is lifted to 0.53, and 9/12 (0.75) already clears 0.59.
TEST(Fingerpick, HeldStringsPushTheirNeighboursApart) {
  struct Holder {
    std::uint32_t id;
    int string;
    float y;
    bool in_frame;
  };
  struct Case {
    const char* name;
    std::vector<Holder> holders;
    std::vector<float> want;
  };
  const float d = 1.0f / 12.0f;
  const Case cases[] = {
      {"defaults", {}, {d, 3 * d, 5 * d, 7 * d, 9 * d, 11 * d}},
      {"one string high", {{1, 2, 0.9f, true}}, {d, 3 * d, 0.9f, 0.93f, 0.96f, 0.99f}},
      {"two strings close", {{1, 0, 0.5f, true}, {2, 1, 0.4f, true}}, {0.5f, 0.53f, 0.56f, 0.59f, 9 * d, 11 * d}},
      {"the top string held low stays above its neighbour", {{1, 5, 0.0f, true}},
       {d, 3 * d, 5 * d, 7 * d, 9 * d, 9 * d + 0.03f}},
      {"a lifted finger holds nothing", {{1, 2, 0.9f, false}}, {d, 3 * d, 5 * d, 7 * d, 9 * d, 11 * d}},
      {"a later holder of a string wins", {{1, 3, 0.6f, true}, {2, 3, 0.65f, true}},
       {d, 3 * d, 5 * d, 0.65f, 9 * d, 11 * d}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TrackpadEngine engine = engine_for_mode(EngineMode::fingerpick);
    TrackpadFrame frame;
    for (const Holder& h : c.holders) {
      // Touch state is written directly, so the positions can be tested without replaying frames.
      // A holder left out of the frame stays active in the engine and still holds nothing.
      TouchState& s = engine.touches[h.id];
      s.active = true;
      s.column = h.string;
      s.pos = {0.5f, h.y};
      if (h.in_frame) frame.contacts.push_back({h.id, 0.5f, h.y, 0.5f, 0.0f, true});
    }
    const std::vector<float> pos = fingerpick_string_positions(engine, frame);
    ASSERT_EQ(pos.size(), c.want.size());
    for (std::size_t i = 0; i < pos.size(); ++i) {
      EXPECT_NEAR(pos[i], c.want[i], 1e-6) << i;
      if (i > 0) {
        // The 0.03 minimum gap is checked in every case, not only the ones that push strings.
        EXPECT_GE(pos[i] - pos[i - 1], 0.03f - 1e-6f) << i;
      }
    }
  }
  // Through frames: with string 2 pulled up to 0.9, a finger at 0.95 lands on string 4.
  expect_replay(EngineMode::fingerpick, R"(
      10    - 1 0.5 0.45 0.5 0 t
      10.01 - 1 0.5 0.45 0.5 0 t
      10.02 - 1 0.5 0.9 0.5 0 t
      10.03 - 1 0.5 0.9 0.5 0 t | 2 0.5 0.95 0.5 0 t
      10.04 - 1 0.5 0.9 0.5 0 t | 2 0.5 0.95 0.5 0 t)",
                "2: note down 1 D none v3\n5: note down 2 L+ none v3");
}

TEST(Fingerpick, PlucksInTheMiddleTeachTheOrientation) {
  // Two plucks, the second right of and below the first: orientation 0, so the
  // palm mutes at the bottom left.
  expect_replay(EngineMode::fingerpick, R"(
      10    - 1 0.3 0.55 0.5 0 t
      10.01 - 1 0.3 0.55 0.5 0 t
      10.02 - 2 0.6 0.2 0.5 0 t
      10.03 - 2 0.6 0.2 0.5 0 t
      10.04 - 9 0.1 0.1 1.5 0 t
      10.05 -)",
                R"(2: note down 1 R none v3
                   3: note up 1 R none v3
                   4: note down 2 L none v3
                   5: mute
                   5: note up 2 L none v3)");
  // Six plucks, from x 0.3 to 0.55 in steps of 0.05, each land and then hold 50 ms. Each new
  // finger's frame leaves the previous finger out, which lifts it. The history is full afterwards,
  // and the front at 0.4 and back at 0.55 show the oldest plucks fall out first.
  TrackpadEngine engine = engine_for_mode(EngineMode::fingerpick);
  std::string script;
  for (int i = 0; i < 6; ++i) {
    const std::string t = std::to_string(10 + 0.1 * i);
    const std::string c = contact(i + 1, 0.3f + 0.05f * i, 0.55f);
    script += t + " - " + c + "\n" + std::to_string(10.05 + 0.1 * i) + " - " + c + "\n";
  }
  Result<std::vector<ScriptStep>> steps = parse_frame_script(script);
  ASSERT_TRUE(steps.ok());
  replay(engine, *steps);
  ASSERT_EQ(engine.pluck_history.size(), kMaxPluckHistory);
  EXPECT_FLOAT_EQ(engine.pluck_history.front().x, 0.4f);
  EXPECT_FLOAT_EQ(engine.pluck_history.back().x, 0.55f);
  // Forgotten after 5 s without picking; plucks at the sides are never remembered.
  TrackpadFrame later{{{9, 0.9f, 0.55f, 0.5f, 0.0f, true}}, 16.0, false, false};
  run_engine(engine, later);
  EXPECT_TRUE(engine.pluck_history.empty());
  later.timestamp = 16.01;
  // In this second frame the touch at x 0.9 is decided, and being at the side it leaves the
  // history empty.
  run_engine(engine, later);
  EXPECT_TRUE(engine.pluck_history.empty());
}

}  // namespace
}  // namespace quiravo::trackpad_viz::testing
