// The shell's decisions on keys that wait for a slow page, apart from the
// toolkit's events: which keys join the queue, and which of them a stall
// drops once the page answers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace quiravo::platform {

// A key event as the gate sees it: a press or a release of a physical key.
struct GateKey {
  bool press = true;
  std::uint16_t keycode = 0;
};

// The presses kept through one stall; later ones are dropped.
inline constexpr std::size_t kMaxWaitingPresses = 512;

// Whether the key is down as the view will have it once the waiting keys
// (in the order typed) have reached it: its last waiting event, else whether
// the view has its press (`down`) without its release.
bool key_down_after(std::span<const GateKey> waiting, std::span<const std::uint16_t> down, std::uint16_t keycode);

// Whether a key that comes while others wait joins them. A press of a key that
// is down (the display's auto-repeat) does not, nor one beyond the bound of
// waiting presses; a release of a key that is not down does not (the view
// never had, nor will have, its press).
bool joins_waiting(std::span<const GateKey> waiting, std::span<const std::uint16_t> down, GateKey key);

// The waiting keys a stall drops: each press let go before the page answered,
// and that release. A release whose press the view had before stays, so
// nothing is left sounding; a key still down stays, and plays once.
std::vector<bool> taps_among(std::span<const GateKey> waiting);

}  // namespace quiravo::platform
