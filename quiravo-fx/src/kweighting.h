// BS.1770 K-weighting for two channels, designed exactly by the bilinear
// transform for any rate (a high-shelf pre-filter then a high-pass, per channel),
// and the K-weighted energy of a block. At 48000 Hz the coefficients are the
// standard's published ones. Owned by a loudness-matching record; real-time safe.
#pragma once

#include <array>
#include <span>

namespace quiravo::fx::kweighting {

// Direct form I section with a0 = 1.
struct KSection {
  double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
  double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;

  void clear() noexcept { x1 = x2 = y1 = y2 = 0.0; }
};

struct KWeighting {
  std::array<KSection, 2> shelf{};     // left, right
  std::array<KSection, 2> highpass{};  // left, right
  float sample_rate = 48000.0f;

  KWeighting() noexcept;
};

// Designs all four sections for max(r, 1) Hz and clears their states.
void kweighting_design(KWeighting& set, float r) noexcept;

// Clears every state word of the set, keeping the coefficients.
void kweighting_clear(KWeighting& set) noexcept;

// Sum over the block's frames of yL^2 + yR^2 after the filters; section outputs
// below 1e-30 in magnitude are flushed to 0. Returns 0 without touching the
// filters when the block holds no frame.
double kweighted_block_energy(KWeighting& set, std::span<const float> samples) noexcept;

}  // namespace quiravo::fx::kweighting
