/*
 * Runs the general LSTM form: each sample goes through every layer's cell step, each layer's h
 * feeding the next, then the head; reset zeroes all state and settles it on 2048 silent samples
 * fed through prewarm in 512-sample chunks.
 */
#include "quiravo-fx/nam-inference/src/models/lstm_dyn.h"

#include <algorithm>

namespace quiravo::fx::nam_inference {

namespace {
const std::array<float, lstm::kWarmChunk> kZeros{};
}

float LstmDyn::sample(float in) noexcept {
  const float* x = &in;
  std::size_t width = 1;
  for (LstmDynLayer& layer : layers_) {
    lstm::cell_step<0, 0>(layer.view(lanes_), x);
    // The next layer reads this layer's new h, stored in xh just after its inputs.
    x = layer.xh.data() + layer.inputs;
    width = layer.hidden;
  }
  // With 0 layers the head sees the input sample alone (width 1).
  return lstm::head(head_w_.data(), x, std::min(head_w_.size(), width), head_b_);
}

void LstmDyn::process(std::span<const float> input, std::span<float> output) noexcept {
  for (std::size_t i = 0; i < input.size(); ++i) output[i] = sample(input[i]);
}

void LstmDyn::prewarm(std::size_t n) noexcept {
  while (n > 0) {
    const std::size_t chunk = std::min(n, lstm::kWarmChunk);
    // Outputs land in warm_out_ and are discarded; only the state change matters.
    process(std::span<const float>(kZeros.data(), chunk), warm_out_);
    n -= chunk;
  }
}

void LstmDyn::reset() noexcept {
  for (LstmDynLayer& layer : layers_) {
    std::fill(layer.gates.begin(), layer.gates.end(), 0.0f);
    std::fill(layer.c.begin(), layer.c.end(), 0.0f);
    std::fill(layer.xh.begin(), layer.xh.end(), 0.0f);
  }
  prewarm(lstm::kResetWarmSamples);
}

}  // namespace quiravo::fx::nam_inference
