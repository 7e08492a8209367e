// Convolution: the partitioned FFT convolver's ring latency and fade, its
// output bit for bit that of the whole-block computation whatever the push
// sizes (the products spread over the pushes of a block), the head and the
// whole reverb bit for bit their plain computations, the IR
// reverb against a double-precision direct convolution with zero latency over
// response lengths around every zone edge and host block sizes, its zone split,
// cutting and fading, the generations that settle loads, size changes, unloads
// and re-times, the slot around it, and allocation-free processing and installs.
#include "quiravo-fx/src/ir_reverb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <memory>
#include <vector>

#include "fx_test_util.h"
#include "quiravo-fx/src/fft_convolver.h"
#include "quiravo-fx/src/real_fft.h"
#include "quiravo-fx/src/reverb_slot.h"
#include "support/alloc_counter.h"

namespace {

namespace fc = quiravo::fx::fft_convolver;
namespace ir = quiravo::fx::ir_reverb;
namespace rs = quiravo::fx::reverb_slot;

// A decaying noise response, different per seed.
std::vector<float> decaying_response(std::size_t n, std::uint32_t seed) {
  std::vector<float> noise = fx_test::stereo_noise(n, 1.0, seed);
  std::vector<float> out(n);
  const double tau = std::max<double>(static_cast<double>(n) / 4.0, 1.0);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<float>(noise[2 * i] * std::exp(-static_cast<double>(i) / tau));
  return out;
}

ir::PreparedIr prepare(const ir::IrChannel& l, const ir::IrChannel& r, std::uint64_t gen, float size = 1.0f) {
  auto p = ir::ir_reverb_prepare_ir(l, r, gen, size, 48000.0f);
  EXPECT_TRUE(p.ok());
  return std::move(*p);
}

void load(ir::IrReverb& rev, std::vector<float> left, std::vector<float> right, float size = 1.0f) {
  auto [l, r] = ir::make_ir_channel_pair(std::move(left), std::move(right));
  const ir::IrLoadTicket t = ir::ir_reverb_begin_load(rev);
  rev.size = size;
  ir::PreparedIr p = prepare(l, r, t.generation, size);
  ir::ir_reverb_install_ir(rev, p);
}

void run_in_blocks(ir::IrReverb& rev, std::vector<float>& buf, std::size_t block) {
  fx_test::run_blocks(buf, block, [&](std::span<float> b) { ir::ir_reverb_process(rev, b); });
}

// y[t] of one channel by direct convolution in double precision.
double reference_at(const std::vector<float>& x, int c, const std::vector<float>& h, std::size_t t) {
  double s = 0.0;
  const std::size_t taps = std::min(h.size(), t + 1);
  for (std::size_t i = 0; i < taps; ++i) s += static_cast<double>(h[i]) * x[2 * (t - i) + c];
  return s;
}

TEST(FftConvolver, PushReturnsEachFrameExactlyOnePartitionLater) {
  for (std::size_t chunk : {1u, 7u, 64u, 100u}) {
    fc::FftConvolver conv(64, 48000.0f);
    const std::vector<float> unit{1.0f};
    auto engine = fc::fft_convolver_build_engine(unit, unit, 64);
    ASSERT_TRUE(engine.ok());
    fc::fft_convolver_swap_engine(conv, *engine);
    EXPECT_TRUE(engine->empty());
    const std::vector<float> in = fx_test::stereo_noise(1000, 0.5);
    std::vector<float> out(in.size());
    for (std::size_t at = 0; at < in.size(); at += 2 * chunk) {
      const std::size_t n = std::min(2 * chunk, in.size() - at);
      fc::fft_convolver_push(conv, std::span<const float>(in).subspan(at, n), std::span<float>(out).subspan(at, n));
    }
    for (std::size_t i = 0; i < 2 * 64; ++i) ASSERT_EQ(out[i], 0.0f);
    for (std::size_t i = 2 * 64; i < out.size(); ++i) ASSERT_NEAR(out[i], in[i - 2 * 64], 1e-6) << chunk << " " << i;
  }
}

// The partitioned convolution written out plainly, one whole block at a time:
// the same transforms and scaling, and per bin the sum over partitions in
// index order with every product formed where it is added.
class ReferencePartitioned {
 public:
  ReferencePartitioned(const std::vector<float>& left, const std::vector<float>& right, std::size_t block)
      : b_(block), fft_(quiravo::fx::real_fft::RealFft::create(2 * block).value()) {
    const std::size_t n = std::min(left.size(), right.size());
    p_ = (n + b_ - 1) / b_;
    for (int c = 0; c < 2; ++c) {
      const std::vector<float>& taps = c == 0 ? left : right;
      for (std::size_t j = 0; j < p_; ++j) {
        auto time = fft_->input();
        std::fill(time.begin(), time.end(), 0.0f);
        for (std::size_t k = 0; k < b_ && j * b_ + k < n; ++k) time[k] = taps[j * b_ + k];
        fft_->forward();
        std::vector<std::complex<float>> spec(fft_->spectrum().begin(), fft_->spectrum().end());
        const float scale = 1.0f / static_cast<float>(2 * b_);
        for (auto& v : spec) v = {v.real() * scale, v.imag() * scale};
        ir_[c].push_back(spec);
      }
      overlap_[c].assign(b_, 0.0f);
    }
  }

  // One block of B interleaved frames, in place.
  void block(float* frames) {
    for (int c = 0; c < 2; ++c) {
      auto time = fft_->input();
      std::fill(time.begin(), time.end(), 0.0f);
      for (std::size_t k = 0; k < b_; ++k) time[k] = frames[2 * k + c];
      fft_->forward();
      const auto spec = fft_->spectrum();
      past_[c].insert(past_[c].begin(), std::vector<std::complex<float>>(spec.begin(), spec.end()));
      past_[c].resize(p_, std::vector<std::complex<float>>(b_ + 1));
      std::vector<float> re(b_ + 1), im(b_ + 1);
      for (std::size_t j = 0; j < p_; ++j) {
        for (std::size_t k = 0; k <= b_; ++k) {
          const std::complex<float> a = ir_[c][j][k], x = past_[c][j][k];
          const float pr = a.real() * x.real() - a.imag() * x.imag();
          const float pi = a.real() * x.imag() + a.imag() * x.real();
          re[k] = j == 0 ? pr : re[k] + pr;
          im[k] = j == 0 ? pi : im[k] + pi;
        }
      }
      for (std::size_t k = 0; k <= b_; ++k) fft_->spectrum()[k] = {re[k], im[k]};
      fft_->inverse();
      for (std::size_t k = 0; k < b_; ++k) {
        frames[2 * k + c] = time[k] + overlap_[c][k];
        overlap_[c][k] = time[b_ + k];
      }
    }
  }

 private:
  std::size_t b_, p_ = 0;
  std::unique_ptr<quiravo::fx::real_fft::RealFft> fft_;
  std::vector<std::vector<std::complex<float>>> ir_[2], past_[2];
  std::vector<float> overlap_[2];
};

TEST(FftConvolver, PushesOfAnySizeGiveTheWholeBlockComputationBitForBit) {
  struct Case {
    std::size_t block, taps, push;
  };
  // One partition, a few, many; pushes of one frame, a host block, sizes that
  // straddle partition edges, a whole partition and more than one.
  // The products are stored by tiles of 16 bins: a block of 40 leaves a partial
  // tile beside the full ones, a block of 15 none.
  const Case cases[] = {{64, 50, 7},          {64, 64 * 5 + 3, 1},       {64, 64 * 5 + 3, 64},
                        {128, 128 * 9, 100},  {40, 40 * 6 + 9, 13},      {15, 15 * 7 + 2, 4},
                        {256, 256 * 33 + 17, 64}, {256, 256 * 33 + 17, 300}, {32, 32 * 4, 32}};
  std::uint32_t seed = 3;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.block << " " << c.taps << " " << c.push);
    const std::vector<float> left = decaying_response(c.taps, seed++), right = decaying_response(c.taps, seed++);
    fc::FftConvolver conv(c.block, 48000.0f);
    auto engine = fc::fft_convolver_build_engine(left, right, c.block);
    ASSERT_TRUE(engine.ok());
    fc::fft_convolver_swap_engine(conv, *engine);
    ReferencePartitioned ref(left, right, c.block);

    const std::size_t frames = c.block * 40 + 5;
    const std::vector<float> in = fx_test::stereo_noise(frames, 0.5, seed++);
    std::vector<float> out(in.size());
    for (std::size_t at = 0; at < frames; at += c.push) {
      const std::size_t n = 2 * std::min(c.push, frames - at);
      fc::fft_convolver_push(conv, std::span<const float>(in).subspan(2 * at, n),
                             std::span<float>(out).subspan(2 * at, n));
    }
    // The reference's blocks, each read one partition after its input.
    std::vector<float> expected(in.size(), 0.0f);
    for (std::size_t at = 0; at + c.block <= frames; at += c.block) {
      std::vector<float> blk(in.begin() + static_cast<std::ptrdiff_t>(2 * at),
                             in.begin() + static_cast<std::ptrdiff_t>(2 * (at + c.block)));
      ref.block(blk.data());
      for (std::size_t k = 0; k < 2 * c.block && 2 * (at + c.block) + k < expected.size(); ++k) {
        expected[2 * (at + c.block) + k] = blk[k];
      }
    }
    ASSERT_EQ(std::memcmp(out.data(), expected.data(), out.size() * sizeof(float)), 0);

    // The same after clearing the state three quarters into a block.
    std::vector<float> part(2 * (3 * c.block / 4 - 5));
    fc::fft_convolver_push(conv, in, std::span<float>(part));
    fc::fft_convolver_clear_state(conv);
    std::vector<float> again(in.size());
    for (std::size_t at = 0; at < frames; at += c.push) {
      const std::size_t n = 2 * std::min(c.push, frames - at);
      fc::fft_convolver_push(conv, std::span<const float>(in).subspan(2 * at, n),
                             std::span<float>(again).subspan(2 * at, n));
    }
    EXPECT_EQ(std::memcmp(again.data(), expected.data(), again.size() * sizeof(float)), 0);
  }
}

TEST(FftConvolver, FadePendingScalesTheComputedButUnreadFrames) {
  fc::FftConvolver conv(8, 48000.0f);
  const std::vector<float> unit{1.0f};
  auto engine = fc::fft_convolver_build_engine(unit, unit, 8);
  ASSERT_TRUE(engine.ok());
  fc::fft_convolver_swap_engine(conv, *engine);
  std::vector<float> ones(2 * 11, 1.0f), out(2 * 11);
  fc::fft_convolver_push(conv, ones, out);  // one block computed, 3 frames of it read
  fc::fft_convolver_fade_pending(conv);      // 5 pending frames (and 8 more not yet computed)
  std::vector<float> zeros(2 * 5, 0.0f), tail(2 * 5);
  fc::fft_convolver_push(conv, zeros, tail);
  for (std::size_t i = 0; i < 5; ++i) {
    const float g = 1.0f - static_cast<float>(i) / 5.0f;
    EXPECT_NEAR(tail[2 * i], g, 1e-6);
    EXPECT_NEAR(tail[2 * i + 1], g, 1e-6);
  }
}

TEST(FftConvolver, EmptyResponseGivesAnEmptyEngineAndSilence) {
  auto engine = fc::fft_convolver_build_engine({}, std::vector<float>{1.0f}, 64);
  ASSERT_TRUE(engine.ok());
  EXPECT_TRUE(engine->empty());
  std::vector<float> block = fx_test::stereo_noise(64, 1.0);
  fc::fft_convolver_process_block(*engine, block);
  EXPECT_EQ(fx_test::peak_abs(block), 0.0);
}

struct Case {
  std::size_t taps;
  std::size_t frames;  // input length
  std::size_t checks;  // 0: every output; else this many sampled positions
};

TEST(IrReverb, MatchesDirectConvolutionWithZeroLatency) {
  const std::vector<Case> cases = {{1, 3000, 0},    {63, 3000, 0},   {64, 3000, 0},  {65, 3000, 0},
                                   {2047, 6000, 0}, {2048, 6000, 0}, {2049, 6000, 0}, {3000, 7000, 0},
                                   {144000, 150000, 300}};
  for (const Case& c : cases) {
    const std::vector<float> hl = decaying_response(c.taps, 11), hr = decaying_response(c.taps, 29);
    const std::vector<float> x = fx_test::stereo_noise(c.frames, 0.5, 7);
    std::vector<std::size_t> positions;
    if (c.checks == 0) {
      for (std::size_t t = 0; t < c.frames; ++t) positions.push_back(t);
    } else {
      for (std::size_t k = 0; k < c.checks; ++k) positions.push_back((k * 7919 + k * k * 13) % c.frames);
      for (std::size_t edge : {0u, 63u, 64u, 2047u, 2048u, 4095u, 4096u, 143999u, 144000u}) positions.push_back(edge);
    }
    std::vector<double> ref_l, ref_r;
    for (std::size_t t : positions) {
      ref_l.push_back(reference_at(x, 0, hl, t));
      ref_r.push_back(reference_at(x, 1, hr, t));
    }
    for (std::size_t block : {1u, 63u, 64u, 512u, 4096u}) {
      if (c.taps == 144000 && block == 1) continue;  // covered by 63: the frame loop is the same
      ir::IrReverb rev(48000.0f);
      load(rev, hl, hr);
      std::vector<float> y = x;
      run_in_blocks(rev, y, block);
      double err = 0.0, energy = 0.0;
      for (std::size_t k = 0; k < positions.size(); ++k) {
        const std::size_t t = positions[k];
        err += std::pow(y[2 * t] - ref_l[k], 2) + std::pow(y[2 * t + 1] - ref_r[k], 2);
        energy += ref_l[k] * ref_l[k] + ref_r[k] * ref_r[k];
      }
      EXPECT_LT(std::sqrt(err / energy), 1e-5) << "taps " << c.taps << " block " << block;
    }
  }
}

TEST(IrReverb, UnitImpulseReturnsTheInputExactly) {
  ir::IrReverb rev(48000.0f);
  load(rev, {1.0f}, {1.0f});
  const std::vector<float> x = fx_test::stereo_noise(5000, 0.9, 3);
  std::vector<float> y = x;
  run_in_blocks(rev, y, 333);
  EXPECT_EQ(y, x);
}

// A response of at most 64 taps runs in the head alone: each frame is the sum
// of its taps in order, in single precision, with the empty zones' zeros added
// after, whatever the host block and wherever it starts in the history.
TEST(IrReverb, TheHeadGivesEachFrameTheBitsOfItsTapByTapSum) {
  for (const std::size_t taps : {64u, 37u}) {
    const std::vector<float> hl = decaying_response(taps, 41), hr = decaying_response(taps, 43);
    const std::vector<float> x = fx_test::stereo_noise(700, 0.7, 9);
    std::vector<float> expected(x.size());
    for (std::size_t t = 0; t < x.size() / 2; ++t) {
      for (int c = 0; c < 2; ++c) {
        const std::vector<float>& h = c == 0 ? hl : hr;
        float sum = 0.0f;
        for (std::size_t k = 0; k < ir::kHeadTaps; ++k) {
          const std::size_t lag = ir::kHeadTaps - 1 - k;
          const float tap = lag < taps ? h[lag] : 0.0f;
          sum += tap * (t >= lag ? x[2 * (t - lag) + c] : 0.0f);
        }
        expected[2 * t + c] = sum + 0.0f + 0.0f;
      }
    }
    for (const std::size_t block : {1u, 5u, 8u, 13u, 64u, 100u}) {
      ir::IrReverb rev(48000.0f);
      load(rev, hl, hr);
      std::vector<float> y = x;
      run_in_blocks(rev, y, block);
      EXPECT_EQ(std::memcmp(y.data(), expected.data(), y.size() * sizeof(float)), 0) << taps << " " << block;
    }
  }
}

// The whole reverb, three zones at once, gives the bits of its parts written out
// plainly: the head's tap-by-tap sum, then the 64-frame zone's and the
// 2048-frame zone's whole-block computations, each one partition late, added in
// that order.
TEST(IrReverb, TheZonesTogetherGiveTheBitsOfThePlainComputation) {
  const std::size_t taps = 2048 * 3 + 700;
  const std::vector<float> hl = decaying_response(taps, 51), hr = decaying_response(taps, 53);
  const std::size_t frames = 2048 * 5 + 300;
  const std::vector<float> x = fx_test::stereo_noise(frames, 0.6, 17);

  // One zone's output through the reference, each block read one partition on.
  const auto zone_out = [&](std::size_t from, std::size_t to, std::size_t block) {
    const auto cut = [&](const std::vector<float>& h) {
      return std::vector<float>(h.begin() + static_cast<std::ptrdiff_t>(from), h.begin() + static_cast<std::ptrdiff_t>(to));
    };
    ReferencePartitioned ref(cut(hl), cut(hr), block);
    std::vector<float> out(x.size(), 0.0f);
    for (std::size_t at = 0; at + block <= frames; at += block) {
      std::vector<float> blk(x.begin() + static_cast<std::ptrdiff_t>(2 * at),
                             x.begin() + static_cast<std::ptrdiff_t>(2 * (at + block)));
      ref.block(blk.data());
      for (std::size_t k = 0; k < 2 * block && 2 * (at + block) + k < out.size(); ++k) {
        out[2 * (at + block) + k] = blk[k];
      }
    }
    return out;
  };
  const std::vector<float> short_zone = zone_out(ir::kHeadTaps, ir::kLongBlock, ir::kShortBlock);
  const std::vector<float> long_zone = zone_out(ir::kLongBlock, taps, ir::kLongBlock);
  std::vector<float> expected(x.size());
  for (std::size_t t = 0; t < frames; ++t) {
    for (int c = 0; c < 2; ++c) {
      const std::vector<float>& h = c == 0 ? hl : hr;
      float sum = 0.0f;
      for (std::size_t k = 0; k < ir::kHeadTaps; ++k) {
        const std::size_t lag = ir::kHeadTaps - 1 - k;
        sum += h[lag] * (t >= lag ? x[2 * (t - lag) + c] : 0.0f);
      }
      expected[2 * t + c] = sum + short_zone[2 * t + c] + long_zone[2 * t + c];
    }
  }
  for (const std::size_t block : {64u, 100u, 512u}) {
    ir::IrReverb rev(48000.0f);
    load(rev, hl, hr);
    std::vector<float> y = x;
    run_in_blocks(rev, y, block);
    EXPECT_EQ(std::memcmp(y.data(), expected.data(), y.size() * sizeof(float)), 0) << block;
  }
}

TEST(IrReverb, ZonesCuttingAndFading) {
  {
    ir::IrReverb rev(48000.0f);
    load(rev, decaying_response(3000, 1), decaying_response(3000, 2));
    EXPECT_EQ(rev.conv_short.engine.partitions, 31u);
    EXPECT_EQ(rev.conv_long.engine.partitions, 1u);
    EXPECT_EQ(rev.ir_l.size(), 3000u);
  }
  const std::vector<float> src = decaying_response(1000, 5);
  auto [l, r] = ir::make_ir_channel_pair(src, src);
  EXPECT_EQ(l, r);  // equal channels share one vector
  ir::PreparedIr half = prepare(l, r, 1, 0.5f);
  ASSERT_EQ(half.ir_l.size(), 500u);
  for (std::size_t i = 0; i < 500; ++i) {
    ASSERT_FLOAT_EQ(half.ir_l[i], src[i] * (1.0f - static_cast<float>(i) / 499.0f));
  }
  EXPECT_EQ(half.ir_l.back(), 0.0f);
  EXPECT_EQ(half.head_l[63], src[0]);
  EXPECT_EQ(half.short_engine.partitions, 7u);  // taps 64..499
  EXPECT_TRUE(half.long_engine.empty());
  EXPECT_EQ(prepare(l, r, 1, 0.001f).ir_l.size(), 32u);
  const std::vector<float> short_src = decaying_response(20, 6);
  auto [sl, sr] = ir::make_ir_channel_pair(short_src, short_src);
  EXPECT_EQ(prepare(sl, sr, 1, 0.01f).ir_l.size(), 20u);  // no more than the response has
}

TEST(IrReverb, GenerationsLetTheNewestRequestWin) {
  rs::ReverbSlot slot;
  ir::PreparedIr retired;
  const std::vector<float> src = decaying_response(1000, 8);
  const auto ticket = rs::reverb_slot_begin_load(slot);
  ASSERT_TRUE(ticket.has_value());
  auto [l, r] = ir::make_ir_channel_pair(src, src);
  ir::PreparedIr first = prepare(l, r, ticket->generation, ticket->size);
  rs::reverb_slot_install_ir(slot, first);
  ASSERT_EQ(slot.ir.ir_l.size(), 1000u);

  // "ir_length" 0.5 then 0.8, the builds finishing in reverse order.
  auto req_half = rs::reverb_slot_begin_resize(slot, 0.5f);
  auto req_more = rs::reverb_slot_begin_resize(slot, 0.8f);
  ASSERT_TRUE(req_half && req_more);
  EXPECT_FALSE(rs::reverb_slot_begin_resize(slot, 0.80005f).has_value());
  auto more = ir::ir_reverb_prepare_from_request(*req_more);
  auto half = ir::ir_reverb_prepare_from_request(*req_half);
  ASSERT_TRUE(more.ok() && half.ok());
  rs::reverb_slot_install_ir(slot, *more);
  rs::reverb_slot_install_ir(slot, *half);
  EXPECT_EQ(slot.ir.ir_l.size(), 800u);
  EXPECT_EQ(half->ir_l.size(), 500u);  // the stale build came back untouched

  // A build prepared across a re-time for a new rate, or across an unload, is dropped.
  auto across_retime = rs::reverb_slot_begin_resize(slot, 0.3f);
  rs::reverb_slot_reset(slot, 96000.0f);
  auto built = ir::ir_reverb_prepare_from_request(*across_retime);
  rs::reverb_slot_install_ir(slot, *built);
  EXPECT_EQ(slot.ir.ir_l.size(), 800u);
  // Recovery at the same rate keeps builds valid.
  auto same_rate = rs::reverb_slot_begin_resize(slot, 0.4f);
  rs::reverb_slot_reset(slot, 96000.0f);
  auto kept = ir::ir_reverb_prepare_from_request(*same_rate);
  rs::reverb_slot_install_ir(slot, *kept);
  EXPECT_EQ(slot.ir.ir_l.size(), 400u);

  const auto across_unload = rs::reverb_slot_begin_load(slot);
  ir::PreparedIr removed = rs::reverb_slot_unload_ir(slot);
  EXPECT_EQ(removed.ir_l.size(), 400u);
  ir::PreparedIr late = prepare(l, r, across_unload->generation, across_unload->size);
  rs::reverb_slot_install_ir(slot, late);
  EXPECT_TRUE(slot.ir.ir_l.empty());

  // Nothing is installed into, or resized in, the algorithmic engine.
  const auto before_algo = rs::reverb_slot_begin_load(slot);
  ASSERT_TRUE(rs::reverb_slot_set_type(slot, "algo", retired));
  EXPECT_FALSE(rs::reverb_slot_begin_resize(slot, 0.7f).has_value());
  EXPECT_FALSE(rs::reverb_slot_begin_load(slot).has_value());
  ir::PreparedIr into_algo = prepare(l, r, before_algo->generation + 5, 1.0f);
  rs::reverb_slot_install_ir(slot, into_algo);
  EXPECT_EQ(into_algo.ir_l.size(), 1000u);
  EXPECT_TRUE(slot.ir.ir_l.empty());
}

TEST(IrReverb, TypeSwitchAndUnloadSilenceTheWetSignal) {
  rs::ReverbSlot slot;
  ir::PreparedIr retired;
  ASSERT_TRUE(rs::reverb_slot_set_param(slot, "wetness", 1.0f, retired));
  ASSERT_TRUE(rs::reverb_slot_set_param(slot, "predelay_ms", 0.0f, retired));
  load(slot.ir, {1.0f, 0.5f}, {1.0f, 0.5f});
  std::vector<float> block = fx_test::stereo_noise(4096, 0.5);
  rs::reverb_slot_process(slot, block);
  EXPECT_GT(fx_test::peak_abs(block), 0.01);

  ASSERT_TRUE(rs::reverb_slot_set_param(slot, "type_ir", 0.0f, retired));
  EXPECT_EQ(retired.ir_l.size(), 2u);  // the old response leaves with the caller
  EXPECT_TRUE(slot.ir.ir_l.empty());
  EXPECT_EQ(slot.ir.size, 1.0f);
  block = fx_test::stereo_noise(4096, 0.5);
  rs::reverb_slot_process(slot, block);
  EXPECT_EQ(fx_test::peak_abs(block), 0.0);
}

TEST(IrReverb, ANewResponseFadesTheOldTailInsteadOfCuttingIt) {
  ir::IrReverb rev(48000.0f);
  std::vector<float> delayed(3000, 0.0f);
  delayed[2999] = 1.0f;  // rings in the long zone
  load(rev, delayed, delayed);
  std::vector<float> y(2 * 2900, 0.0f);
  y[0] = y[1] = 1.0f;
  run_in_blocks(rev, y, 2900);  // the long zone has computed, not yet played, the echo at 2999
  load(rev, {0.25f}, {0.25f});
  std::vector<float> rest(2 * 1200, 0.0f);
  run_in_blocks(rev, rest, 256);
  // The echo was pending 2999 - 2900 = 99 frames into a pending span of 2048 - 2900 % 2048
  // = 1196 frames, so it comes out at 1 - 99/1196.
  EXPECT_NEAR(rest[2 * 99], 1.0f - 99.0f / 1196.0f, 1e-5);
  EXPECT_NEAR(rest[2 * 99 + 1], 1.0f - 99.0f / 1196.0f, 1e-5);
  EXPECT_NEAR(fx_test::peak_abs(std::span<const float>(rest).first(2 * 99)), 0.0, 1e-5);
}

TEST(IrReverb, ProcessingAndInstallsAllocateNothing) {
  rs::ReverbSlot slot;
  ir::PreparedIr retired;
  rs::reverb_slot_set_param(slot, "wetness", 0.6f, retired);
  const std::vector<float> src = decaying_response(20000, 4);
  auto [l, r] = ir::make_ir_channel_pair(src, decaying_response(20000, 9));
  ir::PreparedIr p = prepare(l, r, 1);
  std::vector<float> block = fx_test::stereo_noise(6000, 0.5);
  auto req = rs::reverb_slot_begin_resize(slot, 0.5f);
  ASSERT_TRUE(req.has_value());
  ir::PreparedIr old;
  {
    test_support::CountAllocations count;
    rs::reverb_slot_install_ir(slot, p);
    for (std::size_t at = 0; at < block.size(); at += 512) {
      rs::reverb_slot_process(slot, std::span<float>(block).subspan(at, std::min<std::size_t>(512, block.size() - at)));
    }
    rs::reverb_slot_process(slot, block);  // longer than the largest block: runs in pieces
    rs::reverb_slot_reset(slot, 48000.0f);
    old = rs::reverb_slot_unload_ir(slot);
    EXPECT_EQ(count.counts().allocations, 0u);
    EXPECT_EQ(count.counts().frees, 0u);
  }
  EXPECT_EQ(old.ir_l.size(), 20000u);
}

}  // namespace
