// The touchpad layer over evdev and libevdev: nodes opened non-blocking with
// event times on CLOCK_MONOTONIC, reads that poll the node and a wake-up
// eventfd, SYN_DROPPED resynchronised through libevdev, EVIOCGRAB for the grab.
#include <fcntl.h>
#include <libevdev/libevdev.h>
#include <linux/input.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <utility>

#include "platform/touchpad.h"

namespace quiravo::platform {

namespace {

// Seconds on CLOCK_MONOTONIC, the clock that open() sets for the node's event times, so `now()`
// and the times of events read from the node can be compared directly.
double monotonic_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// None when the device lacks the code or libevdev has no info for it; otherwise its minimum,
// maximum and resolution, copied.
std::optional<AbsAxis> axis_of(libevdev* dev, unsigned code) {
  if (!libevdev_has_event_code(dev, EV_ABS, code)) return std::nullopt;
  const input_absinfo* info = libevdev_get_abs_info(dev, code);
  if (info == nullptr) return std::nullopt;
  return AbsAxis{info->minimum, info->maximum, info->resolution};
}

// A snapshot taken at open: the axes, plus each slot's values and the current slot, so fingers
// already resting on the pad are known before the first event. A slot count of zero or less leaves
// `slots` empty.
TouchpadDescription describe(libevdev* dev) {
  TouchpadDescription d;
  if (const char* name = libevdev_get_name(dev)) d.name = name;
  d.slot = axis_of(dev, ABS_MT_SLOT);
  d.x = axis_of(dev, ABS_MT_POSITION_X);
  d.y = axis_of(dev, ABS_MT_POSITION_Y);
  d.touch_major = axis_of(dev, ABS_MT_TOUCH_MAJOR);
  d.pressure = axis_of(dev, ABS_MT_PRESSURE);
  d.distance = axis_of(dev, ABS_MT_DISTANCE);
  d.tool_type = libevdev_has_event_code(dev, EV_ABS, ABS_MT_TOOL_TYPE) != 0;
  d.current_slot = libevdev_get_current_slot(dev);
  const int slots = libevdev_get_num_slots(dev);
  for (int s = 0; s < slots; ++s) {
    SlotValues v;
    v.tracking_id = libevdev_get_slot_value(dev, s, ABS_MT_TRACKING_ID);
    v.x = libevdev_get_slot_value(dev, s, ABS_MT_POSITION_X);
    v.y = libevdev_get_slot_value(dev, s, ABS_MT_POSITION_Y);
    v.touch_major = libevdev_get_slot_value(dev, s, ABS_MT_TOUCH_MAJOR);
    v.pressure = libevdev_get_slot_value(dev, s, ABS_MT_PRESSURE);
    v.distance = libevdev_get_slot_value(dev, s, ABS_MT_DISTANCE);
    v.tool_type = libevdev_get_slot_value(dev, s, ABS_MT_TOOL_TYPE);
    d.slots.push_back(v);
  }
  return d;
}

// Owns the node's descriptor, the wake eventfd and the libevdev handle. The destructor frees the
// handle before closing the descriptor it reads from. Copying is deleted so that only one object
// closes them.
class EvdevTouchpad final : public TouchpadDevice {
 public:
  EvdevTouchpad(std::string node, int fd, int wake_fd, libevdev* dev)
      : node_(std::move(node)), fd_(fd), wake_fd_(wake_fd), dev_(dev), description_(describe(dev)) {}
  ~EvdevTouchpad() override {
    libevdev_free(dev_);
    ::close(fd_);
    ::close(wake_fd_);
  }
  EvdevTouchpad(const EvdevTouchpad&) = delete;
  EvdevTouchpad& operator=(const EvdevTouchpad&) = delete;

  const std::string& node() const override { return node_; }
  const TouchpadDescription& description() const override { return description_; }

  // Polls the node and the wake eventfd together. A poll cut short by a signal counts as a read
  // that found nothing and answers 0.
  int read(int timeout_ms, std::vector<InputEvent>& out) override {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    const int ready = ::poll(fds, 2, timeout_ms);
    if (ready < 0) return errno == EINTR ? 0 : errno;
    // The wake counter is drained here so that the next poll does not return at once on an old
    // wake.
    if (fds[1].revents & POLLIN) {
      std::uint64_t drained = 0;
      (void)!::read(wake_fd_, &drained, sizeof drained);
    }
    // This runs after the drain, so a wake that comes with a hangup is still consumed.
    if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) return ENODEV;
    if (!(fds[0].revents & POLLIN)) return 0;
    unsigned flag = LIBEVDEV_READ_FLAG_NORMAL;
    // Reads in normal mode until the node is empty. A SYN_DROPPED switches to sync mode, which
    // hands out the resync events. When those run out, the loop goes back to normal mode to read
    // whatever was queued after them.
    for (;;) {
      input_event ev{};
      const int rc = libevdev_next_event(dev_, flag, &ev);
      if (rc == LIBEVDEV_READ_STATUS_SUCCESS || rc == LIBEVDEV_READ_STATUS_SYNC) {
        out.push_back(InputEvent{static_cast<double>(ev.input_event_sec) + static_cast<double>(ev.input_event_usec) * 1e-6,
                                 ev.type, ev.code, ev.value});
        // The SYN_DROPPED itself comes with the sync status; the events that
        // bring the state up to date follow in sync mode.
        if (rc == LIBEVDEV_READ_STATUS_SYNC) flag = LIBEVDEV_READ_FLAG_SYNC;
        continue;
      }
      // In normal mode -EAGAIN means the node is empty; in sync mode it means the resync has
      // ended.
      if (rc == -EAGAIN) {
        if (flag == LIBEVDEV_READ_FLAG_SYNC) {
          flag = LIBEVDEV_READ_FLAG_NORMAL;
          continue;
        }
        return 0;
      }
      // libevdev reports failures as negative errno values; they are answered positive, like the
      // other errors.
      return -rc;
    }
  }

  // Releasing with 0 gives up the grab; either way the answer is 0 or the ioctl's errno.
  int set_grab(bool on) override { return ::ioctl(fd_, EVIOCGRAB, on ? 1 : 0) == 0 ? 0 : errno; }

  // Adds 1 to the eventfd counter. Several wakes before a read add up, and the single 8-byte read
  // in read() resets the counter.
  void wake() override {
    const std::uint64_t one = 1;
    (void)!::write(wake_fd_, &one, sizeof one);
  }

  double now() const override { return monotonic_seconds(); }

 private:
  std::string node_;
  int fd_;
  int wake_fd_;
  libevdev* dev_;
  TouchpadDescription description_;
};

class EvdevTouchpadSource final : public TouchpadSource {
 public:
  std::vector<TouchpadCandidate> scan() override { return scan_touchpads("/sys/class/input", "/dev/input"); }

  // Each failure closes what was already opened, in reverse order. On success the descriptor,
  // eventfd and handle pass to the EvdevTouchpad.
  OpenedTouchpad open(const TouchpadCandidate& candidate) override {
    const int fd = ::open(candidate.node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return {nullptr, errno};
    libevdev* dev = nullptr;
    if (const int rc = libevdev_new_from_fd(fd, &dev); rc < 0) {
      ::close(fd);
      return {nullptr, -rc};
    }
    // EVIOCSCLOCKID: event times on the monotonic clock, as the pump's repeats.
    if (const int rc = libevdev_set_clock_id(dev, CLOCK_MONOTONIC); rc < 0) {
      libevdev_free(dev);
      ::close(fd);
      return {nullptr, -rc};
    }
    // Non-blocking, so the drain in read() never waits.
    const int wake_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wake_fd < 0) {
      const int error = errno;
      libevdev_free(dev);
      ::close(fd);
      return {nullptr, error};
    }
    return {std::make_unique<EvdevTouchpad>(candidate.node, fd, wake_fd, dev), 0};
  }
};

}  // namespace

std::unique_ptr<TouchpadSource> make_evdev_touchpad_source() { return std::make_unique<EvdevTouchpadSource>(); }

}  // namespace quiravo::platform
