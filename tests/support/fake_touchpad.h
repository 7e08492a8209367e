// A fake touchpad layer for tests that play the trackpad through the commands:
// one touchpad, a finger (tracking id 42) resting on its left half for 0.1 s,
// then lifted: a "trackpad-note" down and up in piano mode.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "platform/touchpad_fake.h"

namespace quiravo::testing {

struct FakeTouchpad {
  std::unique_ptr<platform::FakeTouchpadSource> source;
  std::string node;  // its event node
};

// The layer over a sysfs tree and nodes written under `dir`.
inline FakeTouchpad fake_touchpad_with_a_finger(const std::filesystem::path& dir) {
  FakeTouchpad pad{std::make_unique<platform::FakeTouchpadSource>(dir / "sys", dir / "dev"),
                   (dir / "dev" / "event1").string()};
  const std::string text =
      "N: Fake Touchpad\nI: 0018 0000 0000 0000\nP: 05\n"
      "A: 2f 0 4 0 0 0\nA: 35 0 1000 0 0 10\nA: 36 0 1000 0 0 10\nA: 39 0 65535 0 0 0\n" +
      platform::evemu_event_line(0, "ABS_MT_SLOT", 0) + platform::evemu_event_line(0, "ABS_MT_TRACKING_ID", 42) +
      platform::evemu_event_line(0, "ABS_MT_POSITION_X", 250) + platform::evemu_event_line(0, "ABS_MT_POSITION_Y", 500) +
      platform::evemu_event_line(0, "SYN_REPORT", 0) + platform::evemu_event_line(0.1, "ABS_MT_TRACKING_ID", -1) +
      platform::evemu_event_line(0.1, "SYN_REPORT", 0);
  Result<platform::EvemuRecording> recording = platform::parse_evemu(text);
  EXPECT_TRUE(recording.ok()) << recording.error().message;
  if (!recording) return pad;
  platform::write_fake_sysfs_entry(dir / "sys", 1, *recording);
  platform::FakeNode node;
  node.recording = std::move(*recording);
  pad.source->set_node(pad.node, std::move(node));
  return pad;
}

}  // namespace quiravo::testing
