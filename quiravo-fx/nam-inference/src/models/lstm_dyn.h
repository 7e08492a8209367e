// The general LSTM form: any number of layers (0 included) of any hidden size,
// sized when built. See lstm.h.
#pragma once

#include <array>
#include <cstddef>
#include <vector>

#include "quiravo-fx/nam-inference/src/models/lstm_cell.h"
#include "quiravo-fx/nam-inference/src/models/nam_model.h"

namespace quiravo::fx::nam_inference {

struct LstmDynLayer {
  std::vector<float> wt;  // (I + H) x 4H, input-major
  std::vector<float> b;
  std::vector<float> xh;
  std::vector<float> c;
  std::vector<float> gates;
  std::size_t inputs = 0;
  std::size_t hidden = 0;

  lstm::CellView view(bool lanes) {
    return {wt.data(), b.data(), gates.data(), c.data(), xh.data(), inputs, hidden, lanes};
  }
};

class LstmDyn final : public NamModel {
 public:
  LstmDyn(std::vector<LstmDynLayer> layers, std::vector<float> head_w, float head_b)
      : layers_(std::move(layers)), head_w_(std::move(head_w)), head_b_(head_b) {}
  void process(std::span<const float> input, std::span<float> output) noexcept override;
  void prewarm(std::size_t n) noexcept override;
  void reset() noexcept override;

 private:
  float sample(float x) noexcept;
  std::vector<LstmDynLayer> layers_;
  std::vector<float> head_w_;
  float head_b_;
  bool lanes_ = activation::use_tanh_lanes();
  std::array<float, lstm::kWarmChunk> warm_out_{};
};

}  // namespace quiravo::fx::nam_inference
