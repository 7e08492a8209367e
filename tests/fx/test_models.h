// Amp models that stand in for the real networks in the effects tests: a gain,
// a delay line, and a model that emits NaN on demand. Each counts its prewarm
// and reset calls; none allocates while processing.
#pragma once

#include <cstddef>
#include <limits>
#include <memory>
#include <span>
#include <vector>

#include "quiravo-fx/nam-inference/src/models/nam_model.h"

namespace fx_test {

struct ModelCalls {
  int prewarms = 0;
  int resets = 0;
  std::size_t processed = 0;
};

class GainModel : public quiravo::fx::nam_inference::NamModel {
 public:
  explicit GainModel(float gain, ModelCalls* calls = nullptr) : gain_(gain), calls_(calls) {}
  void process(std::span<const float> in, std::span<float> out) noexcept override {
    for (std::size_t i = 0; i < in.size(); ++i) out[i] = gain_ * in[i];
    if (calls_ != nullptr) calls_->processed += in.size();
  }
  void prewarm(std::size_t) noexcept override {
    if (calls_ != nullptr) ++calls_->prewarms;
  }
  void reset() noexcept override {
    if (calls_ != nullptr) ++calls_->resets;
  }

 private:
  float gain_;
  ModelCalls* calls_;
};

// Output is the input `delay` samples earlier; reset clears the line.
class DelayModel : public quiravo::fx::nam_inference::NamModel {
 public:
  explicit DelayModel(std::size_t delay) : line_(delay + 1, 0.0f) {}
  void process(std::span<const float> in, std::span<float> out) noexcept override {
    for (std::size_t i = 0; i < in.size(); ++i) {
      line_[pos_] = in[i];
      pos_ = (pos_ + 1) % line_.size();
      out[i] = line_[pos_];
    }
  }
  void prewarm(std::size_t) noexcept override {}
  void reset() noexcept override {
    std::fill(line_.begin(), line_.end(), 0.0f);
    pos_ = 0;
  }

 private:
  std::vector<float> line_;
  std::size_t pos_ = 0;
};

// Passes its input through, but once armed emits NaN and keeps emitting it
// (its state is poisoned) until reset.
class NanModel : public quiravo::fx::nam_inference::NamModel {
 public:
  explicit NanModel(ModelCalls* calls = nullptr) : calls_(calls) {}
  void arm() { poisoned_ = true; }
  void process(std::span<const float> in, std::span<float> out) noexcept override {
    for (std::size_t i = 0; i < in.size(); ++i) out[i] = poisoned_ ? std::numeric_limits<float>::quiet_NaN() : in[i];
  }
  void prewarm(std::size_t) noexcept override {
    if (calls_ != nullptr) ++calls_->prewarms;
  }
  void reset() noexcept override {
    poisoned_ = false;
    if (calls_ != nullptr) ++calls_->resets;
  }

 private:
  bool poisoned_ = false;
  ModelCalls* calls_;
};

}  // namespace fx_test
