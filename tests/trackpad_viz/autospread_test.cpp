// The auto-spread grid: zone numbering and its edges, when a finger presses
// (settle time, size window, touching), press and release order, and the
// millisecond timestamps the driver adds.
#include "trackpad_viz/src/autospread.h"

#include <gtest/gtest.h>

#include <limits>

#include "frame_script.h"

namespace quiravo::trackpad_viz::testing {
namespace {

// The table expects eight columns across x and three rows down y, numbered column × 3 + row + 1: x
// 0.5 is column 4 and y 0.5 row 1, so 4 × 3 + 1 + 1 = 14. Values past an edge, infinities
// included, take the edge column or row, as (7, -3) giving 7 × 3 + 0 + 1 = 22 shows, and NaN lands
// in zone 1.
TEST(Autospread, ZonesCountUpEachColumnFromTheLeft) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    float x, y;
    int zone;
  };
  const Case cases[] = {
      {0.0f, 0.0f, 1},   {0.0f, 0.5f, 2},     {0.0f, 0.9f, 3},       {0.125f, 0.0f, 4},  {0.5f, 0.5f, 14},
      {0.999f, 0.34f, 23}, {1.0f, 1.0f, 24},  {-0.5f, 0.5f, 2},      {7.0f, -3.0f, 22},  {nan, nan, 1},
      {inf, inf, 24},    {-inf, 2.0f, 3},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(spread_zone_at(c.x, c.y), c.zone) << c.x << ", " << c.y;
  }
}

// First seen at 12.49 s, the contact presses on its 12.5 s frame, 10 ms later, and the event's t
// is that frame time in milliseconds, 12500. The press keeps v3 after the size grows to 0.9, and
// the empty 12.75 frame releases it with the same zone and velocity.
TEST(Autospread, PressesOnceSettledAndReleasesOnLift) {
  expect_replay(EngineMode::autospread, R"(
      12.49 - 1 0.55 0.5 0.5 0 t
      12.5  - 1 0.55 0.5 0.5 0 t
      12.6  - 1 0.9 0.9 0.9 0 t
      12.75 -)",
                "2: spread down 1 z14 v3 t=12500\n4: spread up 1 z14 v3 t=12750");
  // Not yet 8 ms after it was first seen.
  expect_replay(EngineMode::autospread, "12.5 - 1 0.55 0.5 0.5 0 t\n12.505 - 1 0.55 0.5 0.5 0 t\n12.625 -", "");
}

TEST(Autospread, PressesWhenTouchingWithinTheSizeWindow) {
  // A light finger presses once it reaches 0.15, with its velocity then.
  expect_replay(EngineMode::autospread, R"(
      12    - 1 0.1 0.1 0.1 0 t
      12.25 - 1 0.1 0.1 0.1 0 t
      12.5  - 1 0.1 0.1 0.15 0 t
      12.75 - 1 0.1 0.1 0.9 0 t
      13    -)",
                "3: spread down 1 z1 v4 t=12500\n5: spread up 1 z1 v4 t=13000");
  // A palm never presses; a contact not reported as touching waits.
  expect_replay(EngineMode::autospread, R"(
      12    - 1 0.1 0.1 1.3 0 t | 2 0.9 0.1 0.5 0 f
      12.25 - 1 0.1 0.1 1.3 0 t | 2 0.9 0.1 0.5 0 f
      12.5  - 1 0.1 0.1 1.5 0 t | 2 0.9 0.1 0.5 0 t
      12.75 -)",
                "3: spread down 2 z22 v3 t=12500\n4: spread up 2 z22 v3 t=12750");
  // Each pair is a contact size and the velocity its press is expected to carry, pressed on the
  // second frame 500 ms after the first sighting.
  const std::pair<float, int> velocities[] = {{1.29f, 1}, {0.8f, 1}, {0.79f, 2}, {0.54f, 2}, {0.3f, 3}, {0.29f, 4}};
  for (const auto& [size, v] : velocities) {
    // std::to_string writes the size with six decimals, as 0.800000, which the script reader takes
    // as a float.
    const std::string c = "1 0.5 0.5 " + std::to_string(size) + " 0 t";
    const std::string vel = std::to_string(v);
    expect_replay(EngineMode::autospread, "12 - " + c + "\n12.5 - " + c + "\n12.75 -",
                  "2: spread down 1 z14 v" + vel + " t=12500\n3: spread up 1 z14 v" + vel + " t=12750");
  }
}

// Contacts 5 and 3 press in the order the frame lists them, while 4, shrunk to 0.1 before it
// settled, never presses. When 5 and 3 lift together they release as 3 then 5; expect_replay sorts
// only note releases, so this spread order is checked exactly as written.
TEST(Autospread, PressesInFrameOrderReleasesInAscendingId) {
  expect_replay(EngineMode::autospread, R"(
      12    - 5 0.05 0.05 0.5 0 t | 3 0.95 0.95 0.5 0 t | 4 0.5 0.5 0.5 0 t
      12.25 - 5 0.05 0.05 0.5 0 t | 3 0.95 0.95 0.5 0 t | 4 0.5 0.5 0.1 0 t
      12.5  - 4 0.5 0.5 0.1 0 t
      12.75 -)",
                R"(2: spread down 5 z1 v3 t=12250
                   2: spread down 3 z24 v3 t=12250
                   3: spread up 3 z24 v3 t=12500
                   3: spread up 5 z1 v3 t=12500)");
}

// Drives the engine directly to read its per-contact state, which in this mode lives in
// spread_touches while touches stays empty.
TEST(Autospread, ContactsAreForgottenWhenTheyLift) {
  TrackpadEngine engine = engine_for_mode(EngineMode::autospread);
  run_engine(engine, TrackpadFrame{{{1, 0.5f, 0.5f, 0.5f, 0.0f, true}, {2, 0.2f, 0.5f, 0.5f, 0.0f, true}}, 1.0, false, false});
  run_engine(engine, TrackpadFrame{{{1, 0.5f, 0.5f, 0.5f, 0.0f, true}}, 1.25, false, false});
  ASSERT_EQ(engine.spread_touches.size(), 1u);
  EXPECT_EQ(engine.spread_touches.at(1).first_seen, 1.0);
  EXPECT_TRUE(engine.spread_touches.at(1).triggered);
  EXPECT_TRUE(engine.touches.empty());
  // The same id back again is a new finger, pressing anew.
  run_engine(engine, TrackpadFrame{{}, 1.5, false, false});
  const std::vector<TrackpadNoteEvent> events =
      run_engine(engine, TrackpadFrame{{{1, 0.5f, 0.5f, 0.5f, 0.0f, true}}, 1.75, false, false});
  // The 1.75 frame is a first sighting, so it only starts the settle time and gives no press yet.
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(engine.spread_touches.at(1).first_seen, 1.75);
}

}  // namespace
}  // namespace quiravo::trackpad_viz::testing
