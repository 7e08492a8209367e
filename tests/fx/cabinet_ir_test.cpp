// Cabinet impulse response: the direct path against a double-precision
// convolution at any block size, the FFT path's exact 256-frame latency above
// 48000 Hz, channel cutting, pass-through without a response, re-timing between
// the paths, refusal of a response prepared for another rate, both builds of the
// direct path against the plain tap-order sum bit for bit, and allocation-free
// processing.
#include "quiravo-fx/src/ir.h"

#include <gtest/gtest.h>

#include <vector>

#include "fx_test_util.h"
#include "support/alloc_counter.h"

namespace {

namespace cab = quiravo::fx::cabinet_ir;

void load(cab::CabinetIr& c, std::vector<float> l, std::vector<float> r) {
  auto p = cab::cabinet_ir_prepare(std::move(l), std::move(r), c.sample_rate);
  ASSERT_TRUE(p.ok());
  EXPECT_TRUE(cab::cabinet_ir_install(c, *p));
}

void retime(cab::CabinetIr& c, float rate) {
  auto old = cab::cabinet_ir_reinit(c, rate);
  ASSERT_TRUE(old.ok());
}

void run_in_blocks(cab::CabinetIr& c, std::vector<float>& buf, std::size_t block) {
  fx_test::run_blocks(buf, block, [&](std::span<float> b) { cab::cabinet_ir_process(c, b); });
}

std::vector<float> unit_response(std::size_t n) {
  std::vector<float> h(n, 0.0f);
  h[0] = 1.0f;
  return h;
}

TEST(CabinetIr, UnitResponsePassesAt48kAndIsExactly256FramesLateAbove) {
  const std::vector<float> x = fx_test::stereo_noise(3000, 0.7);
  cab::CabinetIr c;
  load(c, unit_response(300), unit_response(300));
  std::vector<float> y = x;
  run_in_blocks(c, y, 100);
  EXPECT_EQ(y, x);

  retime(c, 96000.0f);  // the loaded response moves to the FFT path without reloading
  EXPECT_EQ(c.conv.engine.partitions, 2u);
  EXPECT_TRUE(c.path.taps_l.empty());
  y = x;
  run_in_blocks(c, y, 77);
  for (std::size_t i = 0; i < 2 * 256; ++i) ASSERT_EQ(y[i], 0.0f);
  for (std::size_t i = 2 * 256; i < y.size(); ++i) ASSERT_NEAR(y[i], x[i - 2 * 256], 1e-6);
}

TEST(CabinetIr, DirectPathMatchesConvolutionForAnyBlock) {
  std::vector<float> hl = fx_test::stereo_noise(1000, 0.3, 5), hr = fx_test::stereo_noise(900, 0.3, 6);
  hl.resize(1000);
  hr.resize(900);
  const std::vector<float> x = fx_test::stereo_noise(9000, 0.5, 7);
  for (std::size_t block : {1u, 64u, 500u, 5000u}) {
    cab::CabinetIr c;
    load(c, hl, hr);
    ASSERT_EQ(c.path.ir_l.size(), 900u);  // both channels cut to the shorter
    std::vector<float> y = x;
    run_in_blocks(c, y, block);
    for (std::size_t t = 0; t < 9000; t += 37) {
      for (int ch = 0; ch < 2; ++ch) {
        const std::vector<float>& h = ch == 0 ? hl : hr;
        double ref = 0.0;
        for (std::size_t i = 0; i < 900 && i <= t; ++i) ref += static_cast<double>(h[i]) * x[2 * (t - i) + ch];
        ASSERT_NEAR(y[2 * t + ch], ref, 1e-5) << block << " " << t;
      }
    }
  }
}

// The baseline and AVX2 builds add each output's taps one after another, as
// a plain single-precision loop does, across whole and partial vectors.
TEST(CabinetIr, BothBuildsOfTheDirectPathGiveThePlainTapOrderSum) {
  std::vector<float> hl = fx_test::stereo_noise(1003, 0.3, 11), hr = fx_test::stereo_noise(1003, 0.3, 12);
  hl.resize(1003);  // an odd length: whole groups of four taps and a rest
  hr.resize(1003);
  const std::vector<float> x = fx_test::stereo_noise(3000, 0.5, 13);
  std::vector<float> ref(x.size());
  for (std::size_t t = 0; t < 3000; ++t) {
    for (int ch = 0; ch < 2; ++ch) {
      float acc = 0.0f;
      for (std::size_t i = 0; i < 1003; ++i) acc = acc + (ch == 0 ? hl : hr)[i] * (i <= t ? x[2 * (t - i) + ch] : 0.0f);
      ref[2 * t + ch] = acc;
    }
  }
  for (bool avx2 : {false, true}) {
    cab::set_cabinet_avx2(avx2);
    for (std::size_t block : {13u, 256u}) {
      cab::CabinetIr c;
      load(c, hl, hr);
      std::vector<float> y = x;
      run_in_blocks(c, y, block);
      for (std::size_t i = 0; i < y.size(); ++i) ASSERT_EQ(y[i], ref[i]) << avx2 << " " << block << " " << i;
    }
  }
  cab::set_cabinet_avx2(true);
}

TEST(CabinetIr, WithoutAResponseTheBlockPassesAtAnyRate) {
  for (float rate : {44100.0f, 48000.0f, 96000.0f}) {
    cab::CabinetIr c;
    retime(c, rate);
    load(c, {0.5f}, {0.5f});
    cab::CabinetPath removed = cab::cabinet_ir_unload(c);
    EXPECT_EQ(removed.ir_l.size(), 1u);
    const std::vector<float> x = fx_test::stereo_noise(1000, 0.5);
    std::vector<float> y = x;
    run_in_blocks(c, y, 256);
    EXPECT_EQ(y, x);
  }
}

TEST(CabinetIr, AResponsePreparedForAnotherRateIsRefused) {
  cab::CabinetIr c;
  auto p = cab::cabinet_ir_prepare({0.5f, 0.25f}, {0.5f, 0.25f}, 48000.0f);
  ASSERT_TRUE(p.ok());
  retime(c, 96000.0f);
  EXPECT_FALSE(cab::cabinet_ir_install(c, *p));
  EXPECT_EQ(p->ir_l.size(), 2u);  // handed back for freeing
  EXPECT_TRUE(c.path.ir_l.empty());
}

TEST(CabinetIr, ProcessingAllocatesNothingOnEitherPath) {
  for (float rate : {48000.0f, 96000.0f}) {
    cab::CabinetIr c;
    retime(c, rate);
    load(c, fx_test::stereo_noise(4096, 0.1), fx_test::stereo_noise(4096, 0.1));
    std::vector<float> block = fx_test::stereo_noise(5000, 0.5);
    test_support::CountAllocations count;
    cab::cabinet_ir_process(c, block);
    cab::cabinet_ir_clear_state(c);
    cab::cabinet_ir_process(c, std::span<float>(block).first(512));
    EXPECT_EQ(count.counts().allocations, 0u);
    EXPECT_EQ(count.counts().frees, 0u);
  }
}

}  // namespace
