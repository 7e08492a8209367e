/*
 * Pure decisions over the queue of waiting key events, with no toolkit state: key state after the
 * queue, admission to it, and which press/release pairs are taps.
 */
#include "platform/key_gate.h"

#include <algorithm>

namespace quiravo::platform {

bool key_down_after(std::span<const GateKey> waiting, std::span<const std::uint16_t> down, std::uint16_t keycode) {
  // Searches from the back, so the newest waiting event of the key wins over down.
  const auto last = std::find_if(waiting.rbegin(), waiting.rend(), [&](const GateKey& k) { return k.keycode == keycode; });
  if (last != waiting.rend()) return last->press;
  return std::find(down.begin(), down.end(), keycode) != down.end();
}

bool joins_waiting(std::span<const GateKey> waiting, std::span<const std::uint16_t> down, GateKey key) {
  const bool is_down = key_down_after(waiting, down, key.keycode);
  if (!key.press) return is_down;
  if (is_down) return false;
  // Counts only presses already waiting, so releases never use up the bound.
  const auto presses = std::count_if(waiting.begin(), waiting.end(), [](const GateKey& k) { return k.press; });
  return static_cast<std::size_t>(presses) < kMaxWaitingPresses;
}

std::vector<bool> taps_among(std::span<const GateKey> waiting) {
  std::vector<bool> tap(waiting.size(), false);
  for (std::size_t i = 0; i < waiting.size(); ++i) {
    if (!waiting[i].press) continue;
    // Only the first later event of the same key counts: for [press A, press B, release A] the
    // result is [true, false, true].
    for (std::size_t j = i + 1; j < waiting.size(); ++j) {
      if (waiting[j].keycode != waiting[i].keycode) continue;
      if (!waiting[j].press) tap[i] = tap[j] = true;
      break;
    }
  }
  return tap;
}

}  // namespace quiravo::platform
