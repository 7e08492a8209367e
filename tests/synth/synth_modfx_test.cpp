// The synth's modulation-effect graphs and their building blocks: the
// Catmull-Rom delay read, the jittered control node, the fractal noise, the
// delays and sweep values the flanger, phaser and chorus2 graphs take from the
// shared phase and depth cells (measured on impulse responses where the delay
// is audible), the quarter-cycle lead of the right graphs and the bounded
// flanger loop.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "synth/synth_modfx.h"

namespace quiravo::synth {
namespace {

using graph::make_cell;

// The index of the largest output after an impulse, the input itself excluded.
std::size_t echo_index(ModFxGraph& g, std::size_t frames) {
  std::size_t best = 0;
  float best_value = 0.0f;
  for (std::size_t i = 0; i < frames; ++i) {
    const float y = g.tick(i == 0 ? 1.0f : 0.0f) - (i == 0 ? 1.0f : 0.0f);
    if (std::fabs(y) > best_value) {
      best_value = std::fabs(y);
      best = i;
    }
  }
  return best;
}

TEST(AudioGraph, DelayLineReadsCatmullRom) {
  graph::DelayLine line;
  line.size_for(100.0);
  EXPECT_EQ(line.length(), 128u);
  for (int i = 0; i < 20; ++i) line.write(static_cast<float>(i * i));  // newest 361
  EXPECT_EQ(line.read(1.0), 324.0f);
  EXPECT_EQ(line.read(3.0), 256.0f);
  // A quadratic is exact under Catmull-Rom: between 2 and 3 ago (289, 256).
  EXPECT_NEAR(line.read(2.5), 272.5f - 0.5f * 0.25f * 2.0f, 1e-3f);
}

TEST(AudioGraph, ControlNodeGlidesBetweenJitteredEvaluations) {
  graph::ControlNode<1> node(0.01, 7);
  node.set_sample_duration(1.0 / 1000.0);  // intervals of 10 samples, 7.5..12.5 with jitter
  float next = 0.0f;
  node.reset({next});
  std::vector<float> out;
  std::vector<double> lengths;
  for (int i = 0; i < 400; ++i) {
    out.push_back(node.advance([&] { return std::array<float, 1>{next += 1.0f}; })[0]);
    if (lengths.empty() || lengths.back() != node.interval_samples()) lengths.push_back(node.interval_samples());
  }
  for (std::size_t i = 1; i < out.size(); ++i) {
    EXPECT_GE(out[i], out[i - 1]);
    EXPECT_LE(out[i] - out[i - 1], 1.0f / 7.0f + 1e-6f);  // a straight line, never a jump
  }
  EXPECT_GT(next, 30.0f);
  const auto [lo, hi] = std::minmax_element(lengths.begin(), lengths.end());
  EXPECT_GE(*lo, 7.0);
  EXPECT_LE(*hi, 13.0);
  EXPECT_LT(*lo, *hi);
}

TEST(AudioGraph, FractalNoiseIsSmoothBoundedAndSeeded) {
  float prev = graph::fractal_noise(0.0, 1, 8, 0.45f);
  float lo = 1.0f, hi = -1.0f;
  for (int i = 1; i < 20000; ++i) {
    const float v = graph::fractal_noise(i * 0.0005, 1, 8, 0.45f);
    EXPECT_LE(std::fabs(v - prev), 0.05f);
    lo = std::min(lo, v);
    hi = std::max(hi, v);
    prev = v;
  }
  EXPECT_GE(lo, -1.0f);
  EXPECT_LE(hi, 1.0f);
  EXPECT_GT(hi - lo, 0.3f);
  EXPECT_NE(graph::fractal_noise(3.3, 1, 8, 0.45f), graph::fractal_noise(3.3, 2, 8, 0.45f));
}

TEST(ModFx, FlangerDelayFollowsPhaseDepthAndOffset) {
  struct Case {
    float depth, phase, offset;
    double ms;
  };
  const Case cases[] = {
      {0.0f, 0.4f, 0.0f, 1.0},   {1.0f, 0.25f, 0.0f, 10.0}, {1.0f, 0.0f, 0.25f, 10.0},
      {1.0f, 0.0f, 0.0f, 5.5},   {1.0f, 0.75f, 0.0f, 1.0},  {0.5f, 0.25f, 0.0f, 5.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.depth << " " << c.phase << " " << c.offset);
    FlangerGraph g = flanger_graph_new(make_cell(c.phase), make_cell(c.depth), c.offset);
    g.set_sample_rate(48000.0);
    g.reset();
    EXPECT_NEAR(g.delay_seconds() * 1000.0, c.ms, 1e-4);
    EXPECT_EQ(echo_index(g, 600), static_cast<std::size_t>(std::lround(c.ms * 48.0)));
  }
}

TEST(ModFx, PhaserSweepValues) {
  struct Case {
    float depth, phase, offset, samples;
  };
  const Case cases[] = {
      {0.0f, 0.3f, 0.0f, 2.9f}, {1.0f, 0.25f, 0.0f, 19.1f}, {1.0f, 0.0f, 0.25f, 19.1f}, {1.0f, 0.75f, 0.0f, 2.9f},
  };
  for (const Case& c : cases) {
    PhaserGraph g = phaser_graph_new(make_cell(c.phase), make_cell(c.depth), c.offset);
    g.set_sample_rate(48000.0);
    g.reset();
    EXPECT_NEAR(g.delay_samples(), c.samples, 1e-4f);
  }
  // The signal path: ten allpasses of the 2.9-sample sweep at half level fed back.
  PhaserGraph g = phaser_graph_new(make_cell(0.0f), make_cell(0.0f), 0.0f);
  std::array<graph::Allpass1, 10> stages{};
  for (std::size_t k = 0; k < 10; ++k) {
    const float d = 2.9f + 0.1f * static_cast<float>(k + 1);
    stages[k].coeff = (1.0f - d) / (1.0f + d);
  }
  float feedback = 0.0f;
  for (int i = 0; i < 300; ++i) {
    const float x = i < 3 ? 1.0f : 0.25f * std::sin(0.05f * i);
    float y = x + feedback;
    for (auto& s : stages) y = s.tick(y);
    feedback = 0.5f * y;
    EXPECT_NEAR(g.tick(x), x + feedback, 1e-6f) << i;
  }
}

TEST(ModFx, Chorus2TapsStayInTheirRanges) {
  for (const float depth : {0.0f, 1.0f}) {
    SCOPED_TRACE(depth);
    auto phase = make_cell(0.0f);
    Chorus2Graph g = chorus2_graph_new(0, phase, make_cell(depth));
    g.set_sample_rate(48000.0);
    g.reset();
    const float v = 0.002f + 0.01f * depth;
    std::array<float, 4> lo{1, 1, 1, 1}, hi{0, 0, 0, 0};
    for (int i = 0; i < 96000; ++i) {
      *phase += 2.0f / 48000.0f;
      g.tick(0.0f);
      for (std::size_t k = 0; k < 4; ++k) {
        lo[k] = std::min(lo[k], g.delays()[k]);
        hi[k] = std::max(hi[k], g.delays()[k]);
      }
    }
    for (std::size_t k = 0; k < 4; ++k) {
      const float base = 0.012f * static_cast<float>(k + 1);
      EXPECT_GE(lo[k], base - 1e-6f);
      EXPECT_LE(hi[k], base + v + 1e-6f);
      EXPECT_GT(hi[k] - lo[k], 0.2f * v);  // the taps do move
    }
  }
  // Another seed drifts otherwise.
  Chorus2Graph a = chorus2_graph_new(0, make_cell(0.37f), make_cell(1.0f));
  Chorus2Graph b = chorus2_graph_new(1, make_cell(0.37f), make_cell(1.0f));
  EXPECT_NE(a.delays(), b.delays());
}

TEST(ModFx, Chorus2MixesTheDryWithItsTaps) {
  Chorus2Graph g = chorus2_graph_new(5, make_cell(0.0f), make_cell(0.0f));
  g.set_sample_rate(48000.0);
  g.reset();
  std::vector<float> out;
  for (int i = 0; i < 3000; ++i) out.push_back(g.tick(i == 0 ? 1.0f : 0.0f));
  EXPECT_FLOAT_EQ(out[0], 0.2f);
  double energy = 0.0;
  for (int k = 1; k <= 4; ++k) {
    // Each tap's echo lies between 12k and 12k + 2 ms.
    double e = 0.0;
    for (int i = 48 * 12 * k - 2; i <= 48 * (12 * k + 2) + 2; ++i) e += out[i] * out[i];
    EXPECT_GT(e, 0.01) << k;
    energy += e;
  }
  double total = 0.0;
  for (std::size_t i = 1; i < out.size(); ++i) total += out[i] * out[i];
  EXPECT_NEAR(energy, total, 1e-6);
}

TEST(ModFx, FlangerLoopStaysBounded) {
  FlangerGraph g = flanger_graph_new(make_cell(0.0f), make_cell(1.0f), 0.0f);
  g.set_sample_rate(48000.0);
  g.reset();
  std::uint64_t state = 99;
  for (int i = 0; i < 48000; ++i) {
    const float x = 1000.0f * (2.0f * graph::next_uniform(state) - 1.0f);
    const float y = g.tick(x);
    ASSERT_TRUE(std::isfinite(y));
    ASSERT_LE(std::fabs(g.feedback()), 1.0f);
    ASSERT_LE(std::fabs(y - x), 1.25f * (1000.0f + 1.0f));
  }
}

}  // namespace
}  // namespace quiravo::synth
