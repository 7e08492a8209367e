/*
 * Parses evemu text into an EvemuRecording, writes the sysfs files the scanner reads for one, and
 * serves scripted devices that replay it. A test stores a FakeNode per node path with set_node and
 * writes matching sysfs entries; scan then finds candidates through the real scanner, and open
 * builds a FakeTouchpadDevice from the node's state. Each NodeState is shared by the source's
 * table and every device opened from that node, and it keeps the grab owner and the open counters
 * under its own mutex. Each device keeps its own copy of the recording and its own simulated
 * clock.
 */
#include "platform/touchpad_fake.h"

#include "common/text_words.h"

#include <linux/input.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <fmt/format.h>
#include <fstream>

namespace quiravo::platform {

namespace {

namespace fs = std::filesystem;

struct Named {
  std::string_view name;
  std::uint16_t type;
  std::uint16_t code;
};

constexpr Named kCodes[] = {
    {"SYN_REPORT", EV_SYN, SYN_REPORT},
    {"SYN_DROPPED", EV_SYN, SYN_DROPPED},
    {"BTN_LEFT", EV_KEY, BTN_LEFT},
    {"BTN_TOUCH", EV_KEY, BTN_TOUCH},
    {"BTN_TOOL_FINGER", EV_KEY, BTN_TOOL_FINGER},
    {"BTN_TOOL_DOUBLETAP", EV_KEY, BTN_TOOL_DOUBLETAP},
    {"ABS_X", EV_ABS, ABS_X},
    {"ABS_Y", EV_ABS, ABS_Y},
    {"ABS_MT_SLOT", EV_ABS, ABS_MT_SLOT},
    {"ABS_MT_TOUCH_MAJOR", EV_ABS, ABS_MT_TOUCH_MAJOR},
    {"ABS_MT_POSITION_X", EV_ABS, ABS_MT_POSITION_X},
    {"ABS_MT_POSITION_Y", EV_ABS, ABS_MT_POSITION_Y},
    {"ABS_MT_TOOL_TYPE", EV_ABS, ABS_MT_TOOL_TYPE},
    {"ABS_MT_TRACKING_ID", EV_ABS, ABS_MT_TRACKING_ID},
    {"ABS_MT_PRESSURE", EV_ABS, ABS_MT_PRESSURE},
    {"ABS_MT_DISTANCE", EV_ABS, ABS_MT_DISTANCE},
};

// Parses the whole word as a T in the given base; a sign, a stray character or a value out of T's
// range gives none, so "ff" fits std::uint8_t in base 16 but "100" does not.
template <class T>
std::optional<T> number(std::string_view word, int base = 10) {
  T v{};
  const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), v, base);
  if (ec != std::errc{} || end != word.data() + word.size()) return std::nullopt;
  return v;
}

std::optional<double> seconds(std::string_view word) {
  double v = 0;
  const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), v);
  if (ec != std::errc{} || end != word.data() + word.size()) return std::nullopt;
  return v;
}

Error bad_line(std::string_view line) { return Error("unreadable evemu line \"" + std::string(line) + "\""); }

// Stores an "A:" line's range in the matching multitouch field; ABS_MT_TOOL_TYPE only marks that
// the axis exists, and other codes, ABS_X included, change nothing here though they still enter
// abs_codes.
void set_axis(TouchpadDescription& d, std::uint16_t code, const AbsAxis& axis) {
  switch (code) {
    case ABS_MT_SLOT: d.slot = axis; break;
    case ABS_MT_POSITION_X: d.x = axis; break;
    case ABS_MT_POSITION_Y: d.y = axis; break;
    case ABS_MT_TOUCH_MAJOR: d.touch_major = axis; break;
    case ABS_MT_PRESSURE: d.pressure = axis; break;
    case ABS_MT_DISTANCE: d.distance = axis; break;
    case ABS_MT_TOOL_TYPE: d.tool_type = true; break;
    default: break;
  }
}

// Cuts any "#" comment first, so blank and comment-only lines succeed unchanged; an unknown tag or
// a malformed field fails with the whole line in the error.
Result<void> read_line(std::string_view line, EvemuRecording& r) {
  if (const std::size_t hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
  const std::vector<std::string_view> w = split_words(line);
  if (w.empty()) return {};
  const std::string_view tag = w[0];
  if (tag == "N:") {
    // Takes the name from the line rather than from the words so inner spaces survive, trimming
    // only spaces, tabs and a carriage return at its ends.
    std::string_view rest = line.substr(line.find("N:") + 2);
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
    while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t' || rest.back() == '\r')) rest.remove_suffix(1);
    r.description.name = std::string(rest);
    return {};
  }
  if (tag == "I:") {
    if (w.size() < 2) return bad_line(line);
    const auto bus = number<std::uint16_t>(w[1], 16);
    if (!bus) return bad_line(line);
    r.bus = *bus;
    return {};
  }
  if (tag == "P:") {
    // Each hex byte adds eight bits, byte 0 lowest: "P: 05 02" gives 0x205. Bytes after the eighth
    // are still checked but dropped, since properties holds 64 bits.
    for (std::size_t i = 1; i < w.size(); ++i) {
      const auto byte = number<std::uint8_t>(w[i], 16);
      if (!byte) return bad_line(line);
      if (i - 1 < 8) r.properties |= static_cast<std::uint64_t>(*byte) << (8 * (i - 1));
    }
    return {};
  }
  if (tag == "A:") {
    // Needs code, min, max, fuzz and flat after the tag; fuzz and flat are never read, and a
    // missing sixth field leaves the resolution 0.
    if (w.size() < 6) return bad_line(line);
    const auto code = number<std::uint16_t>(w[1], 16);
    const auto min = number<std::int32_t>(w[2]);
    const auto max = number<std::int32_t>(w[3]);
    const auto res = w.size() > 6 ? number<std::int32_t>(w[6]) : std::optional<std::int32_t>(0);
    if (!code || !min || !max || !res) return bad_line(line);
    r.abs_codes.push_back(*code);
    set_axis(r.description, *code, AbsAxis{*min, *max, *res});
    return {};
  }
  if (tag == "E:") {
    if (w.size() < 5) return bad_line(line);
    const auto time = seconds(w[1]);
    const auto type = number<std::uint16_t>(w[2], 16);
    const auto code = number<std::uint16_t>(w[3], 16);
    const auto value = number<std::int32_t>(w[4]);
    if (!time || !type || !code || !value) return bad_line(line);
    r.events.push_back(InputEvent{*time, *type, *code, *value});
    return {};
  }
  if (tag == "B:" || tag == "L:" || tag == "S:") return {};
  return bad_line(line);
}

}  // namespace

// Splits at each newline, the last line needing none, and stops at the first line read_line
// rejects, so the result is a whole recording or an error.
Result<EvemuRecording> parse_evemu(std::string_view text) {
  EvemuRecording r;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (Result<void> read = read_line(line, r); !read) return std::move(read).error();
  }
  return r;
}

std::optional<std::pair<std::uint16_t, std::uint16_t>> input_code_named(std::string_view name) {
  for (const Named& n : kCodes) {
    if (n.name == name) return std::pair{n.type, n.code};
  }
  return std::nullopt;
}

std::uint64_t input_property_bit(std::string_view name) {
  if (name == "INPUT_PROP_POINTER") return 1u << INPUT_PROP_POINTER;
  if (name == "INPUT_PROP_DIRECT") return 1u << INPUT_PROP_DIRECT;
  if (name == "INPUT_PROP_BUTTONPAD") return 1u << INPUT_PROP_BUTTONPAD;
  return 0;
}

std::string evemu_event_line(double time, std::string_view code_name, std::int32_t value) {
  const auto code = input_code_named(code_name);
  if (!code) return {};
  // Rounds to whole microseconds before splitting, so SYN_REPORT at 1.25 seconds with value 0
  // gives "E: 1.250000 0000 0000 0\t# SYN_REPORT", which read_line reads back because the name
  // follows a "#".
  const auto micros = static_cast<long long>(time * 1e6 + 0.5);
  return fmt::format("E: {}.{:06} {:04x} {:04x} {}\t# {}\n", micros / 1000000, micros % 1000000, code->first,
                     code->second, value, code_name);
}

void write_fake_sysfs_entry(const fs::path& sys_class_input, unsigned event_number, const EvemuRecording& r) {
  const fs::path device = sys_class_input / fmt::format("event{}", event_number) / "device";
  fs::create_directories(device / "id");
  fs::create_directories(device / "capabilities");
  // Builds the one 64-bit word that bitmap_bit in the scanner reads as the lowest word of the abs
  // bitmap; codes from 64 up would not fit it and are skipped.
  std::uint64_t abs = 0;
  for (const std::uint16_t code : r.abs_codes) {
    if (code < 64) abs |= std::uint64_t{1} << code;
  }
  std::ofstream(device / "name") << r.description.name << '\n';
  std::ofstream(device / "id" / "bustype") << fmt::format("{:04x}\n", r.bus);
  std::ofstream(device / "capabilities" / "abs") << fmt::format("{:x}\n", abs);
  std::ofstream(device / "properties") << fmt::format("{:x}\n", r.properties);
}

// Shared by the source's table and every device opened from the node, so it outlives the devices'
// source lookups; grab_owner is compared only by address.
struct FakeTouchpadSource::NodeState {
  std::mutex mutex;
  FakeNode behaviour;
  const void* grab_owner = nullptr;
  int opens = 0;
  int open_devices = 0;
};

namespace {

// Copies the node's recording at construction, so a later set_node affects only devices opened
// after it.
class FakeTouchpadDevice final : public TouchpadDevice {
 public:
  FakeTouchpadDevice(std::string node, std::shared_ptr<FakeTouchpadSource::NodeState> state)
      : node_(std::move(node)), state_(std::move(state)) {
    std::lock_guard lock(state_->mutex);
    recording_ = state_->behaviour.recording;
    end_error_ = state_->behaviour.end_error;
    ++state_->opens;
    ++state_->open_devices;
    // Starts the clock at the first event's time, so the first read, even with a zero timeout,
    // hands out the first frame.
    if (!recording_.events.empty()) now_ = recording_.events.front().time;
  }
  ~FakeTouchpadDevice() override {
    // Closing the node ends its grab, as the kernel does.
    std::lock_guard lock(state_->mutex);
    --state_->open_devices;
    if (state_->grab_owner == this) state_->grab_owner = nullptr;
  }

  const std::string& node() const override { return node_; }
  const TouchpadDescription& description() const override { return recording_.description; }

  // Hands out at most one frame per call. With the clock at 2.0 and 50 ms the limit is 2.05: a
  // next event at 2.04 yields its frame and moves the clock to its latest time, one at 2.3 yields
  // nothing and moves the clock to 2.05. The 1e-9 slack lets an event exactly at the limit count
  // despite rounding.
  int read(int timeout_ms, std::vector<InputEvent>& out) override {
    std::lock_guard lock(clock_mutex_);
    const double limit = now_ + timeout_ms / 1000.0;
    if (next_ >= recording_.events.size()) {
      if (end_error_ != 0) return end_error_;
      now_ = limit;
      return 0;
    }
    if (recording_.events[next_].time > limit + 1e-9) {
      now_ = limit;
      return 0;
    }
    // Only the frame's first event is checked against the limit; the rest, up to the SYN_REPORT or
    // the recording's end, come whatever their times.
    while (next_ < recording_.events.size()) {
      const InputEvent& e = recording_.events[next_++];
      out.push_back(e);
      now_ = std::max(now_, e.time);
      if (e.type == EV_SYN && e.code == SYN_REPORT) break;
    }
    return 0;
  }

  // Releasing always succeeds and clears only this device's own grab. A grab fails first with the
  // node's grab_error, then with EBUSY when another device holds it; grabbing again while holding
  // it succeeds.
  int set_grab(bool on) override {
    std::lock_guard lock(state_->mutex);
    if (!on) {
      if (state_->grab_owner == this) state_->grab_owner = nullptr;
      return 0;
    }
    if (state_->behaviour.grab_error != 0) return state_->behaviour.grab_error;
    if (state_->grab_owner != nullptr && state_->grab_owner != this) return EBUSY;
    state_->grab_owner = this;
    return 0;
  }

  void wake() override {}

  double now() const override {
    std::lock_guard lock(clock_mutex_);
    return now_;
  }

 private:
  std::string node_;
  std::shared_ptr<FakeTouchpadSource::NodeState> state_;
  EvemuRecording recording_;
  int end_error_ = 0;
  mutable std::mutex clock_mutex_;
  double now_ = 0;
  std::size_t next_ = 0;
};

}  // namespace

FakeTouchpadSource::FakeTouchpadSource(fs::path sys_class_input, fs::path dev_input)
    : sys_class_input_(std::move(sys_class_input)), dev_input_(std::move(dev_input)) {}

// Holds the table lock only for the lookup; callers lock the node's mutex afterwards, so the two
// locks are never held together.
std::shared_ptr<FakeTouchpadSource::NodeState> FakeTouchpadSource::state_of(const std::string& node) const {
  std::lock_guard lock(mutex_);
  const auto it = nodes_.find(node);
  return it == nodes_.end() ? nullptr : it->second;
}

// Creates the node's state on first use and afterwards only replaces its behaviour, keeping the
// grab owner and the counters.
void FakeTouchpadSource::set_node(const std::string& node, FakeNode behaviour) {
  std::shared_ptr<NodeState> state;
  {
    std::lock_guard lock(mutex_);
    auto& slot = nodes_[node];
    if (!slot) slot = std::make_shared<NodeState>();
    state = slot;
  }
  std::lock_guard lock(state->mutex);
  state->behaviour = std::move(behaviour);
}

bool FakeTouchpadSource::grabbed(const std::string& node) const {
  const auto state = state_of(node);
  if (!state) return false;
  std::lock_guard lock(state->mutex);
  return state->grab_owner != nullptr;
}

int FakeTouchpadSource::opens(const std::string& node) const {
  const auto state = state_of(node);
  if (!state) return 0;
  std::lock_guard lock(state->mutex);
  return state->opens;
}

int FakeTouchpadSource::open_devices(const std::string& node) const {
  const auto state = state_of(node);
  if (!state) return 0;
  std::lock_guard lock(state->mutex);
  return state->open_devices;
}

// Runs the real scanner over the test's folders, so the node names given to set_node must equal
// the dev_input paths it builds.
std::vector<TouchpadCandidate> FakeTouchpadSource::scan() { return scan_touchpads(sys_class_input_, dev_input_); }

// An unknown node fails with ENOENT and a set open_error fails every open; only a successful open
// counts in opens.
OpenedTouchpad FakeTouchpadSource::open(const TouchpadCandidate& candidate) {
  const auto state = state_of(candidate.node);
  if (!state) return {nullptr, ENOENT};
  {
    std::lock_guard lock(state->mutex);
    if (state->behaviour.open_error != 0) return {nullptr, state->behaviour.open_error};
  }
  return {std::make_unique<FakeTouchpadDevice>(candidate.node, state), 0};
}

}  // namespace quiravo::platform
