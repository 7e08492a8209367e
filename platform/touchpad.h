// The touchpad layer: multitouch touchpads found through sysfs, opened as evdev
// nodes, their events (protocol B slots) decoded into contact frames and
// repeated while fingers rest, and the exclusive grab (EVIOCGRAB) that keeps
// the fingers from moving the pointer while the trackpad is played. Only this
// folder includes the kernel's input headers and libevdev.
//
// Threads: a source scans and opens on any thread; a device reads on one
// thread (the trackpad's device thread), while grab, wake and now may be
// called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quiravo::platform {

// One input event as the kernel delivers it; `time` in seconds on
// CLOCK_MONOTONIC (the default clock of an event node is the wall clock,
// which jumps).
struct InputEvent {
  double time = 0;
  std::uint16_t type = 0;
  std::uint16_t code = 0;
  std::int32_t value = 0;
};

// An absolute axis; `resolution` in units per millimetre (0: not reported).
struct AbsAxis {
  std::int32_t minimum = 0;
  std::int32_t maximum = 0;
  std::int32_t resolution = 0;
};

// What a slot holds when the device is opened (fingers may already rest on it).
struct SlotValues {
  std::int32_t tracking_id = -1;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t touch_major = 0;
  std::int32_t pressure = 0;
  std::int32_t distance = 0;
  std::int32_t tool_type = 0;
};

// What the decoder needs to know of a touchpad.
struct TouchpadDescription {
  std::string name;
  std::optional<AbsAxis> slot;  // ABS_MT_SLOT: its maximum + 1 slots
  std::optional<AbsAxis> x;     // ABS_MT_POSITION_X
  std::optional<AbsAxis> y;     // ABS_MT_POSITION_Y
  std::optional<AbsAxis> touch_major;
  std::optional<AbsAxis> pressure;  // ABS_MT_PRESSURE
  std::optional<AbsAxis> distance;  // ABS_MT_DISTANCE: hovering contacts
  bool tool_type = false;           // ABS_MT_TOOL_TYPE (palms)
  std::int32_t current_slot = 0;
  std::vector<SlotValues> slots;  // one per slot; missing ones start empty
};

// One contact of a decoded frame: the trackpad engine's contact, field for field.
struct TouchContact {
  std::uint32_t id = 0;  // the kernel's tracking id, not the slot
  float x = 0;           // 0..1, left to right
  float y = 0;           // 0..1, bottom to top (the kernel's y grows downward)
  float size = 0;        // on the engine's size scale (see the decoder's calibration)
  float vy = 0;          // normalised units per second, upward positive
  bool touching = false;
};

struct TouchFrame {
  std::vector<TouchContact> contacts;  // slot order
  double time = 0;                     // seconds, CLOCK_MONOTONIC
  bool click_down = false;             // BTN_LEFT pressed since the previous frame
  bool click_up = false;               // BTN_LEFT released since the previous frame
};

// A touchpad found by the scan: its event node and whether it is built in
// (true), external (false) or unknown.
struct TouchpadCandidate {
  std::string node;
  std::string name;
  std::optional<bool> built_in;
};

// Whether a bus means a built-in touchpad: i8042, I2C, SPI and host yes; USB
// and Bluetooth no; every other bus unknown.
std::optional<bool> built_in_for_bus(std::uint16_t bus);

// The touchpad to use. prefer_builtin true: the first built-in one, else the
// first. False: the first external one; else the last when any is unknown
// (likely the one plugged in most recently), else the first. None when empty.
std::optional<std::size_t> choose_touchpad(std::span<const TouchpadCandidate> candidates, bool prefer_builtin);

// The touchpads under a sysfs input class folder (/sys/class/input), in event
// number order, each named by its node under `dev_input`: event nodes with
// ABS_MT_SLOT and both ABS_MT_POSITION axes, INPUT_PROP_POINTER set and
// INPUT_PROP_DIRECT clear (so no touchscreens). Reading sysfs needs no
// permission; whether the node opens is another matter.
std::vector<TouchpadCandidate> scan_touchpads(const std::filesystem::path& sys_class_input,
                                              const std::filesystem::path& dev_input);

// One opened touchpad.
class TouchpadDevice {
 public:
  virtual ~TouchpadDevice() = default;
  virtual const std::string& node() const = 0;
  virtual const TouchpadDescription& description() const = 0;
  // The reading thread. Waits at most `timeout_ms` for input (returning early
  // on wake()), then appends every event that is there, a SYN_DROPPED
  // followed by the events that bring the state up to date. Answers 0, or the
  // errno of a failed read (ENODEV: the device went away).
  virtual int read(int timeout_ms, std::vector<InputEvent>& out) = 0;
  // Any thread: takes (true) or releases the exclusive grab. 0 or an errno
  // (EBUSY: another program holds it).
  virtual int set_grab(bool on) = 0;
  // Any thread: ends a read in progress early.
  virtual void wake() = 0;
  // Any thread: the device's clock (CLOCK_MONOTONIC seconds).
  virtual double now() const = 0;
};

struct OpenedTouchpad {
  std::unique_ptr<TouchpadDevice> device;
  int error_number = 0;  // why it could not be opened (EACCES, ENOENT...)
};

class TouchpadSource {
 public:
  virtual ~TouchpadSource() = default;
  // Any thread.
  virtual std::vector<TouchpadCandidate> scan() = 0;
  virtual OpenedTouchpad open(const TouchpadCandidate& candidate) = 0;
};

// The machine's touchpads: sysfs under /sys/class/input, nodes under /dev/input, libevdev.
std::unique_ptr<TouchpadSource> make_evdev_touchpad_source();

}  // namespace quiravo::platform
