// Evemu recordings written by the tests: a touchpad's description, then its
// events, as evemu-record prints them; and the fake touchpad that plays one.
#pragma once

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <string_view>

#include "platform/touchpad_fake.h"

namespace quiravo::trackpad::testing {

struct PadShape {
  std::string name = "Test Touchpad";
  std::string bus = "0018";  // I2C: built in
  std::string properties = "05 00 00 00 00 00 00 00";  // pointer, buttonpad
  int x_min = 0;
  int x_max = 1000;
  int y_max = 1000;
  int resolution = 10;  // units per mm: the pad is 100 mm wide
  bool touch_major = true;
  bool pressure = false;
  bool palm_tool = false;
  bool distance = false;
};

class EvemuWriter {
 public:
  explicit EvemuWriter(const PadShape& pad = {}) {
    text_ = "# EVEMU 1.3\n# Input device name: \"" + pad.name + "\"\n";
    text_ += "N: " + pad.name + "\n";
    text_ += "I: " + pad.bus + " 06cb 7e7e 0100\n";
    text_ += "P: " + pad.properties + "\n";
    text_ += "B: 00 0b 00 00 00 00 00 00 00\n";
    axis(0x00, pad.x_min, pad.x_max, pad.resolution);
    axis(0x01, 0, pad.y_max, pad.resolution);
    if (pad.touch_major) axis(0x30, 0, 1000, 0);
    axis(0x2f, 0, 4, 0);
    axis(0x35, pad.x_min, pad.x_max, pad.resolution);
    axis(0x36, 0, pad.y_max, pad.resolution);
    if (pad.palm_tool) axis(0x37, 0, 2, 0);
    axis(0x39, 0, 65535, 0);
    if (pad.pressure) axis(0x3a, 0, 255, 0);
    if (pad.distance) axis(0x3b, 0, 1, 0);
  }

  EvemuWriter& ev(double t, std::string_view code, int value) {
    const std::string line = platform::evemu_event_line(t, code, value);
    EXPECT_FALSE(line.empty()) << "unknown event code " << code;
    text_ += line;
    return *this;
  }
  EvemuWriter& syn(double t) { return ev(t, "SYN_REPORT", 0); }
  // A finger put down in `slot` as tracking id `id`, its width in touch-major units.
  EvemuWriter& down(double t, int slot, int id, int x, int y, int major = 60) {
    ev(t, "ABS_MT_SLOT", slot).ev(t, "ABS_MT_TRACKING_ID", id).ev(t, "ABS_MT_POSITION_X", x);
    ev(t, "ABS_MT_POSITION_Y", y);
    return major >= 0 ? ev(t, "ABS_MT_TOUCH_MAJOR", major) : *this;
  }
  EvemuWriter& move(double t, int slot, int x, int y) {
    return ev(t, "ABS_MT_SLOT", slot).ev(t, "ABS_MT_POSITION_X", x).ev(t, "ABS_MT_POSITION_Y", y);
  }
  EvemuWriter& lift(double t, int slot) { return ev(t, "ABS_MT_SLOT", slot).ev(t, "ABS_MT_TRACKING_ID", -1); }

  const std::string& text() const { return text_; }
  platform::EvemuRecording recording() const {
    Result<platform::EvemuRecording> parsed = platform::parse_evemu(text_);
    EXPECT_TRUE(parsed.ok()) << (parsed.ok() ? "" : parsed.error().message);
    return parsed.ok() ? std::move(*parsed) : platform::EvemuRecording{};
  }

 private:
  void axis(int code, int min, int max, int resolution) {
    text_ += fmt::format("A: {:02x} {} {} 0 0 {}\n", code, min, max, resolution);
  }
  std::string text_;
};

}  // namespace quiravo::trackpad::testing
