// The pure half of the touchpad layer: input events of a protocol B touchpad
// in, contact frames out, and the pump that repeats the last frame while a
// finger rests (the kernel reports only changes, the trackpad engine wants a
// steady stream of frames to time its gestures).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "common/result.h"
#include "platform/touchpad.h"

namespace quiravo::platform {

// A contact's size on the engine's scale from its measured width in millimetres
// (the calibration table; see the .cpp for how it was chosen).
float size_from_width_mm(float width_mm);

class TouchpadDecoder {
 public:
  // Refuses a description without slots or both position axes, or with an
  // axis whose maximum is not above its minimum.
  static Result<TouchpadDecoder> create(const TouchpadDescription& description);

  // The reading thread. A frame at each SYN_REPORT that has contacts, follows a
  // frame that had them (the empty frame after the last lift) or carries a
  // click; nothing at SYN_DROPPED (the resync that follows ends in a report).
  std::optional<TouchFrame> feed(const InputEvent& event);
  // The last frame again at `time`, unmoved (vy 0) and without clicks; none
  // when no contact is down.
  std::optional<TouchFrame> repeat(double time);
  // An empty frame at `time` when contacts were down (a device that went away
  // lifts them), forgetting them; none otherwise.
  std::optional<TouchFrame> release_all(double time);
  bool contacts_down() const { return !last_.contacts.empty(); }

 private:
  using Slot = SlotValues;

  explicit TouchpadDecoder(const TouchpadDescription& description);
  void apply_abs(std::uint16_t code, std::int32_t value);
  std::optional<TouchFrame> report(double time);
  TouchContact contact_of(const Slot& slot) const;
  float size_of(const Slot& slot) const;
  double stamp(double time);

  AbsAxis x_axis_;
  AbsAxis y_axis_;
  std::optional<AbsAxis> touch_major_;
  std::optional<AbsAxis> pressure_;
  bool has_distance_ = false;
  float units_per_mm_ = 1;
  std::vector<Slot> slots_;
  std::size_t current_ = 0;
  bool pending_down_ = false;
  bool pending_up_ = false;
  TouchFrame last_;  // the frame last handed out (its contacts give vy its "before")
  double last_time_ = 0;
  bool any_frame_ = false;
};

// Decoded frames of one device, with the repeats while a finger rests.
class TouchpadFramePump {
 public:
  // A resting finger's frame is repeated this often.
  static constexpr double kRepeatSeconds = 0.008;

  TouchpadFramePump(TouchpadDevice& device, TouchpadDecoder decoder);

  // The reading thread. Waits for input at most `idle_timeout_ms` while no
  // contact is down, else until the next repeat is due; hands every frame to
  // `sink`. A failed read hands on the frame that lifts the contacts still down
  // and answers its errno; 0 otherwise.
  int pump(int idle_timeout_ms, const std::function<void(const TouchFrame&)>& sink);

 private:
  TouchpadDevice& device_;
  TouchpadDecoder decoder_;
  double next_repeat_ = 0;
  std::vector<InputEvent> events_;
};

}  // namespace quiravo::platform
