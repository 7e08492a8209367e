// Tape delay: the echo time from the tape speed, the mix law, ping-pong routing,
// the tape step interval per rate, and that non-finite input, owner-set fields
// out of range and a head position at the wrap point neither move the head off
// the tape nor poison it.
#include "quiravo-fx/src/delay.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "fx_test_util.h"

namespace {

namespace dl = quiravo::fx::delay;

// Wet-only delay with the wobble off, so the tape turns at exactly its base speed.
dl::Delay steady(float time) {
  dl::Delay d;
  dl::delay_set_param(d, "time", time);
  dl::delay_set_param(d, "dry_wet", 1.0f);
  d.flutter = 0.0f;
  return d;
}

std::size_t loudest_frame(const std::vector<float>& buf, int channel) {
  std::size_t best = 0;
  for (std::size_t i = 0; i < buf.size() / 2; ++i) {
    if (std::fabs(buf[2 * i + channel]) > std::fabs(buf[2 * best + channel])) best = i;
  }
  return best;
}

TEST(Delay, EchoArrivesAfterOneTurnOfTheTape) {
  for (float time : {0.0f, 0.5f, 0.67f, 1.0f}) {
    dl::Delay d = steady(time);
    const double speed = std::pow(time, 4.0) * 25.0 + 1.0;
    const auto echo = static_cast<std::size_t>(88200.0 / speed);
    std::vector<float> buf(2 * (echo + 4000), 0.0f);
    buf[0] = 1.0f;
    for (std::size_t i = 0; i < buf.size(); i += 512) {
      dl::delay_process(d, std::span<float>(buf).subspan(i, std::min<std::size_t>(512, buf.size() - i)));
    }
    // The two band-pass filters delay the echo's peak by a handful of frames.
    const std::size_t got = loudest_frame(buf, 0);
    EXPECT_GE(got, echo) << time;
    EXPECT_LE(got, echo + 40) << time;
  }
}

TEST(Delay, MixLaw) {
  const std::vector<float> input = fx_test::stereo_noise(4000, 0.5);
  struct Case {
    float dry_wet;
    const char* what;
  } cases[] = {{0.0f, "dry only"}, {0.5f, "both at full level"}, {1.0f, "wet only"}};
  std::vector<std::vector<float>> out;
  for (const Case& c : cases) {
    dl::Delay d;
    dl::delay_set_param(d, "dry_wet", c.dry_wet);
    dl::delay_set_param(d, "time", 1.0f);
    std::vector<float> buf = input;
    dl::delay_process(d, buf);
    out.push_back(buf);
  }
  EXPECT_EQ(out[0], input);  // bit for bit: the dry path is not multiplied
  bool echo_heard = false;
  for (std::size_t i = 0; i < input.size(); ++i) {
    ASSERT_NEAR(out[1][i], out[2][i] + input[i], 1e-6f) << i;
    echo_heard = echo_heard || out[2][i] != 0.0f;
  }
  EXPECT_TRUE(echo_heard);
}

TEST(Delay, PingPongSendsTheRightInputToTheLeftFirst) {
  dl::Delay d = steady(1.0f);
  dl::delay_set_param(d, "ping_pong", 1.0f);
  dl::delay_set_param(d, "feedback", 0.8f);
  const std::size_t turn = 88200 / 26;
  std::vector<float> buf(2 * (3 * turn + 2000), 0.0f);
  buf[1] = 1.0f;  // right input only
  for (std::size_t i = 0; i < buf.size(); i += 500) {
    dl::delay_process(d, std::span<float>(buf).subspan(i, std::min<std::size_t>(500, buf.size() - i)));
  }
  auto energy = [&](int ch, std::size_t from, std::size_t to) {
    double e = 0.0;
    for (std::size_t i = from; i < to; ++i) e += static_cast<double>(buf[2 * i + ch]) * buf[2 * i + ch];
    return e;
  };
  // First turn: the echo on the left, nothing on the right; the second turn
  // plays it on the right.
  EXPECT_GT(energy(0, turn - 50, turn + 500), 1e-6);
  EXPECT_EQ(energy(1, 0, turn + 500), 0.0);
  EXPECT_GT(energy(1, 2 * turn - 50, 2 * turn + 500), 1e-8);
}

TEST(Delay, FeedbackIsCappedOnlyWithoutPingPong) {
  dl::Delay a, b;
  dl::delay_set_param(a, "feedback", 1.0f);
  dl::delay_set_param(b, "feedback", 1.0f);
  dl::delay_set_param(b, "ping_pong", 0.7f);
  EXPECT_TRUE(b.ping_pong);
  dl::delay_set_param(b, "ping_pong", 0.5f);
  EXPECT_FALSE(b.ping_pong);
  // Echo decay per turn, measured through whole turns of steady tape.
  auto echo_ratio = [](bool ping) {
    dl::Delay d = steady(1.0f);
    dl::delay_set_param(d, "feedback", 1.0f);
    dl::delay_set_param(d, "ping_pong", ping ? 1.0f : 0.0f);
    const std::size_t turn = 88200 / 26;
    std::vector<float> buf(2 * (4 * turn + 200), 0.0f);
    for (std::size_t i = 0; i < 200; ++i) buf[2 * i] = static_cast<float>(std::sin(0.117 * i));
    dl::delay_process(d, buf);
    auto peak = [&](std::size_t k) {
      double p = 0.0;
      for (std::size_t i = k * turn; i < k * turn + 400; ++i) {
        p = std::max({p, std::fabs(static_cast<double>(buf[2 * i])), std::fabs(static_cast<double>(buf[2 * i + 1]))});
      }
      return p;
    };
    return peak(3) / peak(2);
  };
  EXPECT_LT(echo_ratio(false), 0.95);
  EXPECT_GT(echo_ratio(true), echo_ratio(false));
}

TEST(Delay, TapeStepIntervalFollowsTheRate) {
  EXPECT_EQ(dl::delay_cycle_end(44099.0f), 1u);
  EXPECT_EQ(dl::delay_cycle_end(48000.0f), 1u);
  EXPECT_EQ(dl::delay_cycle_end(96000.0f), 2u);
  EXPECT_EQ(dl::delay_cycle_end(176400.0f), 4u);
  EXPECT_EQ(dl::delay_cycle_end(192000.0f), 4u);
  EXPECT_EQ(dl::delay_cycle_end(std::numeric_limits<float>::quiet_NaN()), 1u);
  // At 96 kHz the echo of a turn takes twice as many frames.
  dl::Delay d = steady(1.0f);
  dl::delay_reset(d, 96000.0f);
  const std::size_t echo = 2 * (88200 / 26);
  std::vector<float> buf(2 * (echo + 2000), 0.0f);
  buf[2] = 1.0f;  // the second frame is the first the tape steps on
  dl::delay_process(d, buf);
  const std::size_t got = loudest_frame(buf, 0);
  EXPECT_GE(got, echo);
  EXPECT_LE(got, echo + 80);
}

// The head's walk is bounded, so a bad value cannot hang the unit (a hang fails
// the suite by its timeout).
TEST(Delay, NonFiniteInputLeavesTheHeadAndTheTapeClean) {
  const float values[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity()};
  for (float bad : values) {
    for (bool ping : {false, true}) {
      dl::Delay d;
      dl::delay_set_param(d, "ping_pong", ping ? 1.0f : 0.0f);
      std::vector<float> block(512, bad);
      dl::delay_process(d, block);
      EXPECT_TRUE(std::isfinite(d.left.tape_pos) && d.left.tape_pos >= 0.0 && d.left.tape_pos < 88200.0);
      EXPECT_TRUE(std::isfinite(d.right.sweep) && std::isfinite(d.left.sweep));
      // The dry path carried the bad value; the tape did not, so the next block
      // is finite without any reset.
      std::vector<float> next = fx_test::stereo_noise(20000, 0.5);
      dl::delay_process(d, next);
      EXPECT_TRUE(fx_test::all_finite(next)) << bad << " ping " << ping;
    }
  }
}

TEST(Delay, HeadLandingOnTheWrapPointStaysOnTheTape) {
  // p0 - speed just below zero wraps to a value that rounds to the tape length.
  dl::Delay d = steady(0.0f);  // speed exactly 1
  d.left.tape_pos = 1.0 - 1e-12;
  d.right.tape_pos = 1.0 - 1e-12;
  std::vector<float> block(2, 0.25f);
  dl::delay_process(d, block);
  EXPECT_GE(d.left.tape_pos, 0.0);
  EXPECT_LT(d.left.tape_pos, 88200.0);
  EXPECT_LT(d.right.tape_pos, 88200.0);
  std::vector<float> more = fx_test::stereo_noise(1000, 0.5);
  dl::delay_process(d, more);
  EXPECT_TRUE(fx_test::all_finite(more));
}

// Owners write tone, resonance and flutter directly: a value outside 0..1 plays
// exactly like the nearest end of the range, and the head stays on the tape.
TEST(Delay, OwnerSetFieldsOutsideTheRangePlayAsTheNearestEnd) {
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  constexpr float kInf = std::numeric_limits<float>::infinity();
  struct Case {
    float dl::Delay::*field;
    float wild;
    float same_as;
  };
  const Case cases[] = {
      {&dl::Delay::flutter, 50.0f, 1.0f},   {&dl::Delay::flutter, -3.0f, 0.0f},
      {&dl::Delay::flutter, kInf, 1.0f},    {&dl::Delay::flutter, kNaN, 0.0f},
      {&dl::Delay::tone, 7.0f, 1.0f},       {&dl::Delay::tone, -1.0f, 0.0f},
      {&dl::Delay::resonance, 4.0f, 1.0f},  {&dl::Delay::resonance, -kInf, 0.0f},
  };
  const std::vector<float> input = fx_test::stereo_noise(6000, 0.5);
  for (const Case& c : cases) {
    for (bool ping : {false, true}) {
      auto run = [&](float value) {
        dl::Delay d;
        dl::delay_set_param(d, "ping_pong", ping ? 1.0f : 0.0f);
        d.*c.field = value;
        std::vector<float> buf = input;
        for (std::size_t i = 0; i < buf.size(); i += 512)
          dl::delay_process(d, std::span<float>(buf).subspan(i, std::min<std::size_t>(512, buf.size() - i)));
        EXPECT_TRUE(d.left.tape_pos >= 0.0 && d.left.tape_pos < 88200.0) << c.wild;
        EXPECT_TRUE(d.right.tape_pos >= 0.0 && d.right.tape_pos < 88200.0) << c.wild;
        return buf;
      };
      const std::vector<float> wild = run(c.wild);
      const std::vector<float> tame = run(c.same_as);
      ASSERT_TRUE(fx_test::all_finite(wild)) << c.wild;
      EXPECT_EQ(0, std::memcmp(wild.data(), tame.data(), wild.size() * sizeof(float)))
          << c.wild << " should play as " << c.same_as << (ping ? " (ping-pong)" : "");
    }
  }
}

TEST(Delay, ShortBlocksAndUnknownWords) {
  dl::Delay d;
  float v = 0.3f;
  dl::delay_process(d, std::span<float>(&v, 1));
  EXPECT_EQ(v, 0.3f);
  EXPECT_FALSE(dl::delay_set_param(d, "tone", 0.5f));
  dl::delay_set_param(d, "time", 4.0f);
  EXPECT_EQ(d.time, 1.0f);
  dl::delay_set_param(d, "feedback", std::numeric_limits<float>::quiet_NaN());
  EXPECT_EQ(d.feedback, 0.5f);
}

}  // namespace
