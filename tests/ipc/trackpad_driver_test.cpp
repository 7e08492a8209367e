// The trackpad commands through the headless driver: a session's end stops
// the mode it started, so that the device thread sends nothing into the ended
// session and the next session plays to its own page; on a machine without
// input devices they answer false, null, null, false, the start's false
// preceded by the "trackpad-unavailable" event that says no touchpad was
// found; where the kernel can
// make a virtual touchpad (/dev/uinput), its fingers reach the page as
// "trackpad-note" events, its grab keeps every other reader out until the
// stop, and a killed driver leaves it free.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/os_error.h"
#include "driver_lines.h"
#include "ipc_driver.h"
#include "paths_log/app_paths.h"
#include "platform/touchpad.h"
#include "platform/touchpad_fake.h"
#include "platform/touchpad_uinput.h"
#include "support/driver_child.h"
#include "support/fake_touchpad.h"
#include "support/scratch.h"
#include "trackpad/trackpad_input.h"

namespace quiravo::testing {
namespace {

using namespace std::chrono_literals;

// The "trackpad-note" lines a session printed, with their payloads.
std::vector<nlohmann::json> trackpad_notes(const std::string& output) {
  std::vector<nlohmann::json> notes;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    const nlohmann::json parsed = nlohmann::json::parse(line);
    if (parsed.value("event", "") == "trackpad-note") notes.push_back(parsed["payload"]);
  }
  return notes;
}

// In the driver's own process, over a fake touchpad whose finger rests and
// lifts, the test stepping the device thread: the process's trackpad input is
// made here, so this test comes first in its program.
TEST(TrackpadDriver, AnEndedSessionGetsNoFrameAndTheNextSessionPlaysToItsOwnPage) {
  TempDir dir;
  paths_log::app_paths::testing::reset_for_tests();
  paths_log::app_paths::set_writable_root(dir / "writable");
  paths_log::app_paths::set_resource_root(dir / "resources");
  struct RootsReset {
    ~RootsReset() { paths_log::app_paths::testing::reset_for_tests(); }
  } roots_reset;

  FakeTouchpad pad = fake_touchpad_with_a_finger(dir.path());
  const std::string node = pad.node;
  platform::FakeTouchpadSource& fake = *pad.source;
  trackpad::TrackpadInputOptions options;
  options.spawn_device_thread = false;
  options.print = [](std::string_view) {};
  ASSERT_TRUE(trackpad::use_touchpad_source(std::move(pad.source), options)) << "the first use of the trackpad input";
  trackpad::TrackpadInput& input = trackpad::trackpad_input();
  const auto device_thread_rounds = [&input] {
    for (int i = 0; i < 30; ++i) input.device_round();
  };
  const std::string start = R"({"cmd": "start_trackpad_mode", "args": {"mode": "piano"}})";

  std::ostringstream first_page;
  {
    dev::DriverSession session(first_page);
    ASSERT_TRUE(session.started()) << first_page.str();
    session.run_line(start);
    session.wait_idle();
  }
  ASSERT_EQ(first_page.str(), "{\"ok\":true}\n");
  EXPECT_FALSE(fake.grabbed(node)) << "the session's end let go of the touchpad";
  EXPECT_FALSE(input.active());
  // The finger lands after the session has gone.
  device_thread_rounds();
  EXPECT_EQ(first_page.str(), "{\"ok\":true}\n") << "nothing reached the ended session";

  std::ostringstream second_page;
  {
    dev::DriverSession session(second_page);
    ASSERT_TRUE(session.started()) << second_page.str();
    session.run_line(start);
    session.wait_idle();
    device_thread_rounds();
  }
  const std::vector<nlohmann::json> notes = trackpad_notes(second_page.str());
  ASSERT_EQ(notes.size(), 2u) << second_page.str();
  EXPECT_EQ(notes[0]["tid"], 42);
  EXPECT_EQ(notes[0]["down"], true);
  EXPECT_EQ(notes[1]["down"], false);
  EXPECT_EQ(first_page.str(), "{\"ok\":true}\n");
}

TEST(TrackpadDriver, WithoutInputDevicesTheFourCommandsAnswerFalseNullNullFalse) {
  if (std::filesystem::exists("/dev/input")) {
    GTEST_SKIP() << "this machine has /dev/input, so the start would try its touchpads";
  }
  ScopedEnv no_display("DISPLAY", nullptr);
  const auto lines = driver_lines(
      "{\"cmd\": \"start_trackpad_mode\", \"args\": {\"mode\": \"guitar\"}}\n"
      "{\"cmd\": \"set_trackpad_piano_submode\", \"args\": {\"autospread\": true}}\n"
      "{\"cmd\": \"stop_trackpad_mode\"}\n"
      "{\"cmd\": \"keyboard_has_section_key\"}\n");
  const nlohmann::json unavailable = {{"event", "trackpad-unavailable"}, {"payload", {{"reason", "no-touchpad"}}}};
  EXPECT_EQ(lines, (std::vector<nlohmann::json>{unavailable, {{"ok", false}}, {{"ok", nullptr}}, {{"ok", nullptr}}, {{"ok", false}}}));
}

std::vector<platform::InputEvent> named(const std::vector<std::pair<const char*, int>>& events) {
  std::vector<platform::InputEvent> out;
  for (const auto& [name, value] : events) {
    const auto code = platform::input_code_named(name);
    EXPECT_TRUE(code.has_value()) << name;
    if (code) out.push_back({0, code->first, code->second, value});
  }
  return out;
}

TEST(TrackpadDriver, AVirtualTouchpadPlaysWhileGrabbedAndIsFreedByStopAndByAKill) {
  if (!std::filesystem::exists("/dev/uinput")) {
    GTEST_SKIP() << "skipped: this machine has no /dev/uinput, so no virtual touchpad can be made "
                    "(the uinput module is not loaded or the container hides it)";
  }
  platform::TouchpadDescription pad;
  pad.name = "quiravo test touchpad";
  pad.slot = platform::AbsAxis{0, 4, 0};
  pad.x = platform::AbsAxis{0, 1000, 10};
  pad.y = platform::AbsAxis{0, 1000, 10};
  pad.touch_major = platform::AbsAxis{0, 1000, 0};
  platform::CreatedVirtualTouchpad created = platform::create_virtual_touchpad(pad, 0x03);  // USB: external
  if (!created.touchpad) {
    GTEST_SKIP() << "skipped: /dev/uinput exists but cannot be used: " << os_error_text(created.error_number);
  }
  platform::VirtualTouchpad& virtual_pad = *created.touchpad;
  std::this_thread::sleep_for(300ms);  // the node appears through udev

  auto source = platform::make_evdev_touchpad_source();
  platform::OpenedTouchpad reader = source->open({virtual_pad.node(), "", std::nullopt});
  if (!reader.device) {
    GTEST_SKIP() << "skipped: " << virtual_pad.node() << " cannot be read: " << os_error_text(reader.error_number);
  }
  const auto finger = named({{"ABS_MT_SLOT", 0}, {"ABS_MT_TRACKING_ID", 7}, {"ABS_MT_POSITION_X", 250},
                             {"ABS_MT_POSITION_Y", 500}, {"ABS_MT_TOUCH_MAJOR", 60}, {"BTN_TOUCH", 1},
                             {"SYN_REPORT", 0}});
  const auto lift = named({{"ABS_MT_TRACKING_ID", -1}, {"BTN_TOUCH", 0}, {"SYN_REPORT", 0}});

  {
    DriverChild driver;
    // The answers below are awaited for seconds; the start-up may take longer.
    ASSERT_TRUE(driver.started()) << driver.errors();
    driver.send(R"({"cmd": "start_trackpad_mode", "args": {"mode": "piano"}})");
    const auto started = driver.next();
    ASSERT_TRUE(started.has_value());
    ASSERT_EQ(*started, nlohmann::json({{"ok", true}})) << "the virtual touchpad is chosen and grabbed";

    ASSERT_EQ(virtual_pad.write(finger), 0);
    std::this_thread::sleep_for(100ms);  // resting: the pump repeats it
    ASSERT_EQ(virtual_pad.write(lift), 0);
    std::vector<bool> downs;
    while (downs.size() < 2) {
      const auto line = driver.next();
      ASSERT_TRUE(line.has_value()) << "no trackpad-note down and up";
      if (line->value("event", "") == "trackpad-note") {
        EXPECT_EQ((*line)["payload"]["tid"], 7);
        downs.push_back((*line)["payload"]["down"].get<bool>());
      }
    }
    EXPECT_EQ(downs, (std::vector<bool>{true, false}));

    std::vector<platform::InputEvent> seen;
    EXPECT_EQ(reader.device->read(200, seen), 0);
    EXPECT_TRUE(seen.empty()) << "another reader sees nothing while the touchpad is grabbed";

    driver.send(R"({"cmd": "stop_trackpad_mode"})");
    const auto stopped = driver.next();
    ASSERT_TRUE(stopped.has_value());
    EXPECT_EQ(*stopped, nlohmann::json({{"ok", nullptr}}));
    ASSERT_EQ(virtual_pad.write(finger), 0);
    ASSERT_EQ(virtual_pad.write(lift), 0);
    EXPECT_EQ(reader.device->read(1000, seen), 0);
    EXPECT_FALSE(seen.empty()) << "after the stop the events reach other readers";
  }

  DriverChild killed;
  ASSERT_TRUE(killed.started()) << killed.errors();
  killed.send(R"({"cmd": "start_trackpad_mode"})");
  const auto started = killed.next();
  ASSERT_TRUE(started.has_value());
  ASSERT_EQ(*started, nlohmann::json({{"ok", true}}));
  EXPECT_NE(reader.device->set_grab(true), 0) << "held by the driver";
  killed.kill_hard();
  EXPECT_EQ(reader.device->set_grab(true), 0) << "the kernel released the dead driver's grab";
  EXPECT_EQ(reader.device->set_grab(false), 0);
}

}  // namespace
}  // namespace quiravo::testing
