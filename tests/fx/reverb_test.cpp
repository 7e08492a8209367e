// Reverb slot and algorithmic reverb: exact silence on silence, the mix law,
// predelay in frames and across rate changes, engine switching and its regen,
// the tick rate and the tail's dependence on regen.
#include "quiravo-fx/src/reverb_slot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "fx_test_util.h"
#include "quiravo-fx/src/reverb.h"

namespace {

namespace rs = quiravo::fx::reverb_slot;
namespace rv = quiravo::fx::reverb;

// Settings whose removed response (if any) is simply freed here.
bool set_param(rs::ReverbSlot& s, std::string_view word, float value) {
  quiravo::fx::ir_reverb::PreparedIr retired;
  return rs::reverb_slot_set_param(s, word, value, retired);
}

void process_in_blocks(rs::ReverbSlot& s, std::vector<float>& buf, std::size_t frames = 256) {
  for (std::size_t i = 0; i < buf.size(); i += 2 * frames) {
    rs::reverb_slot_process(s, std::span<float>(buf).subspan(i, std::min(2 * frames, buf.size() - i)));
  }
}

TEST(AlgoReverb, SilenceFromAResetStaysExactlySilent) {
  rv::AlgoReverb r(48000.0f);
  r.regen = 0.5;
  std::vector<float> block(2 * 48000, 0.0f);
  rv::algo_reverb_process(r, block);
  EXPECT_EQ(fx_test::peak_abs(block), 0.0);
  for (double s : r.sat_state) EXPECT_EQ(s, 0.0);
  for (double f : r.feedback) EXPECT_EQ(f, 0.0);
  for (double d : r.drive) EXPECT_EQ(d, 0.0);
}

TEST(AlgoReverb, TickStepPerRate) {
  EXPECT_EQ(rv::algo_tick_step(44100.0f), 1.0);
  EXPECT_EQ(rv::algo_tick_step(48000.0f), 1.0);
  EXPECT_EQ(rv::algo_tick_step(88200.0f), 0.5);
  EXPECT_EQ(rv::algo_tick_step(96000.0f), 0.5);
  EXPECT_EQ(rv::algo_tick_step(176400.0f), 0.25);
  EXPECT_EQ(rv::algo_tick_step(192000.0f), 0.25);
  EXPECT_EQ(rv::algo_tick_step(22050.0f), 1.0);
}

TEST(AlgoReverb, AnImpulseRingsOutAndRegenLengthensTheTail) {
  auto tail_ratio = [](double regen) {
    rv::AlgoReverb r(48000.0f);
    r.regen = regen;
    std::vector<float> buf(2 * 96000, 0.0f);
    buf[0] = buf[1] = 1.0f;
    rv::algo_reverb_process(r, buf);
    EXPECT_TRUE(fx_test::all_finite(buf));
    auto energy = [&](std::size_t from, std::size_t to) {
      double e = 0.0;
      for (std::size_t i = 2 * from; i < 2 * to; ++i) e += static_cast<double>(buf[i]) * buf[i];
      return e;
    };
    const double early = energy(0, 24000), late = energy(72000, 96000);
    EXPECT_GT(early, 0.0);
    return late / early;
  };
  const double short_tail = tail_ratio(0.0), long_tail = tail_ratio(0.5);
  EXPECT_LT(short_tail, 1.0);
  EXPECT_GT(long_tail, short_tail);
}

// The input chain's echo sends an impulse into the network a second time, 14000
// ticks (28000 frames at 48 kHz) after it first entered. A copy of the engine
// whose echo is emptied shortly before then plays identically until the echo
// reaches the output, which takes the network as long as the impulse took: the
// first difference lies exactly 28000 frames after the impulse's first output.
TEST(AlgoReverb, TheInputEchoReturnsTheImpulseFourteenThousandTicksLater) {
  constexpr std::size_t kEchoFrames = 2 * 14000;
  constexpr std::size_t kCopyAt = kEchoFrames - 10;
  auto first_mismatch = [](const std::vector<float>& a, const std::vector<float>& b) {
    const auto at = std::mismatch(a.begin(), a.end(), b.begin()).first;
    return static_cast<std::size_t>(at - a.begin()) / 2;
  };
  rv::AlgoReverb with_echo(48000.0f);
  std::vector<float> head(2 * kCopyAt, 0.0f);
  head[0] = head[1] = 1.0f;
  rv::algo_reverb_process(with_echo, head);
  const std::size_t first_output = first_mismatch(head, std::vector<float>(head.size(), 0.0f));
  ASSERT_LT(first_output, 2000u);

  rv::AlgoReverb without_echo = with_echo;
  std::fill(without_echo.echo_l.buf.begin(), without_echo.echo_l.buf.end(), 0.0);
  std::fill(without_echo.echo_r.buf.begin(), without_echo.echo_r.buf.end(), 0.0);
  std::vector<float> a(2 * 4000, 0.0f), b = a;
  rv::algo_reverb_process(with_echo, a);
  rv::algo_reverb_process(without_echo, b);
  EXPECT_EQ(kCopyAt + first_mismatch(a, b), kEchoFrames + first_output);
}

TEST(ReverbSlot, MixLaw) {
  const std::vector<float> input = fx_test::stereo_noise(8000, 0.4);
  auto run = [&](float wetness) {
    rs::ReverbSlot s;
    set_param(s, "type_algo", 0.0f);
    set_param(s, "wetness", wetness);
    std::vector<float> buf = input;
    process_in_blocks(s, buf);
    return buf;
  };
  const std::vector<float> dry = run(0.0f), half = run(0.5f), wet = run(1.0f);
  EXPECT_EQ(dry, input);  // exactly: wet gain 0, dry gain 1
  bool wet_heard = false;
  for (std::size_t i = 0; i < input.size(); ++i) {
    ASSERT_NEAR(half[i], input[i] + wet[i], 1e-6f) << i;  // full dry plus the wet at -15 dB
    wet_heard = wet_heard || wet[i] != 0.0f;
  }
  EXPECT_TRUE(wet_heard);
  // The empty convolution engine's wet signal is silence.
  rs::ReverbSlot empty;
  set_param(empty, "wetness", 1.0f);
  std::vector<float> buf = input;
  process_in_blocks(empty, buf);
  EXPECT_EQ(fx_test::peak_abs(buf), 0.0);
}

TEST(ReverbSlot, PredelayInFramesAndItsLimits) {
  rs::ReverbSlot s;
  EXPECT_EQ(s.predelay_frames, 960u);
  set_param(s, "predelay_ms", 200.0f);
  EXPECT_EQ(s.predelay_frames, 7200u);
  s.predelay_ring[10] = 0.5f;
  rs::reverb_set_predelay_ms(s, 150.0f);  // same frame count: ring untouched
  EXPECT_EQ(s.predelay_ring[10], 0.5f);
  rs::reverb_set_predelay_ms(s, 149.0f);
  EXPECT_EQ(s.predelay_ring[10], 0.0f);
  rs::reverb_set_predelay_ms(s, -5.0f);
  EXPECT_EQ(s.predelay_frames, 0u);
}

TEST(ReverbSlot, PredelayDelaysTheWetSignalByItsFrames) {
  auto first_wet_frame = [](float ms) {
    rs::ReverbSlot s;
    set_param(s, "type_algo", 0.0f);
    set_param(s, "wetness", 1.0f);
    set_param(s, "predelay_ms", ms);
    std::vector<float> buf(2 * 6000, 0.0f);
    buf[0] = buf[1] = 1.0f;
    process_in_blocks(s, buf);
    for (std::size_t i = 0; i < buf.size() / 2; ++i) {
      if (buf[2 * i] != 0.0f) return i;
    }
    return std::size_t{0};
  };
  const std::size_t none = first_wet_frame(0.0f);
  EXPECT_EQ(first_wet_frame(50.0f), none + 2400);
}

TEST(ReverbSlot, RateChangeKeepsThePredelayTime) {
  rs::ReverbSlot s;
  rs::reverb_slot_reset(s, 96000.0f);
  EXPECT_EQ(s.predelay_frames, 1920u);
  rs::reverb_slot_reset(s, 44100.0f);
  EXPECT_EQ(s.predelay_frames, 882u);
}

TEST(ReverbSlot, RegenOnlyForTheAlgorithmicEngineAndResetBySelectingIt) {
  rs::ReverbSlot s;
  EXPECT_FALSE(rs::reverb_slot_is_algo(s));
  set_param(s, "regen", 0.4f);
  set_param(s, "type_algo", 0.0f);
  ASSERT_TRUE(rs::reverb_slot_is_algo(s));
  EXPECT_EQ(s.algo.regen, 0.0);
  set_param(s, "regen", 0.9f);
  EXPECT_EQ(s.algo.regen, 0.5);
  set_param(s, "regen", -1.0f);
  EXPECT_EQ(s.algo.regen, 0.0);
  set_param(s, "regen", 0.3f);
  set_param(s, "type_algo", 0.0f);
  EXPECT_EQ(s.algo.regen, 0.0);
  set_param(s, "type_ir", 0.0f);
  EXPECT_FALSE(rs::reverb_slot_is_algo(s));
  { quiravo::fx::ir_reverb::PreparedIr retired; EXPECT_FALSE(rs::reverb_slot_set_type(s, "plate", retired)); }
  EXPECT_FALSE(set_param(s, "size", 1.0f));
}

// Choosing the algorithmic engine again after it has played starts it as a new
// one; the command runs under the host's lock, so it clears the engine in place
// instead of building another.
TEST(ReverbSlot, ChoosingTheAlgorithmicEngineAgainStartsItAfreshInPlace) {
  rs::ReverbSlot s;
  set_param(s, "type_algo", 0.0f);
  set_param(s, "regen", 0.4f);
  std::vector<float> noise = fx_test::stereo_noise(6000, 0.5);
  process_in_blocks(s, noise);
  const double* line = s.algo.lines[7].buf.data();
  const double* echo = s.algo.echo_r.buf.data();
  set_param(s, "type_ir", 0.0f);
  set_param(s, "type_algo", 0.0f);
  EXPECT_EQ(s.algo.lines[7].buf.data(), line);
  EXPECT_EQ(s.algo.echo_r.buf.data(), echo);
  rv::AlgoReverb fresh(48000.0f);
  std::vector<float> a = fx_test::stereo_noise(6000, 0.5, 99), b = a;
  rv::algo_reverb_process(s.algo, a);
  rv::algo_reverb_process(fresh, b);
  EXPECT_EQ(a, b);
  // Re-timed while the convolution engine ran, it is chosen at the slot's rate.
  set_param(s, "type_ir", 0.0f);
  rs::reverb_slot_reset(s, 96000.0f);
  set_param(s, "type_algo", 0.0f);
  EXPECT_EQ(s.algo.sample_rate, 96000.0f);
}

TEST(ReverbSlot, BlockWithoutAFramePassesUnchanged) {
  rs::ReverbSlot s;
  set_param(s, "type_algo", 0.0f);
  set_param(s, "wetness", 1.0f);
  float v = 0.7f;
  rs::reverb_slot_process(s, std::span<float>(&v, 1));
  EXPECT_EQ(v, 0.7f);
}

}  // namespace
