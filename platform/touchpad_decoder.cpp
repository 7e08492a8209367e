#include "platform/touchpad_decoder.h"

#include <linux/input.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <utility>

namespace quiravo::platform {

namespace {

// Slots beyond this are ignored; no touchpad tracks more fingers.
constexpr std::size_t kMaxSlots = 32;
// Touchpads that report no resolution are taken to be this wide.
constexpr float kAssumedWidthMm = 100;
// ABS_MT_PRESSURE has no unit: its full range counts as a contact this wide.
constexpr float kFullPressureWidthMm = 25;
// A contact with neither size axis: a plain finger, in the middle of the
// velocity classes, far from the palm.
constexpr float kUnmeasuredSize = 0.5f;
constexpr float kPalmSize = 1.3f;

struct Knot {
  float width_mm;
  float size;
};

// Contact width to the engine's size scale. The engine's thresholds were set
// on another platform's size values: 0.15 the least that counts as a finger,
// 0.3 / 0.54 / 0.8 the velocity classes (soft to strong), 0.62 a press firm
// enough to latch, 1.3 a palm. The knots put each threshold at the contact
// width a touchpad reports for that kind of touch, from the usual figures for
// fingertip contact on glass surfaces (not measured on one device): a grazing
// fingertip about 3 mm wide, a light touch 6 mm, a normal press 9 to 10 mm, a
// firm pressed-flat fingertip 12 mm, a thumb or palm edge from 18 mm. Between
// knots the scale is linear, beyond the last it stays at its end, so that
// every palm, however large, only reads as a palm.
constexpr std::array<Knot, 8> kWidthToSize{{
    {0, 0},
    {3, 0.15f},
    {6, 0.30f},
    {9, 0.54f},
    {10, 0.62f},
    {12, 0.80f},
    {18, kPalmSize},
    {25, 1.80f},
}};

bool valid_range(const AbsAxis& axis) { return axis.maximum > axis.minimum; }

float unit_fraction(std::int32_t value, const AbsAxis& axis) {
  const double f = (static_cast<double>(value) - axis.minimum) / (static_cast<double>(axis.maximum) - axis.minimum);
  return static_cast<float>(std::clamp(f, 0.0, 1.0));
}

std::string range_text(const char* name, const AbsAxis& axis) {
  return std::string(name) + " maximum " + std::to_string(axis.maximum) + " is not above its minimum " +
         std::to_string(axis.minimum);
}

}  // namespace

float size_from_width_mm(float width_mm) {
  if (!(width_mm > 0)) return 0;  // NaN included
  for (std::size_t i = 1; i < kWidthToSize.size(); ++i) {
    const Knot& a = kWidthToSize[i - 1];
    const Knot& b = kWidthToSize[i];
    if (width_mm == b.width_mm) return b.size;  // each threshold exactly at its knot
    if (width_mm < b.width_mm) return a.size + (b.size - a.size) * (width_mm - a.width_mm) / (b.width_mm - a.width_mm);
  }
  return kWidthToSize.back().size;
}

Result<TouchpadDecoder> TouchpadDecoder::create(const TouchpadDescription& description) {
  if (!description.slot) return Error("no ABS_MT_SLOT axis (not a multitouch protocol B device)");
  if (!description.x || !description.y) return Error("no ABS_MT_POSITION_X / ABS_MT_POSITION_Y axes");
  if (!valid_range(*description.x)) return Error(range_text("ABS_MT_POSITION_X", *description.x));
  if (!valid_range(*description.y)) return Error(range_text("ABS_MT_POSITION_Y", *description.y));
  if (description.slot->maximum < 0) return Error(range_text("ABS_MT_SLOT", *description.slot));
  return TouchpadDecoder(description);
}

TouchpadDecoder::TouchpadDecoder(const TouchpadDescription& d)
    : x_axis_(*d.x), y_axis_(*d.y), has_distance_(d.distance.has_value()) {
  if (d.touch_major) touch_major_ = d.touch_major;
  // A pressure axis without a range cannot be read as a fraction; it is left out.
  if (d.pressure && valid_range(*d.pressure)) pressure_ = d.pressure;
  units_per_mm_ = x_axis_.resolution > 0
                      ? static_cast<float>(x_axis_.resolution)
                      : static_cast<float>(static_cast<double>(x_axis_.maximum) - x_axis_.minimum) / kAssumedWidthMm;
  const std::size_t count = std::min<std::size_t>(static_cast<std::size_t>(d.slot->maximum) + 1, kMaxSlots);
  slots_.resize(count);
  for (std::size_t i = 0; i < count && i < d.slots.size(); ++i) slots_[i] = d.slots[i];
  current_ = d.current_slot >= 0 ? static_cast<std::size_t>(d.current_slot) : count;
}

void TouchpadDecoder::apply_abs(std::uint16_t code, std::int32_t value) {
  if (code == ABS_MT_SLOT) {
    // A slot we do not track parks the following values nowhere.
    current_ = value >= 0 ? static_cast<std::size_t>(value) : slots_.size();
    return;
  }
  if (current_ >= slots_.size()) return;
  Slot& s = slots_[current_];
  switch (code) {
    case ABS_MT_TRACKING_ID: s.tracking_id = value; break;
    case ABS_MT_POSITION_X: s.x = value; break;
    case ABS_MT_POSITION_Y: s.y = value; break;
    case ABS_MT_TOUCH_MAJOR: s.touch_major = value; break;
    case ABS_MT_PRESSURE: s.pressure = value; break;
    case ABS_MT_DISTANCE: s.distance = value; break;
    case ABS_MT_TOOL_TYPE: s.tool_type = value; break;
    default: break;
  }
}

float TouchpadDecoder::size_of(const Slot& s) const {
  float size = kUnmeasuredSize;
  if (touch_major_) {
    size = size_from_width_mm(static_cast<float>(s.touch_major) / units_per_mm_);
  } else if (pressure_) {
    size = size_from_width_mm(unit_fraction(s.pressure, *pressure_) * kFullPressureWidthMm);
  }
  if (s.tool_type == MT_TOOL_PALM) size = std::max(size, kPalmSize);
  return size;
}

TouchContact TouchpadDecoder::contact_of(const Slot& s) const {
  TouchContact c;
  c.id = static_cast<std::uint32_t>(s.tracking_id);
  c.x = unit_fraction(s.x, x_axis_);
  c.y = 1.0f - unit_fraction(s.y, y_axis_);
  c.size = size_of(s);
  c.touching = !has_distance_ || s.distance == 0;
  return c;
}

// Frame times never run backwards: a repeat stamped "now" may be later than
// the kernel's time of an event read just after it.
double TouchpadDecoder::stamp(double time) {
  if (any_frame_ && time < last_time_) time = last_time_;
  last_time_ = time;
  any_frame_ = true;
  return time;
}

std::optional<TouchFrame> TouchpadDecoder::report(double time) {
  TouchFrame frame;
  for (const Slot& s : slots_) {
    if (s.tracking_id >= 0) frame.contacts.push_back(contact_of(s));
  }
  frame.click_down = std::exchange(pending_down_, false);
  frame.click_up = std::exchange(pending_up_, false);
  if (frame.contacts.empty() && last_.contacts.empty() && !frame.click_down && !frame.click_up) return std::nullopt;
  frame.time = stamp(time);
  // Velocity against the same contact in the frame before (a tracking id new
  // to this frame, even in a reused slot, starts at rest).
  for (TouchContact& c : frame.contacts) {
    const auto before = std::find_if(last_.contacts.begin(), last_.contacts.end(),
                                     [&](const TouchContact& p) { return p.id == c.id; });
    const double dt = frame.time - last_.time;
    if (before != last_.contacts.end() && dt > 0 && c.y != before->y) {
      c.vy = static_cast<float>((static_cast<double>(c.y) - before->y) / dt);
    }
  }
  last_ = frame;
  return frame;
}

std::optional<TouchFrame> TouchpadDecoder::feed(const InputEvent& e) {
  switch (e.type) {
    case EV_SYN:
      if (e.code == SYN_REPORT) return report(e.time);
      return std::nullopt;
    case EV_KEY:
      if (e.code == BTN_LEFT && e.value == 1) pending_down_ = true;
      if (e.code == BTN_LEFT && e.value == 0) pending_up_ = true;
      return std::nullopt;
    case EV_ABS:
      apply_abs(e.code, e.value);
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

std::optional<TouchFrame> TouchpadDecoder::repeat(double time) {
  if (last_.contacts.empty()) return std::nullopt;
  TouchFrame frame = last_;
  frame.time = stamp(time);
  frame.click_down = frame.click_up = false;
  for (TouchContact& c : frame.contacts) c.vy = 0;
  last_ = frame;
  return frame;
}

std::optional<TouchFrame> TouchpadDecoder::release_all(double time) {
  for (Slot& s : slots_) s.tracking_id = -1;
  pending_down_ = pending_up_ = false;
  if (last_.contacts.empty()) return std::nullopt;
  TouchFrame frame;
  frame.time = stamp(time);
  last_ = frame;
  return frame;
}

TouchpadFramePump::TouchpadFramePump(TouchpadDevice& device, TouchpadDecoder decoder)
    : device_(device), decoder_(std::move(decoder)) {}

int TouchpadFramePump::pump(int idle_timeout_ms, const std::function<void(const TouchFrame&)>& sink) {
  int timeout = idle_timeout_ms;
  if (decoder_.contacts_down()) {
    // Rounded up to whole milliseconds, but not for the last bits of a sum of times.
    const double wait_ms = std::ceil((next_repeat_ - device_.now()) * 1000.0 - 1e-6);
    timeout = static_cast<int>(std::clamp(wait_ms, 0.0, static_cast<double>(idle_timeout_ms)));
  }
  events_.clear();
  const int error = device_.read(timeout, events_);
  for (const InputEvent& e : events_) {
    if (std::optional<TouchFrame> frame = decoder_.feed(e)) {
      next_repeat_ = frame->time + kRepeatSeconds;
      sink(*frame);
    }
  }
  if (error != 0) {
    if (std::optional<TouchFrame> frame = decoder_.release_all(device_.now())) sink(*frame);
    return error;
  }
  if (decoder_.contacts_down()) {
    const double now = device_.now();
    if (now >= next_repeat_) {
      if (std::optional<TouchFrame> frame = decoder_.repeat(now)) {
        next_repeat_ = frame->time + kRepeatSeconds;
        sink(*frame);
      }
    }
  }
  return 0;
}

}  // namespace quiravo::platform
