// Three of the synth's four modulation-effect modes as small graphs of the
// audio-graph blocks: "chorus2" (four drifting taps of a multi-tap delay),
// "flanger" (a swept short delay with a saturated feedback loop) and "phaser"
// (ten swept first-order allpasses with feedback). The graphs have no clock of
// their own: they read the chain's modulation phase and depth from two shared
// cells. Building and `set_sample_rate` allocate; `reset`, `tick` and
// `process` allocate nothing and take no lock (audio thread).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "synth/audio_graph.h"

namespace quiravo::synth {

class ModFxGraph {
 public:
  virtual ~ModFxGraph() = default;
  virtual void reset() = 0;
  virtual void set_sample_rate(double rate) = 0;
  virtual float tick(float x) = 0;
  void process(std::size_t count, const float* in, float* out) {
    for (std::size_t i = 0; i < count; ++i) out[i] = tick(in[i]);
  }
};

class Chorus2Graph final : public ModFxGraph {
 public:
  Chorus2Graph(std::uint64_t seed, graph::SharedCell phase, graph::SharedCell depth);
  void reset() override;
  void set_sample_rate(double rate) override;
  float tick(float x) override;
  // The four tap delays (seconds) in force.
  const std::array<float, 4>& delays() const { return control_.value(); }

 private:
  std::array<float, 4> evaluate() const;

  std::array<std::uint64_t, 4> seeds_{};
  graph::SharedCell phase_, depth_;
  graph::ControlNode<4> control_;
  graph::DelayLine line_;
  double rate_ = 44100.0;
};

class FlangerGraph final : public ModFxGraph {
 public:
  FlangerGraph(graph::SharedCell phase, graph::SharedCell depth, float phase_offset);
  void reset() override;
  void set_sample_rate(double rate) override;
  float tick(float x) override;
  float delay_seconds() const { return control_.value()[0]; }
  float feedback() const { return feedback_; }

 private:
  std::array<float, 1> evaluate() const;

  graph::SharedCell phase_, depth_;
  float offset_;
  graph::ControlNode<1> control_;
  graph::DelayLine line_;
  double rate_ = 44100.0;
  float feedback_ = 0.0f;
};

class PhaserGraph final : public ModFxGraph {
 public:
  PhaserGraph(graph::SharedCell phase, graph::SharedCell depth, float phase_offset);
  void reset() override;
  void set_sample_rate(double rate) override;
  float tick(float x) override;
  // The sweep's delay in samples (2..20).
  float delay_samples() const { return control_.value()[0]; }

 private:
  std::array<float, 1> evaluate() const;

  graph::SharedCell phase_, depth_;
  float offset_;
  graph::ControlNode<1> control_;
  std::array<graph::Allpass1, 10> stages_{};
  float feedback_ = 0.0f;
};

// Each graph at 44100 Hz with its control evaluated once from the cells, its
// lines empty and its states 0.
Chorus2Graph chorus2_graph_new(std::uint64_t seed, graph::SharedCell phase, graph::SharedCell depth);
FlangerGraph flanger_graph_new(graph::SharedCell phase, graph::SharedCell depth, float phase_offset);
PhaserGraph phaser_graph_new(graph::SharedCell phase, graph::SharedCell depth, float phase_offset);

}  // namespace quiravo::synth
