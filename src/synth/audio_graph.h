// Small audio-graph building blocks for the synth's modulation effects: a
// delay line read with four-point (Catmull-Rom) interpolation, first-order
// allpass stages, a control node that evaluates a control function at a
// jittered interval and glides between its last two answers, a smooth fractal
// noise, 64-bit seed mixing and shared cells (one float several graphs read).
// Building and sizing allocate; ticking allocates nothing and takes no lock.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace quiravo::synth::graph {

// One float shared by the graphs of one chain (a single thread reads and writes it).
using SharedCell = std::shared_ptr<float>;
inline SharedCell make_cell(float value = 0.0f) { return std::make_shared<float>(value); }

// splitmix64: independent seeds derived from one.
std::uint64_t mix_seed(std::uint64_t seed);

// Smooth fractal value noise of `position`: `octaves` layers, each twice the
// frequency and `roughness` times the weight of the one before; -1..1.
float fractal_noise(double position, std::uint64_t seed, int octaves, float roughness);

// A delay line of a power-of-two length. Write first, then read: a delay of 0
// samples is the value just written.
class DelayLine {
 public:
  // Long enough for `max_delay_samples` plus the interpolation's reach; cleared.
  void size_for(double max_delay_samples);
  void write(float x);
  // Catmull-Rom between the values written floor(D) - 1 .. floor(D) + 2 ago.
  float read(double delay_samples) const;
  void clear();
  std::size_t length() const { return buffer_.size(); }

 private:
  std::vector<float> buffer_ = std::vector<float>(512, 0.0f);
  std::size_t mask_ = 511;
  std::size_t write_ = 0;
};

// y = x[n-1] + c (x - y[n-1]).
struct Allpass1 {
  float coeff = 0.0f;
  float prev_in = 0.0f;
  float prev_out = 0.0f;

  float tick(float x) {
    const float y = prev_in + coeff * (x - prev_out);
    prev_in = x;
    prev_out = y;
    return y;
  }
};

// Evaluates a control function every `interval` seconds (each interval
// stretched by a seeded factor 0.75..1.25) and answers the straight line
// between its last two answers.
template <std::size_t K>
class ControlNode {
 public:
  using Values = std::array<float, K>;

  ControlNode(double interval_seconds, std::uint64_t seed) : interval_(interval_seconds), jitter_(seed | 1u) {}

  void set_sample_duration(double seconds) { sample_duration_ = seconds; }
  // Evaluates at once; the output holds that answer until the next evaluation.
  void reset(const Values& now) {
    from_ = to_ = now;
    start_interval();
  }
  // One sample on; `evaluate` is called when an interval has elapsed.
  template <typename F>
  const Values& advance(F&& evaluate) {
    if (elapsed_ >= length_) {
      from_ = to_;
      to_ = evaluate();
      start_interval();
    }
    ++elapsed_;
    const float t = static_cast<float>(static_cast<double>(elapsed_) / static_cast<double>(length_));
    for (std::size_t k = 0; k < K; ++k) out_[k] = from_[k] + (to_[k] - from_[k]) * t;
    return out_;
  }
  const Values& value() const { return out_; }
  double interval_samples() const { return length_; }

 private:
  void start_interval();

  double interval_;
  std::uint64_t jitter_;
  double sample_duration_ = 1.0 / 44100.0;
  Values from_{}, to_{}, out_{};
  std::uint64_t elapsed_ = 0;
  std::uint64_t length_ = 1;
};

// A uniform draw 0..1 from an xorshift64* state.
float next_uniform(std::uint64_t& state);

template <std::size_t K>
void ControlNode<K>::start_interval() {
  const double factor = 0.75 + 0.5 * static_cast<double>(next_uniform(jitter_));
  const double samples = interval_ * factor / sample_duration_;
  length_ = samples >= 1.0 ? static_cast<std::uint64_t>(samples + 0.5) : 1;
  elapsed_ = 0;
  out_ = to_;
}

}  // namespace quiravo::synth::graph
