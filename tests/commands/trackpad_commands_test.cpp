// The trackpad family through the dispatcher: the mode's start, stop and
// submode over a fake touchpad, the section-key probe without a display, and
// the page events' payloads.
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <limits>

#include "command_fixture.h"
#include "commands/trackpad.h"
#include "platform/touchpad_fake.h"
#include "support/fake_touchpad.h"
#include "support/scratch.h"
#include "trackpad/trackpad_input.h"

namespace quiravo::testing {
namespace {

namespace tv = trackpad_viz;

// Each row pairs an event with the name and exact JSON text that trackpad_event_json must give.
// The strings fix key order byte for byte, so reordering the encoder's fields fails here even when
// the JSON stays equivalent. The note rows show integer fields turned into names: button 3 gives
// "R" and 0 gives "S", and cmd 1 gives "above" and 2 gives "below".
TEST(TrackpadEventPayloads, AreTheCatalogueShapesInTheirKeyOrder) {
  // NaN and infinity have no JSON number form, so the autospread rows expect both as null. Finite
  // timestamps keep their shortest form: 12500.0 prints as 12500 and 1.5 as 1.5.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<std::pair<tv::TrackpadUiEvent, std::pair<std::string, std::string>>> table = {
      {tv::NoteUiEvent{true, 7, 3, true, 1, 2},
       {"trackpad-note", R"({"down":true,"tid":7,"button":"R","octave":true,"cmd":"above","velocity":2})"}},
      {tv::NoteUiEvent{false, -1, 0, false, 2, 4},
       {"trackpad-note", R"({"down":false,"tid":-1,"button":"S","octave":false,"cmd":"below","velocity":4})"}},
      {tv::AutospreadUiEvent{true, 12, 24, 1, 12500.0},
       {"trackpad-autospread", R"({"down":true,"tid":12,"zone":24,"velocity":1,"timestamp":12500})"}},
      {tv::AutospreadUiEvent{false, 3, 1, 4, 1.5},
       {"trackpad-autospread", R"({"down":false,"tid":3,"zone":1,"velocity":4,"timestamp":1.5})"}},
      {tv::AutospreadUiEvent{false, 3, 1, 4, nan},
       {"trackpad-autospread", R"({"down":false,"tid":3,"zone":1,"velocity":4,"timestamp":null})"}},
      {tv::AutospreadUiEvent{false, 3, 1, 4, inf},
       {"trackpad-autospread", R"({"down":false,"tid":3,"zone":1,"velocity":4,"timestamp":null})"}},
      {tv::ModeUiEvent{tv::EngineMode::fingerpick}, {"trackpad-mode", R"("fingerpick")"}},
      {tv::ModeUiEvent{tv::EngineMode::autospread}, {"trackpad-mode", R"("autospread")"}},
      {tv::MuteUiEvent{}, {"trackpad-mute", "null"}},
  };
  for (const auto& [event, expected] : table) {
    const auto [name, payload] = commands::trackpad_event_json(event);
    EXPECT_EQ(std::string(name), expected.first);
    EXPECT_EQ(payload, expected.second);
    // Checking that the payload parses also catches a malformed expected string that the payload
    // happened to match.
    EXPECT_TRUE(nlohmann::json::accept(payload)) << payload;
  }
}

// Routes the core's events into a RecordingSink for each test. The destructor detaches the sink so
// the core holds no pointer to the member sink once the fixture is torn down.
class TrackpadCommands : public CommandTest {
 protected:
  TrackpadCommands() { core->events.set_sink(&sink); }
  ~TrackpadCommands() override { core->events.set_sink(nullptr); }
  RecordingSink sink;
};

// The process-wide trackpad_input() is used here, so use_touchpad_source must succeed as its first
// use in the process.
TEST_F(TrackpadCommands, StartPlaysToThePageAndStopEndsIt) {
  // The process's trackpad input over a fake touchpad whose finger rests and
  // lifts; this test steps its device thread.
  FakeTouchpad pad = fake_touchpad_with_a_finger(dir.path());
  // The node name and raw fake pointer are taken before pad.source is moved away below, since the
  // unique_ptr is empty after the move.
  const std::string node = pad.node;
  platform::FakeTouchpadSource* fake = pad.source.get();
  trackpad::TrackpadInputOptions options;
  // With no device thread, device events are processed only when the test calls device_round,
  // which makes the count of note events below deterministic.
  options.spawn_device_thread = false;
  ASSERT_TRUE(trackpad::use_touchpad_source(std::move(pad.source), options)) << "the first use of the trackpad input";

  // While no mode has started, the submode setter answers null and engine_mode stays empty.
  EXPECT_EQ(call("set_trackpad_piano_submode", {{"autospread", true}}).text, "null") << "while off: nothing";
  EXPECT_EQ(trackpad::trackpad_input().engine_mode(), std::nullopt);

  const Answer started = call("start_trackpad_mode", {{"mode", "guitar"}});
  ASSERT_TRUE(started.ok) << started.text;
  EXPECT_EQ(started.text, "true");
  EXPECT_TRUE(fake->grabbed(node));
  EXPECT_EQ(trackpad::trackpad_input().engine_mode(), tv::EngineMode::guitar);

  // A second start without a mode switches to piano and keeps the device already open, so
  // open_devices stays at 1.
  EXPECT_EQ(call("start_trackpad_mode").text, "true");
  EXPECT_EQ(trackpad::trackpad_input().engine_mode(), tv::EngineMode::piano) << "no mode: piano";
  EXPECT_EQ(fake->open_devices(node), 1);

  // Thirty rounds let the fake finger rest and lift. Exactly one down note and one up note for
  // touch id 42 are expected; events with other names are filtered out.
  for (int i = 0; i < 30; ++i) trackpad::trackpad_input().device_round();
  const auto events = sink.take();
  std::vector<std::string> notes;
  for (const auto& [name, payload] : events) {
    if (name == "trackpad-note") notes.push_back(nlohmann::json::parse(payload).dump());
  }
  ASSERT_EQ(notes.size(), 2u) << ::testing::PrintToString(events);
  EXPECT_EQ(nlohmann::json::parse(notes[0])["tid"], 42);
  EXPECT_EQ(nlohmann::json::parse(notes[0])["down"], true);
  EXPECT_EQ(nlohmann::json::parse(notes[1])["tid"], 42);
  EXPECT_EQ(nlohmann::json::parse(notes[1])["down"], false);

  // Argument checks still run while a mode is active: a missing required key gives ok false and
  // the dispatcher's error text naming the key.
  const Answer refused = call("set_trackpad_piano_submode");
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.text,
            "invalid args `autospread` for command `set_trackpad_piano_submode`: command set_trackpad_piano_submode "
            "missing required key autospread");

  // Stop answers null, releases the grab and leaves the input inactive.
  EXPECT_EQ(call("stop_trackpad_mode").text, "null");
  EXPECT_FALSE(fake->grabbed(node));
  EXPECT_FALSE(trackpad::trackpad_input().active());
}

// A start that cannot play tells the page why before it answers; a touchpad
// that opens but stays ungrabbed still plays, so the page hears nothing then.
TEST_F(TrackpadCommands, AStartThatCannotPlayTellsThePageWhy) {
  // Each case pairs a device setup with the exact list of events the page must receive before
  // start_trackpad returns.
  struct Case {
    const char* what;
    std::optional<platform::FakeNode> pad;
    std::vector<std::pair<std::string, std::string>> events;
  };
  // open_error makes opening the node fail with EACCES, whose text shows up as the event's detail;
  // grab_error lets the open succeed but makes the grab fail with EBUSY.
  platform::FakeNode refused;
  refused.open_error = EACCES;
  platform::FakeNode held;
  held.grab_error = EBUSY;
  const std::vector<Case> cases = {
      {"no touchpad", std::nullopt, {{"trackpad-unavailable", R"({"reason":"no-touchpad"})"}}},
      {"no permission", refused, {{"trackpad-unavailable", R"j({"reason":"unreadable","detail":"Permission denied (os error 13)"})j"}}},
      {"held elsewhere", held, {}},
  };
  // A recorded device description, parsed once and attached to each case's node.
  const Result<platform::EvemuRecording> recording =
      platform::parse_evemu("N: Fake Touchpad\nI: 0018 0000 0000 0000\nP: 05\n"
                            "A: 2f 0 4 0 0 0\nA: 35 0 1000 0 0 10\nA: 36 0 1000 0 0 10\nA: 39 0 65535 0 0 0\n");
  ASSERT_TRUE(recording.ok()) << recording.error().message;
  for (const Case& c : cases) {
    // Each case gets its own sys and dev folders under a separate root, so no case sees another's
    // node.
    const auto root = dir / c.what;
    auto source = std::make_unique<platform::FakeTouchpadSource>(root / "sys", root / "dev");
    if (c.pad) {
      platform::FakeNode node = *c.pad;
      node.recording = *recording;
      // The sysfs entry numbered 1 goes with the node path event1 set just below.
      platform::write_fake_sysfs_entry(root / "sys", 1, node.recording);
      source->set_node((root / "dev" / "event1").string(), node);
    }
    trackpad::TrackpadInputOptions options;
    options.spawn_device_thread = false;
    // A no-op printer keeps the input's own messages out of the test output.
    options.print = [](std::string_view) {};
    // A local TrackpadInput, unlike the process-wide one, so cases share no state; stop is called
    // before it goes out of scope.
    trackpad::TrackpadInput input(std::move(source), options);
    EXPECT_FALSE(commands::start_trackpad(input, tv::EngineMode::piano, core->events)) << c.what;
    // The event list is compared whole, so the held-elsewhere case must emit nothing at all.
    EXPECT_EQ(sink.take(), c.events) << c.what;
    input.stop();
  }
}

// With both display variables unset, the probe still succeeds as a call and answers false rather
// than an error.
TEST_F(TrackpadCommands, WithoutADisplayTheSectionKeyProbeAnswersFalse) {
  // ScopedEnv with nullptr unsets the variable for this scope.
  ScopedEnv no_display("DISPLAY", nullptr);
  ScopedEnv no_wayland("WAYLAND_DISPLAY", nullptr);
  const Answer answer = call("keyboard_has_section_key");
  ASSERT_TRUE(answer.ok) << answer.text;
  EXPECT_EQ(answer.text, "false");
}

}  // namespace
}  // namespace quiravo::testing
