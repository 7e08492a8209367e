// A scripted touchpad layer for tests: devices that play recordings in evemu's
// text format, found through a sysfs tree that the test writes, with grabs,
// refusals and read errors on demand.
//
// evemu's format, as read here: "# " comments; "N: <name>"; "I: <bus> <vendor>
// <product> <version>" (hex); "P: <hex bytes>" property bits, byte 0 first;
// "B: ..." lines (ignored: the A lines name the axes); "A: <code hex> <min>
// <max> <fuzz> <flat> <resolution>"; "E: <sec>.<usec> <type hex> <code hex>
// <value>", a "#" comment allowed after each line.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.h"
#include "platform/touchpad.h"

namespace quiravo::platform {

struct EvemuRecording {
  TouchpadDescription description;
  std::uint16_t bus = 0;
  std::uint64_t properties = 0;  // INPUT_PROP_* bits
  std::vector<std::uint16_t> abs_codes;
  std::vector<InputEvent> events;
};

Result<EvemuRecording> parse_evemu(std::string_view text);

// The (type, code) of an event code's kernel name ("ABS_MT_SLOT",
// "SYN_REPORT", "BTN_LEFT", ...): the codes a touchpad sends. None for others.
std::optional<std::pair<std::uint16_t, std::uint16_t>> input_code_named(std::string_view name);
// INPUT_PROP_POINTER, INPUT_PROP_DIRECT and INPUT_PROP_BUTTONPAD as bits.
std::uint64_t input_property_bit(std::string_view name);

// One "E:" line for the named code; fails the name with an empty text.
std::string evemu_event_line(double time, std::string_view code_name, std::int32_t value);

// Writes <sys_class_input>/event<number>/device/{name,id/bustype,
// capabilities/abs,properties} as the kernel shows them for the recording.
void write_fake_sysfs_entry(const std::filesystem::path& sys_class_input, unsigned event_number,
                            const EvemuRecording& recording);

// What a node does when it is opened.
struct FakeNode {
  EvemuRecording recording;
  int open_error = 0;  // e.g. EACCES: the open fails with it
  int grab_error = 0;  // e.g. EBUSY: grabs fail with it
  int end_error = 0;   // once the events are played: reads fail with it (ENODEV), or stay quiet (0)
};

// Nodes are scanned from the sysfs tree and opened from the table. A device
// plays its recording on its own clock: a read with a timeout hands out the
// next frame's events when they are due within it (the clock moves to their
// time), else lets the timeout pass on the clock.
class FakeTouchpadSource final : public TouchpadSource {
 public:
  FakeTouchpadSource(std::filesystem::path sys_class_input, std::filesystem::path dev_input);

  // Any thread.
  void set_node(const std::string& node, FakeNode behaviour);
  // Whether a device of the node holds the grab, how often the node was
  // opened, and how many of its devices are open now.
  bool grabbed(const std::string& node) const;
  int opens(const std::string& node) const;
  int open_devices(const std::string& node) const;

  std::vector<TouchpadCandidate> scan() override;
  OpenedTouchpad open(const TouchpadCandidate& candidate) override;

  struct NodeState;

 private:
  std::filesystem::path sys_class_input_;
  std::filesystem::path dev_input_;
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<NodeState>> nodes_;
  std::shared_ptr<NodeState> state_of(const std::string& node) const;
};

}  // namespace quiravo::platform
