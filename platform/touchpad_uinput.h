// A virtual touchpad made through uinput, for tests on machines that have
// /dev/uinput: the kernel gives it an event node like a real touchpad's.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "platform/touchpad.h"

namespace quiravo::platform {

class VirtualTouchpad {
 public:
  virtual ~VirtualTouchpad() = default;
  // "/dev/input/eventN".
  virtual const std::string& node() const = 0;
  // Sends the events (their times are the kernel's to set). 0 or an errno.
  virtual int write(std::span<const InputEvent> events) = 0;
};

struct CreatedVirtualTouchpad {
  std::unique_ptr<VirtualTouchpad> touchpad;
  int error_number = 0;  // ENOENT or EACCES when /dev/uinput cannot be used
};

// A clickpad (INPUT_PROP_POINTER, INPUT_PROP_BUTTONPAD, BTN_LEFT) with the
// description's axes, on `bus`.
CreatedVirtualTouchpad create_virtual_touchpad(const TouchpadDescription& description, std::uint16_t bus);

}  // namespace quiravo::platform
