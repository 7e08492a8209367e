/*
 * Chorus, flanger and phaser that read a shared phase cell and depth cell. On each tick, control_
 * supplies the current values and is handed evaluate to compute new ones from the cells. The
 * chorus and flanger then read a delay line, and the phaser sets its all-pass stages. The
 * factories prepare each effect for 44.1 kHz and reset it after the line is sized.
 */
#include "synth/synth_modfx.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

namespace quiravo::synth {

namespace {

// Chorus reads stay within 12–60 ms and flanger reads within 1–10 ms, never closer than just over
// one sample.
constexpr double kChorusMin = 0.012, kChorusMax = 0.06;
constexpr double kFlangerMin = 0.001, kFlangerMax = 0.01;
constexpr double kMinDelaySamples = 1.00001;

float depth_of(const graph::SharedCell& depth) { return std::clamp(*depth, 0.0f, 1.0f); }

// 0.5 + 0.5 sin of the phase a fraction of a cycle further on.
float sweep(const graph::SharedCell& phase, float offset) {
  const double p = static_cast<double>(offset) + static_cast<double>(*phase);
  // Only the fractional cycle counts: phase 0.9 with offset 0.25 is 0.15; a fraction of 0 gives
  // 0.5 and 0.25 gives 1.
  const double frac = p - std::floor(p);
  return static_cast<float>(0.5 + 0.5 * std::sin(2.0 * std::numbers::pi * frac));
}

double delay_samples(double seconds, double lo, double hi, double rate) {
  // At 44100 Hz, 30 ms is 1323 samples, and for the chorus 0 ms is raised to 12 ms, 529.2 samples.
  return std::max(std::clamp(seconds, lo, hi) * rate, kMinDelaySamples);
}

}  // namespace

// ---- chorus2

Chorus2Graph::Chorus2Graph(std::uint64_t seed, graph::SharedCell phase, graph::SharedCell depth)
    : phase_(std::move(phase)), depth_(std::move(depth)), control_(0.01, graph::mix_seed(seed ^ 0xC402u)) {
  seeds_[0] = seed;
  for (std::size_t k = 1; k < 4; ++k) seeds_[k] = graph::mix_seed(seeds_[k - 1]);
}

std::array<float, 4> Chorus2Graph::evaluate() const {
  const float v = 0.002f + 0.01f * depth_of(depth_);
  std::array<float, 4> d{};
  for (std::size_t k = 0; k < 4; ++k) {
    const float n = graph::fractal_noise(static_cast<double>(*phase_), seeds_[k], 8, 0.45f);
    // Tap k sits at 12(k + 1) ms plus v scaled by the noise, with v 2..12 ms by depth; the read
    // clamps the total to 60 ms.
    d[k] = 0.012f * static_cast<float>(k + 1) + v * (0.5f + 0.5f * n);
  }
  return d;
}

void Chorus2Graph::reset() {
  control_.reset(evaluate());
  line_.clear();
}

void Chorus2Graph::set_sample_rate(double rate) {
  rate_ = rate;
  control_.set_sample_duration(1.0 / rate);
  line_.size_for(kChorusMax * rate + 2.0);
}

float Chorus2Graph::tick(float x) {
  const auto& d = control_.advance([this] { return evaluate(); });
  line_.write(x);
  float taps = 0.0f;
  for (const float seconds : d) taps += line_.read(delay_samples(seconds, kChorusMin, kChorusMax, rate_));
  return 0.2f * (x + taps);
}

Chorus2Graph chorus2_graph_new(std::uint64_t seed, graph::SharedCell phase, graph::SharedCell depth) {
  Chorus2Graph g(seed, std::move(phase), std::move(depth));
  g.set_sample_rate(44100.0);
  g.reset();
  return g;
}

// ---- flanger

FlangerGraph::FlangerGraph(graph::SharedCell phase, graph::SharedCell depth, float phase_offset)
    : phase_(std::move(phase)), depth_(std::move(depth)), offset_(phase_offset), control_(0.002, 0xF1A9u) {}

std::array<float, 1> FlangerGraph::evaluate() const {
  // 1 ms plus up to 9 ms: depth 1 at the sweep's peak gives 10 ms.
  return {0.001f + 0.009f * depth_of(depth_) * sweep(phase_, offset_)};
}

void FlangerGraph::reset() {
  control_.reset(evaluate());
  line_.clear();
  feedback_ = 0.0f;
}

void FlangerGraph::set_sample_rate(double rate) {
  rate_ = rate;
  control_.set_sample_duration(1.0 / rate);
  line_.size_for(kFlangerMax * rate + 2.0);
}

float FlangerGraph::tick(float x) {
  const float seconds = control_.advance([this] { return evaluate(); })[0];
  line_.write(x + feedback_);
  const float d = line_.read(delay_samples(seconds, kFlangerMin, kFlangerMax, rate_));
  // The tanh keeps the fed-back value below 1 in magnitude however large the delayed sample.
  feedback_ = std::tanh(0.7f * d);
  return x + d;
}

FlangerGraph flanger_graph_new(graph::SharedCell phase, graph::SharedCell depth, float phase_offset) {
  FlangerGraph g(std::move(phase), std::move(depth), phase_offset);
  g.set_sample_rate(44100.0);
  g.reset();
  return g;
}

// ---- phaser

PhaserGraph::PhaserGraph(graph::SharedCell phase, graph::SharedCell depth, float phase_offset)
    : phase_(std::move(phase)), depth_(std::move(depth)), offset_(phase_offset), control_(0.002, 0x9A5Eu) {}

std::array<float, 1> PhaserGraph::evaluate() const {
  const float o = std::clamp(0.05f + 0.9f * depth_of(depth_) * sweep(phase_, offset_), 0.0f, 1.0f);
  // o runs 0.05..0.95 at most, so the value is 2 + 18·o: 2.9 at rest and 19.1 at full sweep.
  return {2.0f * (1.0f - o) + 20.0f * o};
}

void PhaserGraph::reset() {
  control_.reset(evaluate());
  for (graph::Allpass1& stage : stages_) stage = graph::Allpass1{};
  feedback_ = 0.0f;
}

// Only the control interval depends on the rate; the phaser keeps no delay line.
void PhaserGraph::set_sample_rate(double rate) { control_.set_sample_duration(1.0 / rate); }

float PhaserGraph::tick(float x) {
  const float e = control_.advance([this] { return evaluate(); })[0];
  float y = x + feedback_;
  for (std::size_t k = 0; k < stages_.size(); ++k) {
    const float delay = e + 0.1f * static_cast<float>(k + 1);
    // For e = 2 the first stage's delay is 2.1 and its coefficient (1 − 2.1)/(1 + 2.1) ≈ −0.355.
    stages_[k].coeff = (1.0f - delay) / (1.0f + delay);
    y = stages_[k].tick(y);
  }
  const float a = 0.5f * y;
  // Half the stage output is both fed back into the next sample and added to the dry input.
  feedback_ = a;
  return x + a;
}

PhaserGraph phaser_graph_new(graph::SharedCell phase, graph::SharedCell depth, float phase_offset) {
  PhaserGraph g(std::move(phase), std::move(depth), phase_offset);
  g.set_sample_rate(44100.0);
  g.reset();
  return g;
}

}  // namespace quiravo::synth
