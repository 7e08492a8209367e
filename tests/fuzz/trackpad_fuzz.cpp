// Fuzz target for the trackpad play engine. The input is a recipe: a start
// mode, then steps that either switch the mode or drive one frame (a time step
// that may be tiny, a pause, backward, NaN or infinite; click flags; up to 40
// contacts with ids unique in the frame and coordinates, sizes and velocities
// from a table of edges and non-finite values or raw bits). After a last empty
// frame every note or zone pressed with a tid must have been released exactly
// once and no note may be left reported; every event must be well formed.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <variant>
#include <vector>

#include "trackpad_viz/src/driver.h"

namespace tv = quiravo::trackpad_viz;

namespace {

class Recipe {
 public:
  Recipe(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool done() const { return pos_ >= size_; }
  std::uint8_t next() { return pos_ < size_ ? data_[pos_++] : 0; }
  std::uint32_t next32() {
    std::uint32_t v = 0;
    for (int k = 0; k < 4; ++k) v |= std::uint32_t{next()} << (8 * k);
    return v;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

float next_float(Recipe& r) {
  static constexpr float kValues[] = {
      std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
      -std::numeric_limits<float>::infinity(), -1.0f, 0.0f, 0.04f, 0.05f, 0.08f, 0.1f, 0.12f, 0.13333334f, 0.15f, 0.18f,
      0.2f, 0.25f, 0.29f, 0.3f, 0.35f, 0.43f, 0.5f, 0.54f, 0.55f, 0.62f, 0.7f, 0.8f, 0.82f, 0.9f, 0.92f, 0.96f, 1.0f,
      1.3f, 1.5f, 2.0f, 1e30f, -1e30f, 1e-40f,
  };
  const std::uint8_t b = r.next();
  if (b == 0xFF) {
    const std::uint32_t bits = r.next32();
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
  }
  if (b >= 0x80) return static_cast<float>(b - 0x80) / 127.0f;  // anywhere on the surface
  return kValues[b % std::size(kValues)];
}

double next_time(Recipe& r, double t) {
  const std::uint8_t b = r.next();
  switch (b % 12) {
    case 0: return t + 1.6;  // a pause
    case 1: return t + 5.5;  // a long pause
    case 2: return t - 0.05 * (b >> 4);  // backward
    case 3: return b & 0x80 ? std::numeric_limits<double>::quiet_NaN() : std::numeric_limits<double>::infinity();
    case 4: return t + 0.004;  // inside the settle time
    case 5: return t + 0.5 + 0.1 * (b >> 4);  // around the lone-corner second
    default: return t + 0.008 * (1 + (b >> 5));  // frames as they come
  }
}

tv::TrackpadFrame next_frame(Recipe& r, double t) {
  tv::TrackpadFrame frame;
  frame.timestamp = t;
  const std::uint8_t flags = r.next();
  frame.click_down = (flags & 1) != 0;
  frame.click_up = (flags & 2) != 0;
  const int count = (flags & 0x80) ? (flags >> 2) % 41 : (flags >> 2) % 6;
  for (int i = 0; i < count; ++i) {
    tv::TrackpadContact c;
    const std::uint8_t id_kind = r.next();
    // Mostly a few ids, so fingers stay down across frames; sometimes any id.
    c.id = (id_kind & 0xC0) == 0xC0 ? r.next32() : id_kind % 12;
    c.x = next_float(r);
    c.y = next_float(r);
    c.size = next_float(r);
    c.vy = next_float(r) * 50.0f;
    c.touching = (id_kind & 0x20) == 0;
    bool taken = false;
    for (const tv::TrackpadContact& other : frame.contacts) taken = taken || other.id == c.id;
    if (!taken) frame.contacts.push_back(c);
  }
  return frame;
}

// Presses outstanding per tid, one book for notes and one for zones.
struct Books {
  std::map<std::int32_t, int> notes;
  std::map<std::int32_t, int> zones;
};

void check(bool ok) {
  if (!ok) __builtin_trap();
}

void press(std::map<std::int32_t, int>& book, std::int32_t tid, bool down) {
  if (tid < 0) return;
  int& n = book[tid];
  check(down ? n == 0 : n == 1);
  n = down ? 1 : 0;
}

void account(Books& books, const tv::TrackpadUiEvent& e) {
  if (const auto* note = std::get_if<tv::NoteUiEvent>(&e)) {
    check(note->button <= 3 && note->cmd <= 2 && note->velocity >= 1 && note->velocity <= 4);
    press(books.notes, note->tid, note->down);
  } else if (const auto* zone = std::get_if<tv::AutospreadUiEvent>(&e)) {
    check(zone->zone >= 1 && zone->zone <= 24 && zone->velocity >= 1 && zone->velocity <= 4);
    press(books.zones, zone->tid, zone->down);
  } else if (const auto* mode = std::get_if<tv::ModeUiEvent>(&e)) {
    check(static_cast<std::uint8_t>(mode->mode) <= 3);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Recipe r(data, size);
  tv::TrackpadEngine engine = tv::engine_for_mode(tv::EngineMode{static_cast<std::uint8_t>(r.next() % 4)});
  Books books;
  const tv::UiEventSink sink = [&](const tv::TrackpadUiEvent& e) { account(books, e); };
  double t = 100.0;
  for (int step = 0; step < 400 && !r.done(); ++step) {
    const std::uint8_t op = r.next();
    if (op % 10 == 0) {
      const tv::EngineMode to{static_cast<std::uint8_t>((op >> 4) % 4)};
      // Leaving auto-spread drops its pressed zones unreleased, as the page expects.
      if (engine.mode == tv::EngineMode::autospread && to != tv::EngineMode::autospread) books.zones.clear();
      tv::set_engine_mode(engine, to);
      if (op & 0x08) engine.reported_mode = engine.mode;
      continue;
    }
    t = next_time(r, t);
    tv::drive_frame(engine, next_frame(r, t), sink);
    if (!std::isfinite(t)) t = 100.0;
  }
  tv::drive_frame(engine, tv::TrackpadFrame{{}, t + 0.01, false, false}, sink);
  check(engine.reported_notes.empty());
  for (const auto& [tid, n] : books.notes) check(n == 0);
  for (const auto& [tid, n] : books.zones) check(n == 0);
  return 0;
}
