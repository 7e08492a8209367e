// Which touchpads the sysfs scan finds (touchpads, not touchscreens or mice),
// whether each is built in by its bus, and which one the choice takes.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "evemu_writer.h"
#include "platform/touchpad.h"
#include "platform/touchpad_fake.h"
#include "support/scratch.h"

namespace quiravo::trackpad::testing {
namespace {

using platform::TouchpadCandidate;

std::vector<TouchpadCandidate> pads(std::initializer_list<std::optional<bool>> built_in) {
  std::vector<TouchpadCandidate> out;
  for (const auto& b : built_in) out.push_back({"/dev/input/event" + std::to_string(out.size()), "", b});
  return out;
}

TEST(TouchpadChoice, ExternalFirstUnlessABuiltInOneIsWanted) {
  constexpr std::optional<bool> yes = true, no = false, unknown = std::nullopt;
  struct Case {
    std::vector<TouchpadCandidate> candidates;
    bool prefer_builtin;
    std::optional<std::size_t> chosen;
  };
  const std::vector<Case> cases = {
      {pads({}), false, std::nullopt},
      {pads({}), true, std::nullopt},
      {pads({yes, no}), false, 1},
      {pads({yes, no}), true, 0},
      {pads({no, yes}), true, 1},
      {pads({yes, yes}), false, 0},
      {pads({no, no}), true, 0},
      {pads({unknown, unknown, unknown}), false, 2},
      {pads({unknown, unknown, unknown}), true, 0},
      {pads({yes, unknown}), false, 1},
      {pads({no, unknown, no}), false, 0},
      {pads({unknown, yes}), true, 1},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(platform::choose_touchpad(cases[i].candidates, cases[i].prefer_builtin), cases[i].chosen);
  }
}

TEST(TouchpadChoice, TheBusTellsWhetherATouchpadIsBuiltIn) {
  const std::vector<std::pair<std::uint16_t, std::optional<bool>>> table = {
      {0x11, true},  {0x18, true},  {0x1c, true},         {0x19, true},  // i8042, I2C, SPI, host
      {0x03, false}, {0x05, false},                                        // USB, Bluetooth
      {0x06, std::nullopt}, {0x1d, std::nullopt}, {0x00, std::nullopt},   // virtual, RMI, none
  };
  for (const auto& [bus, built_in] : table) {
    SCOPED_TRACE(bus);
    EXPECT_EQ(platform::built_in_for_bus(bus), built_in);
  }
}

TEST(TouchpadChoice, TheScanFindsPointerTouchpadsInEventOrder) {
  quiravo::testing::TempDir dir;
  const auto sys = dir / "sys";
  const auto entry = [&](unsigned n, const std::string& bus, const std::string& props, bool slots = true) {
    PadShape pad;
    pad.name = "pad " + std::to_string(n);
    pad.bus = bus;
    pad.properties = props;
    platform::EvemuRecording r = EvemuWriter(pad).recording();
    if (!slots) std::erase(r.abs_codes, std::uint16_t{0x2f});
    platform::write_fake_sysfs_entry(sys, n, r);
  };
  entry(10, "0003", "05");        // USB touchpad
  entry(2, "0018", "05");         // I2C touchpad
  entry(3, "0018", "02");         // touchscreen: direct, no pointer
  entry(4, "0018", "03");         // pointer and direct: still a touchscreen
  entry(5, "0003", "01", false);  // no slots: a plain pointer
  entry(6, "0003", "00");         // no pointer property
  entry(7, "0005", "01");         // Bluetooth touchpad
  entry(8, "0006", "01");         // virtual bus
  std::filesystem::create_directories(sys / "mouse0" / "device");
  std::filesystem::create_directories(sys / "input9");

  const std::vector<TouchpadCandidate> found = platform::scan_touchpads(sys, "/dev/input");
  std::vector<std::string> seen;
  for (const auto& c : found) {
    seen.push_back(c.node + " " + c.name + " " + (!c.built_in ? "?" : *c.built_in ? "built-in" : "external"));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "/dev/input/event2 pad 2 built-in",
                      "/dev/input/event7 pad 7 external",
                      "/dev/input/event8 pad 8 ?",
                      "/dev/input/event10 pad 10 external",
                  }));
  EXPECT_TRUE(platform::scan_touchpads(dir / "missing", "/dev/input").empty());
}

TEST(TouchpadChoice, WideCapabilityBitmapsAreReadWordByWord) {
  // The kernel prints the abs bitmap in 64-bit words, most significant first;
  // a device with a bit above 63 gets a second word.
  quiravo::testing::TempDir dir;
  const auto device = dir / "sys" / "event1" / "device";
  quiravo::testing::write_file(device / "capabilities" / "abs", "1 260800000000003\n");
  quiravo::testing::write_file(device / "properties", "5\n");
  quiravo::testing::write_file(device / "id" / "bustype", "0011\n");
  quiravo::testing::write_file(device / "name", "wide\n");
  const auto found = platform::scan_touchpads(dir / "sys", "/dev/input");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].built_in, true);
}

}  // namespace
}  // namespace quiravo::trackpad::testing
