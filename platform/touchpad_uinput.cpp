/*
 * Creates a virtual clickpad through libevdev's uinput helper from a TouchpadDescription and
 * returns it as a VirtualTouchpad whose write forwards events to the kernel.
 * create_virtual_touchpad sets the properties, keys and the description's axes on a libevdev
 * device and asks uinput to create it; on success both handles go to UinputTouchpad, which frees
 * them together.
 */
#include "platform/touchpad_uinput.h"

#include <libevdev/libevdev-uinput.h>
#include <libevdev/libevdev.h>
#include <linux/input.h>

#include <utility>

namespace quiravo::platform {

namespace {

class UinputTouchpad final : public VirtualTouchpad {
 public:
  // libevdev may report no device node; node() is then empty.
  UinputTouchpad(libevdev* dev, libevdev_uinput* uinput)
      : dev_(dev), uinput_(uinput), node_(libevdev_uinput_get_devnode(uinput) ? libevdev_uinput_get_devnode(uinput) : "") {}
  // The uinput device goes before the libevdev device it was made from.
  ~UinputTouchpad() override {
    libevdev_uinput_destroy(uinput_);
    libevdev_free(dev_);
  }
  UinputTouchpad(const UinputTouchpad&) = delete;
  UinputTouchpad& operator=(const UinputTouchpad&) = delete;

  const std::string& node() const override { return node_; }

  int write(std::span<const InputEvent> events) override {
    for (const InputEvent& e : events) {
      // libevdev returns a negative errno, handed back positive; events before the failing one
      // stay sent.
      if (const int rc = libevdev_uinput_write_event(uinput_, e.type, e.code, e.value); rc < 0) return -rc;
    }
    return 0;
  }

 private:
  libevdev* dev_;
  libevdev_uinput* uinput_;
  std::string node_;
};

// An absent axis leaves its code disabled; fuzz and flat stay 0.
void enable_axis(libevdev* dev, unsigned code, const std::optional<AbsAxis>& axis) {
  if (!axis) return;
  input_absinfo info{};
  info.minimum = axis->minimum;
  info.maximum = axis->maximum;
  info.resolution = axis->resolution;
  libevdev_enable_event_code(dev, EV_ABS, code, &info);
}

}  // namespace

CreatedVirtualTouchpad create_virtual_touchpad(const TouchpadDescription& d, std::uint16_t bus) {
  libevdev* dev = libevdev_new();
  libevdev_set_name(dev, d.name.empty() ? "quiravo virtual touchpad" : d.name.c_str());
  libevdev_set_id_bustype(dev, bus);
  libevdev_enable_property(dev, INPUT_PROP_POINTER);
  libevdev_enable_property(dev, INPUT_PROP_BUTTONPAD);
  libevdev_enable_event_type(dev, EV_KEY);
  for (unsigned key : {BTN_LEFT, BTN_TOUCH, BTN_TOOL_FINGER}) libevdev_enable_event_code(dev, EV_KEY, key, nullptr);
  // ABS_X and ABS_Y reuse the multitouch ranges, and the tracking id gets a fixed 0..65535 range
  // because the description has none; tool type and distance are not enabled.
  enable_axis(dev, ABS_X, d.x);
  enable_axis(dev, ABS_Y, d.y);
  enable_axis(dev, ABS_MT_SLOT, d.slot);
  enable_axis(dev, ABS_MT_POSITION_X, d.x);
  enable_axis(dev, ABS_MT_POSITION_Y, d.y);
  enable_axis(dev, ABS_MT_TOUCH_MAJOR, d.touch_major);
  enable_axis(dev, ABS_MT_PRESSURE, d.pressure);
  enable_axis(dev, ABS_MT_TRACKING_ID, AbsAxis{0, 65535, 0});
  libevdev_uinput* uinput = nullptr;
  // In managed mode libevdev opens /dev/uinput itself; on failure the device is freed and the
  // errno returned positive.
  if (const int rc = libevdev_uinput_create_from_device(dev, LIBEVDEV_UINPUT_OPEN_MANAGED, &uinput); rc < 0) {
    libevdev_free(dev);
    return {nullptr, -rc};
  }
  return {std::make_unique<UinputTouchpad>(dev, uinput), 0};
}

}  // namespace quiravo::platform
