// The LSTM cell step shared by the fixed and general forms (kI, kH: sizes fixed
// at compile time, 0 for the stored ones). Single precision, products and sums
// kept apart, every sum in index order; the sigmoid is formed through tanh.
#pragma once

#include <cmath>
#include <cstddef>

#include "quiravo-fx/nam-inference/src/models/tanh_lanes.h"

namespace quiravo::fx::nam_inference::lstm {

// One layer's values, wherever they are stored. wt[j * 4H + r] is row r's
// weight for entry j of xh (the I inputs, then the H values of h).
struct CellView {
  const float* wt;
  const float* b;
  float* gates;  // 4H
  float* c;      // H
  float* xh;     // I + H
  std::size_t inputs;
  std::size_t hidden;
  bool lanes;  // tanh eight at a time (the bits of tanhf)
};

inline float sigmoid(float v) noexcept { return (std::tanh(v / 2.0f) + 1.0f) / 2.0f; }

// The gates' activations and the cell update with every tanh taken eight at a
// time: the halved sigmoid arguments and the candidates in one pass, then the
// new cell values in a second, each value through the same operations as the
// scalar path.
[[gnu::always_inline]] inline void activate_lanes(const CellView& v, float* g, std::size_t I, std::size_t H) noexcept {
  for (std::size_t k = 0; k < H; ++k) {
    g[k] = g[k] / 2.0f;
    g[H + k] = g[H + k] / 2.0f;
    g[3 * H + k] = g[3 * H + k] / 2.0f;
  }
  activation::tanh_lanes(g, 4 * H);
  float* h = v.xh + I;
  for (std::size_t k = 0; k < H; ++k) {
    const float i = (g[k] + 1.0f) / 2.0f;
    const float f = (g[H + k] + 1.0f) / 2.0f;
    v.c[k] = i * g[2 * H + k] + f * v.c[k];
    h[k] = v.c[k];
  }
  activation::tanh_lanes(h, H);
  for (std::size_t k = 0; k < H; ++k) h[k] = h[k] * ((g[3 * H + k] + 1.0f) / 2.0f);
}

template <std::size_t kI, std::size_t kH>
[[gnu::always_inline]] inline void cell_step(const CellView& v, const float* x) noexcept {
  const std::size_t I = kI != 0 ? kI : v.inputs;
  const std::size_t H = kH != 0 ? kH : v.hidden;
  const std::size_t R = 4 * H;
  const std::size_t N = I + H;
  for (std::size_t j = 0; j < I; ++j) v.xh[j] = x[j];
  float* g = v.gates;
  for (std::size_t r = 0; r < R; ++r) g[r] = 0.0f;
  for (std::size_t j = 0; j < N; ++j) {
    const float xj = v.xh[j];
    const float* w = v.wt + j * R;
    for (std::size_t r = 0; r < R; ++r) g[r] = g[r] + xj * w[r];
  }
  for (std::size_t r = 0; r < R; ++r) g[r] = g[r] + v.b[r];
  if (v.lanes) {
    activate_lanes(v, g, I, H);
    return;
  }
  for (std::size_t k = 0; k < H; ++k) {
    const float i = sigmoid(g[k]);
    const float f = sigmoid(g[H + k]);
    const float cand = std::tanh(g[2 * H + k]);
    const float o = sigmoid(g[3 * H + k]);
    v.c[k] = i * cand + f * v.c[k];
    v.xh[I + k] = std::tanh(v.c[k]) * o;
  }
}

// The head: sum of head_w[k] * x[k] over n values in order, then the bias.
[[gnu::always_inline]] inline float head(const float* head_w, const float* x, std::size_t n, float head_b) noexcept {
  float acc = 0.0f;
  for (std::size_t k = 0; k < n; ++k) acc = acc + head_w[k] * x[k];
  return acc + head_b;
}

inline constexpr std::size_t kWarmChunk = 512;
inline constexpr std::size_t kResetWarmSamples = 2048;

}  // namespace quiravo::fx::nam_inference::lstm
