// Evemu recordings of a touchpad, played by the fake touchpad through the
// decoder and the frame pump: the frames they give (in the engine's frame-script
// form) and, through the play engine, the page's events.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "evemu_writer.h"
#include "frame_script.h"
#include "platform/touchpad_decoder.h"
#include "platform/touchpad_fake.h"
#include "trackpad/trackpad_input.h"

namespace quiravo::trackpad::testing {
namespace {

using platform::TouchFrame;

// Plays the recording until the fake device's clock reaches `until`.
std::vector<TouchFrame> play(const EvemuWriter& writer, double until) {
  // The sysfs root is never scanned here: the node is registered by path and opened directly, so a
  // made-up root is enough.
  platform::FakeTouchpadSource source("/nonexistent", "/dev/input");
  // The node's only setting is the recording; if it failed to parse, `recording()` has already
  // failed the test and hands back an empty one.
  source.set_node("/dev/input/event0", {writer.recording()});
  // An empty name and an unknown built-in flag are enough to open a node that was registered by
  // path.
  platform::OpenedTouchpad opened = source.open({"/dev/input/event0", "", std::nullopt});
  EXPECT_TRUE(opened.device != nullptr);
  if (!opened.device) return {};
  // The decoder is built from the opened device's description, not from the writer, so it sees the
  // axes as the fake device reports them. `create` fails when an axis has no range.
  Result<platform::TouchpadDecoder> decoder = platform::TouchpadDecoder::create(opened.device->description());
  EXPECT_TRUE(decoder.ok()) << (decoder.ok() ? "" : decoder.error().message);
  if (!decoder) return {};
  // The pump takes the decoder by value and reads from the opened device, which must outlive it.
  platform::TouchpadFramePump pump(*opened.device, std::move(*decoder));
  std::vector<TouchFrame> frames;
  // The do-while pumps at least once, so `play(w, 0)` still gets the frame at time 0. A nonzero
  // return ends playback early even before `until`.
  do {
    if (pump.pump(500, [&](const TouchFrame& f) { frames.push_back(f); }) != 0) break;
  } while (opened.device->now() < until);
  return frames;
}

// Each frame becomes one line of the engine's frame script, so results can be compared as text and
// replayed through the engine.
std::string script_of(const std::vector<TouchFrame>& frames) {
  std::string out;
  for (const TouchFrame& f : frames) out += trackpad_viz::testing::format_frame_line(engine_frame(f)) + "\n";
  return out;
}

// The comparison is line by line, so a mismatch shows which frame differs.
void expect_frames(const std::vector<TouchFrame>& frames, std::string_view expected) {
  EXPECT_EQ(trackpad_viz::testing::lines_of(script_of(frames)), trackpad_viz::testing::lines_of(expected));
}

TEST(TouchpadFrames, TwoFingersDownAndUp) {
  EvemuWriter w;
  w.down(0, 0, 10, 250, 500, 60).syn(0);
  w.down(0.004, 1, 11, 750, 250, 90).syn(0.004);
  w.lift(0.008, 0).syn(0.008);
  w.lift(0.012, 1).syn(0.012);
  // Playback stops at the last lift's time, so the empty frame at 0.012 is the last one expected.
  const std::vector<TouchFrame> frames = play(w, 0.012);
  // y grows upward: the kernel's 250 of 1000 is 0.75. Sizes from the widths
  // (6 mm and 9 mm at 10 units a millimetre). One empty frame after the last lift.
  expect_frames(frames, R"(
      0 - 10 0.25 0.5 0.3 0 t
      0.004 - 10 0.25 0.5 0.3 0 t | 11 0.75 0.75 0.54 0 t
      0.008 - 11 0.75 0.75 0.54 0 t
      0.012 -)");
}

TEST(TouchpadFrames, TwoFingersPlayTwoNotesAndReleaseThemAtTheirLifts) {
  EvemuWriter w;
  w.down(0, 0, 10, 250, 500, 60).syn(0);
  w.down(0.004, 1, 11, 750, 500, 90).syn(0.004);
  w.move(0.020, 0, 250, 501).syn(0.020);
  w.lift(0.100, 0).syn(0.100);
  w.lift(0.140, 1).syn(0.140);
  // Playback runs past the last lift at 0.140, so the repeats and the final empty frame both reach
  // the engine.
  const std::vector<TouchFrame> frames = play(w, 0.2);
  ASSERT_FALSE(frames.empty());
  const std::vector<std::string> log =
      trackpad_viz::testing::replay_script(EngineMode::piano, script_of(frames));
  // Each finger's note carries its tracking id and is released by it.
  std::vector<std::string> downs;
  std::vector<std::string> ups;
  for (const std::string& line : log) {
    // Everything before "note" is cut off, so only the note text is compared.
    if (line.find("note down") != std::string::npos) downs.push_back(line.substr(line.find("note")));
    if (line.find("note up") != std::string::npos) ups.push_back(line.substr(line.find("note")));
  }
  ASSERT_EQ(downs.size(), 2u) << ::testing::PrintToString(log);
  ASSERT_EQ(ups.size(), 2u) << ::testing::PrintToString(log);
  EXPECT_TRUE(downs[0].starts_with("note down 10 ")) << downs[0];
  EXPECT_TRUE(downs[1].starts_with("note down 11 ")) << downs[1];
  // "note down" is 9 characters, so `substr(9)` keeps the rest of the down line. The matching up
  // line must carry the same id and note, and in the same order as the downs.
  EXPECT_EQ("note up" + downs[0].substr(9), ups[0]);
  EXPECT_EQ("note up" + downs[1].substr(9), ups[1]);
}

TEST(TouchpadFrames, ASlotThatGetsANewTrackingIdInOneFrameIsALiftAndANewTouch) {
  EvemuWriter w;
  w.down(0, 0, 10, 250, 500).syn(0);
  // In one report slot 0 loses id 10 and gains id 12 with y 300, which is 0.7 once flipped. Frame
  // 0.004 therefore holds only touch 12, with x and size kept from the slot.
  w.lift(0.004, 0).ev(0.004, "ABS_MT_TRACKING_ID", 12).ev(0.004, "ABS_MT_POSITION_Y", 300).syn(0.004);
  // Id 13 replaces 12 in the same slot, with no lift report in between.
  w.ev(0.008, "ABS_MT_TRACKING_ID", 13).syn(0.008);  // a new id without the -1 first
  const std::vector<TouchFrame> frames = play(w, 0.008);
  // The new touches start at rest although the slot's y moved.
  expect_frames(frames, R"(
      0 - 10 0.25 0.5 0.3 0 t
      0.004 - 12 0.25 0.7 0.3 0 t
      0.008 - 13 0.25 0.7 0.3 0 t)");
}

TEST(TouchpadFrames, ARestingFingerIsRepeatedAtRestUntilItLifts) {
  EvemuWriter w;
  w.down(0, 0, 10, 250, 500).syn(0);
  // The y value drops by 100 of 1000 units, which is up by 0.1 on the flipped axis. Over 0.004 s
  // that is a velocity of 0.1 / 0.004 = 25.
  w.move(0.004, 0, 250, 400).syn(0.004);  // up by 0.1 in 4 ms
  w.lift(0.060, 0).syn(0.060);
  const std::vector<TouchFrame> frames = play(w, 0.5);
  ASSERT_GE(frames.size(), 4u);
  // `frames[1]` is the move's frame, and the only one that carries velocity.
  EXPECT_NEAR(frames[1].contacts.at(0).vy, 25.0, 1e-3);
  // Repeats every 8 ms after the move, unmoved, until the lift's empty frame;
  // nothing after it.
  const std::size_t last = frames.size() - 1;
  EXPECT_TRUE(frames[last].contacts.empty());
  EXPECT_DOUBLE_EQ(frames[last].time, 0.060);
  // The frames are the down at 0, the move at 4 ms, six repeats at 12 to 52 ms, and the lift at 60
  // ms. That makes `last` 8, and 8 - 2 = 6 repeats. A repeat due at 60 ms is not counted, since
  // the lift's own frame falls there.
  EXPECT_EQ(last - 2, 6u) << "repeats at 12, 20, 28, 36, 44 and 52 ms";
  for (std::size_t i = 2; i < last; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(frames[i].contacts.size(), 1u);
    EXPECT_EQ(frames[i].contacts[0].vy, 0.0f);
    EXPECT_EQ(frames[i].contacts[0].y, frames[1].contacts[0].y);
    EXPECT_NEAR(frames[i].time - frames[i - 1].time, platform::TouchpadFramePump::kRepeatSeconds, 1e-9);
    EXPECT_FALSE(frames[i].click_down || frames[i].click_up);
  }
  // The engine hears a held note: pressed once, released at the lift.
  const std::vector<std::string> log = trackpad_viz::testing::replay_script(EngineMode::piano, script_of(frames));
  // Exactly two log lines means the repeats pressed no new note and caused no re-trigger.
  ASSERT_EQ(log.size(), 2u) << ::testing::PrintToString(log);
  EXPECT_NE(log[0].find("note down 10 "), std::string::npos) << log[0];
  EXPECT_TRUE(log[1].starts_with(std::to_string(frames.size()) + ": note up 10 ")) << log[1];
}

TEST(TouchpadFrames, AClickpadPressHeldAndReleasedFlagsOnlyItsOwnFrames) {
  EvemuWriter w;
  w.down(0, 0, 10, 250, 500, 120).syn(0);
  w.ev(0.004, "BTN_LEFT", 1).syn(0.004);
  w.ev(0.200, "BTN_LEFT", 0).syn(0.200);
  w.lift(0.204, 0).syn(0.204);
  const std::vector<TouchFrame> frames = play(w, 0.204);
  std::vector<std::string> clicks;
  for (const TouchFrame& f : frames) {
    if (f.click_down) clicks.push_back("down at " + std::to_string(f.time));
    if (f.click_up) clicks.push_back("up at " + std::to_string(f.time));
  }
  // `std::to_string` of a double prints six decimals, hence "0.004000".
  EXPECT_EQ(clicks, (std::vector<std::string>{"down at 0.004000", "up at 0.200000"}));
  // From the press at 4 ms to the release at 200 ms, repeats every 8 ms alone give about 24
  // frames.
  EXPECT_GT(frames.size(), 20u) << "the held click is repeated like any resting finger";
}

TEST(TouchpadFrames, SynDroppedMidFrameWaitsForTheResyncsReport) {
  EvemuWriter w;
  w.down(0, 0, 10, 250, 500).syn(0);
  // Half a frame, the drop, then what the resync says: the touch ended and
  // another one began in the slot meanwhile.
  w.ev(0.004, "ABS_MT_POSITION_X", 300).ev(0.004, "SYN_DROPPED", 0);
  // In the resync, slot 0's touch ends and id 12 begins at x 600, all in one report. The half
  // frame that set x to 300 before the drop must not show up.
  w.ev(0.006, "ABS_MT_SLOT", 0).ev(0.006, "ABS_MT_TRACKING_ID", -1).ev(0.006, "ABS_MT_TRACKING_ID", 12);
  w.ev(0.006, "ABS_MT_POSITION_X", 600).ev(0.006, "ABS_MT_SLOT", 0).syn(0.006);
  // Only two frames are expected: nothing at 0.004, since everything before the drop is thrown
  // away. Touch 12 at 0.006 has x 600 → 0.6 and keeps y and size.
  const std::vector<TouchFrame> frames = play(w, 0.006);
  expect_frames(frames, R"(
      0 - 10 0.25 0.5 0.3 0 t
      0.006 - 12 0.6 0.5 0.3 0 t)");
}

// Each case plays one contact and checks the size the decoder derives for it from the pad's axes.
TEST(TouchpadFrames, SizesFollowTheirAxisOrAreAPlainFinger) {
  struct Case {
    const char* what;
    PadShape pad;
    int major;
    std::vector<std::pair<const char*, int>> extra;
    float size;
  };
  PadShape palm;
  palm.palm_tool = true;
  PadShape no_size;
  no_size.touch_major = false;
  PadShape pressure;
  pressure.touch_major = false;
  pressure.pressure = true;
  PadShape no_resolution;
  // With no resolution, the 0..1000 range is taken as 100 mm, which is 10 units a millimetre, so
  // 90 units is 9 mm → 0.54.
  no_resolution.resolution = 0;  // 1000 units taken as 100 mm
  PadShape hover;
  hover.distance = true;
  // Sizes follow the calibration: 12 mm → 0.8. 20 mm falls between 18 mm (1.3) and 25 mm (1.8), so
  // 1.3 + 0.5·2/7. Above 25 mm the size stays at 1.8. A palm tool (type 2) is at least 1.3. With
  // no size axis the size is 0.5. A pressure of 51 of 255 is a fifth of the range, giving 0.25.
  const std::vector<Case> cases = {
      {"a 12 mm press", {}, 120, {}, 0.8f},
      {"a 20 mm contact", {}, 200, {}, 1.3f + 0.5f * 2 / 7},
      {"a 40 mm contact stays at the scale's end", {}, 400, {}, 1.8f},
      {"a palm tool is a palm however small", palm, 30, {{"ABS_MT_TOOL_TYPE", 2}}, 1.3f},
      {"a large palm keeps its size", palm, 250, {{"ABS_MT_TOOL_TYPE", 2}}, 1.8f},
      {"neither size axis", no_size, -1, {}, 0.5f},
      {"pressure, a fifth of its range", pressure, -1, {{"ABS_MT_PRESSURE", 51}}, 0.25f},
      {"no resolution reported", no_resolution, 90, {}, 0.54f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EvemuWriter w(c.pad);
    // A major of -1 makes `down` skip the TOUCH_MAJOR event, which the pads without that axis
    // need.
    w.down(0, 0, 10, 500, 500, c.major);
    // The extra events land in the same report as the down, before its SYN.
    for (const auto& [code, value] : c.extra) w.ev(0, code, value);
    w.syn(0);
    const std::vector<TouchFrame> frames = play(w, 0);
    ASSERT_EQ(frames.size(), 1u);
    ASSERT_EQ(frames[0].contacts.size(), 1u);
    EXPECT_NEAR(frames[0].contacts[0].size, c.size, 1e-5);
  }
}

// ABS_MT_DISTANCE 1 marks the contact as hovering, shown as "f". Dropping it to 0 makes the same
// contact touch ("t") without a new tracking id.
TEST(TouchpadFrames, AHoveringContactIsNotTouching) {
  PadShape pad;
  pad.distance = true;
  EvemuWriter w(pad);
  w.down(0, 0, 10, 500, 500).ev(0, "ABS_MT_DISTANCE", 1).syn(0);
  w.ev(0.004, "ABS_MT_DISTANCE", 0).syn(0.004);
  expect_frames(play(w, 0.004), R"(
      0 - 10 0.5 0.5 0.3 0 f
      0.004 - 10 0.5 0.5 0.3 0 t)");
}

TEST(TouchpadFrames, PositionsOutsideTheAxisRangeAreClamped) {
  PadShape pad;
  pad.x_min = 100;
  pad.x_max = 1100;
  EvemuWriter w(pad);
  w.down(0, 0, 10, 600, 0).syn(0);       // mid x of an offset range; the top edge
  w.move(0.004, 0, 40, 1300).syn(0.004);  // left of the range, below the bottom
  w.move(0.008, 0, 1500, -20).syn(0.008);
  const std::vector<TouchFrame> frames = play(w, 0.008);
  ASSERT_EQ(frames.size(), 3u);
  // x is measured from x_min, so (600 - 100) / 1000 = 0.5. Values past either end clamp to 0 or 1.
  // y is flipped, so kernel 0 gives 1.0, 1300 gives 0.0 and -20 gives 1.0.
  EXPECT_EQ(frames[0].contacts[0].x, 0.5f);
  EXPECT_EQ(frames[0].contacts[0].y, 1.0f);
  EXPECT_EQ(frames[1].contacts[0].x, 0.0f);
  EXPECT_EQ(frames[1].contacts[0].y, 0.0f);
  EXPECT_EQ(frames[2].contacts[0].x, 1.0f);
  EXPECT_EQ(frames[2].contacts[0].y, 1.0f);
}

TEST(TouchpadFrames, AnAxisWithoutARangeRefusesTheDevice) {
  // Both an empty range (min equal to max) and a reversed one (max below min) are refused.
  for (const auto& [min, max] : {std::pair{1000, 1000}, std::pair{1000, 10}}) {
    PadShape pad;
    pad.x_min = min;
    pad.x_max = max;
    const platform::EvemuRecording r = EvemuWriter(pad).recording();
    Result<platform::TouchpadDecoder> decoder = platform::TouchpadDecoder::create(r.description);
    ASSERT_FALSE(decoder.ok());
    // The writer gives ABS_X and ABS_MT_POSITION_X the same range, and the error names the
    // multitouch axis.
    EXPECT_NE(decoder.error().message.find("ABS_MT_POSITION_X"), std::string::npos) << decoder.error().message;
  }
}

TEST(TouchpadFrames, TheCalibrationPutsEachThresholdOnItsWidth) {
  // Widths up to 6 mm scale at 0.05 per mm (3 → 0.15, 4.5 → 0.225). From 6 mm on, the listed
  // points hold, and the size stays at 1.8 past 25 mm. Negative and NaN widths give 0.
  const std::vector<std::pair<float, float>> table = {
      {0, 0}, {3, 0.15f}, {6, 0.3f}, {9, 0.54f}, {10, 0.62f}, {12, 0.8f}, {18, 1.3f}, {25, 1.8f},
      {4.5f, 0.225f}, {100, 1.8f}, {-1, 0}, {NAN, 0},
  };
  for (const auto& [width, size] : table) {
    SCOPED_TRACE(width);
    EXPECT_NEAR(platform::size_from_width_mm(width), size, 1e-6);
  }
}

}  // namespace
}  // namespace quiravo::trackpad::testing
