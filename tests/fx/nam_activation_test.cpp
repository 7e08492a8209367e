// The amp models' eight-lane activation: bit for bit the platform's tanhf on
// every value from 2^-5 to 22, over a spread of every magnitude, on each edge where tanhf or the expm1f it
// calls changes branch, on subnormals, infinities and NaNs, with and without
// flush-to-zero; and models built with the lanes giving the bits of models
// built with tanhf, on weights large enough to drive every layer into
// saturation, LSTMs of the fixed and the general forms included.
#include "quiravo-fx/nam-inference/src/models/tanh_lanes.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "common/denormals.h"
#include "quiravo-fx/nam-inference/src/loader/dispatcher.h"
#include "support/nam_fixtures.h"

namespace {

using namespace quiravo::fx::nam_inference;

// The first value of `values` whose lane result differs from tanhf, or -1.
std::int64_t first_mismatch(std::vector<float> values) {
  while (values.size() % 8 != 0) values.push_back(0.0f);
  std::vector<float> lanes = values;
  for (std::size_t i = 0; i < lanes.size(); i += 8) activation::tanh8(lanes.data() + i);
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (std::bit_cast<std::uint32_t>(lanes[i]) != std::bit_cast<std::uint32_t>(std::tanh(values[i]))) {
      return static_cast<std::int64_t>(i);
    }
  }
  return -1;
}

// Every 997th bit pattern from 0 to past 22 (both signs), then each branch edge
// of tanhf and expm1f with its neighbours, subnormals, infinities and NaNs.
std::vector<float> spread_and_edges() {
  std::vector<float> v;
  for (std::uint32_t b = 0; b < 0x41c00000u; b += 997u) {
    v.push_back(std::bit_cast<float>(b));
    v.push_back(-std::bit_cast<float>(b));
  }
  const std::uint32_t edges[] = {0x00000001, 0x00400000, 0x00800000, 0x24000000, 0x32800000, 0x3e317218,
                                 0x3f051592, 0x3f800000, 0x4015b844, 0x41b00000, 0x41f8b844, 0x7f7fffff};
  for (std::uint32_t e : edges) {
    for (std::uint32_t b = e - 40; b <= e + 40; ++b) {
      v.push_back(std::bit_cast<float>(b));
      v.push_back(-std::bit_cast<float>(b));
    }
  }
  for (float special : {std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN(), 0.0f}) {
    v.push_back(special);
    v.push_back(-special);
  }
  return v;
}

// The lanes reproduce glibc's tanhf (the C library of the platforms we build
// for); where a platform's tanhf is another routine the models call it
// directly, and this test names the first value that differs.
// How many values with bit patterns in [from, to) the lanes give otherwise
// than tanhf.
[[gnu::always_inline]] inline std::uint64_t differing(std::uint32_t from, std::uint32_t to) {
  std::uint64_t n = 0;
  for (std::uint32_t b = from; b < to; b += 8) {
    float x[8], y[8];
    for (std::uint32_t j = 0; j < 8; ++j) x[j] = y[j] = std::bit_cast<float>(b + j);
    activation::tanh8(y);
    for (std::uint32_t j = 0; j < 8; ++j) {
      n += std::bit_cast<std::uint32_t>(y[j]) != std::bit_cast<std::uint32_t>(std::tanh(x[j]));
    }
  }
  return n;
}
std::uint64_t differing_baseline(std::uint32_t from, std::uint32_t to) { return differing(from, to); }
[[gnu::target("avx2")]] std::uint64_t differing_avx2(std::uint32_t from, std::uint32_t to) {
  return differing(from, to);
}

TEST(TanhLanes, GiveThePlatformTanhfBitForBitOnEveryBranch) {
  EXPECT_TRUE(activation::tanh_lanes_match_platform());
  // Every value from 2^-5 to 22, where the polynomial and the reductions do
  // their work: a constant one unit off changes only about one result in a
  // million there.
  // The models' AVX2 build where the processor has it, else the baseline.
  const auto count = __builtin_cpu_supports("avx2") ? differing_avx2 : differing_baseline;
  EXPECT_EQ(count(0x3d000000u, 0x41b00008u), 0u);
  const std::vector<float> values = spread_and_edges();
  const std::int64_t plain = first_mismatch(values);
  EXPECT_EQ(plain, -1) << (plain >= 0 ? values[static_cast<std::size_t>(plain)] : 0.0f);
#if defined(__x86_64__)
  const unsigned saved = _mm_getcsr();
  quiravo::enable_flush_to_zero();  // the audio thread's mode: subnormals read and written as 0
  const std::int64_t flushed = first_mismatch(values);
  _mm_setcsr(saved);
  EXPECT_EQ(flushed, -1) << (flushed >= 0 ? values[static_cast<std::size_t>(flushed)] : 0.0f);
#endif
}

TEST(TanhLanes, PartialGroupsLeaveTheValuesBeyondUntouched) {
  float values[11] = {0.1f, -0.7f, 1.5f, -3.0f, 25.0f, 0.0f, 2e-3f, -9.0f, 0.4f, -0.4f, 7.0f};
  float expected[11];
  for (std::size_t i = 0; i < 11; ++i) expected[i] = std::tanh(values[i]);
  expected[10] = values[10];
  activation::tanh_lanes(values, 10);
  for (std::size_t i = 0; i < 11; ++i) EXPECT_EQ(values[i], expected[i]) << i;
}

std::vector<float> run(NamModel& m, const std::vector<float>& input) {
  std::vector<float> out(input.size());
  for (std::size_t at = 0; at < input.size(); at += 256) {
    const std::size_t n = std::min<std::size_t>(256, input.size() - at);
    m.process(std::span<const float>(input.data() + at, n), std::span<float>(out.data() + at, n));
  }
  return out;
}

NamModelPtr build(const NamModelData& d, bool lanes) {
  activation::set_tanh_lanes(lanes);
  testing::internal::CaptureStderr();
  auto m = build_model(d);
  testing::internal::GetCapturedStderr();
  activation::set_tanh_lanes(true);
  EXPECT_TRUE(m.ok());
  return m.ok() ? std::move(*m) : nullptr;
}

TEST(TanhLanes, SaturatedModelsGiveTheBitsOfTanhf) {
  using namespace nam_fixture;
  const std::vector<std::vector<ArrayGeometry>> geometries = {
      preset_arrays(16), preset_arrays(4), wavenet_arrays(5, 3, 2, {1, 3, 9}, {2, 600}, true, true)};
  std::uint32_t seed = 40;
  for (const auto& arrays : geometries) {
    // Weights of up to 2 take pre-activations far past the saturation knee.
    const auto data = wavenet_data(arrays, seeded_weights(wavenet_weights(arrays), seed++, 2.0f));
    NamModelPtr with_lanes = build(data, true), with_tanhf = build(data, false);
    ASSERT_TRUE(with_lanes && with_tanhf);
    std::vector<float> input = seeded_signal(3000, seed++);
    for (std::size_t i = 0; i < input.size(); i += 3) input[i] *= 40.0f;
    const std::vector<float> a = run(*with_lanes, input), b = run(*with_tanhf, input);
    EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(float)), 0);
  }
}

TEST(TanhLanes, SaturatedLstmsGiveTheBitsOfTanhf) {
  using namespace nam_fixture;
  struct Geometry {
    std::uint64_t layers, hidden;
  };
  // Every fixed form, then general forms with a partial group of eight.
  const Geometry geometries[] = {{1, 8}, {1, 12}, {1, 16}, {1, 24}, {2, 8}, {2, 12}, {2, 16}, {3, 8}, {1, 5}, {2, 9}};
  std::uint32_t seed = 70;
  for (const Geometry& g : geometries) {
    SCOPED_TRACE(testing::Message() << g.layers << "x" << g.hidden);
    const auto weights = seeded_weights(lstm_weights(g.layers, g.hidden), seed++, 2.0f);
    NamModelPtr with_lanes = build(lstm_data(g.layers, g.hidden, weights), true);
    NamModelPtr with_tanhf = build(lstm_data(g.layers, g.hidden, weights), false);
    ASSERT_TRUE(with_lanes && with_tanhf);
    std::vector<float> input = seeded_signal(3000, seed++);
    for (std::size_t i = 0; i < input.size(); i += 3) input[i] *= 40.0f;
    const std::vector<float> a = run(*with_lanes, input), b = run(*with_tanhf, input);
    ReferenceLstm ref(g.layers, g.hidden, weights);
    std::vector<float> expected(input.size());
    for (std::size_t i = 0; i < input.size(); ++i) expected[i] = ref.step(input[i]);
    EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(float)), 0);
    EXPECT_EQ(std::memcmp(a.data(), expected.data(), a.size() * sizeof(float)), 0);
  }
}

}  // namespace
