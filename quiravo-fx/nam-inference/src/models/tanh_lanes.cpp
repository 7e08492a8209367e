#include "quiravo-fx/nam-inference/src/models/tanh_lanes.h"

#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace quiravo::fx::nam_inference::activation {

namespace {

std::atomic<bool> g_lanes_allowed{true};

// Compares eight values at a time against tanhf, bit for bit, both signs.
bool same_as_platform(const std::uint32_t* bits, std::size_t n) {
  for (std::size_t i = 0; i < n; i += 8) {
    float values[16] = {};
    for (std::size_t j = 0; j < 8 && i + j < n; ++j) {
      values[j] = std::bit_cast<float>(bits[i + j]);
      values[8 + j] = -values[j];
    }
    float lanes[16];
    std::memcpy(lanes, values, sizeof lanes);
    tanh8(lanes);
    tanh8(lanes + 8);
    for (std::size_t j = 0; j < 16; ++j) {
      if (std::bit_cast<std::uint32_t>(lanes[j]) != std::bit_cast<std::uint32_t>(std::tanh(values[j]))) return false;
    }
  }
  return true;
}

bool check_platform() {
  // The edges of every branch of tanhf and of the expm1f it calls (as
  // magnitudes of x; expm1f sees 2|x|), one unit either side of each.
  const std::uint32_t edges[] = {0x00000000, 0x00000001, 0x00800000, 0x24000000, 0x32800000, 0x3e317218,
                                 0x3f051592, 0x3f800000, 0x4015b844, 0x41b00000, 0x41f8b844, 0x7f800000,
                                 0x7fc00000, 0x3f000000, 0x3e800000};
  std::uint32_t near[sizeof edges / sizeof edges[0] * 3];
  std::size_t n = 0;
  for (std::uint32_t e : edges) {
    near[n++] = e == 0 ? 0 : e - 1;
    near[n++] = e;
    near[n++] = e + 1;
  }
  if (!same_as_platform(near, n)) return false;
  // A spread over every magnitude up to past 22.
  std::uint32_t spread[1024];
  for (std::uint32_t start = 0; start < 0x41c00000u; start += 1024u * 4099u) {
    for (std::uint32_t j = 0; j < 1024; ++j) spread[j] = start + j * 4099u;
    if (!same_as_platform(spread, 1024)) return false;
  }
  return true;
}

}  // namespace

bool tanh_lanes_match_platform() {
  static const bool match = check_platform();
  return match;
}

void set_tanh_lanes(bool on) { g_lanes_allowed.store(on, std::memory_order_relaxed); }

bool use_tanh_lanes() { return g_lanes_allowed.load(std::memory_order_relaxed) && tanh_lanes_match_platform(); }

}  // namespace quiravo::fx::nam_inference::activation
