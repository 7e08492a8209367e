// SmoothedParam: ramp lengths per rate, the exact arrival of a ramp, retargeting
// rules and the snap that lets values set before the first frame take at once.
#include "quiravo-fx/src/smoothed_param.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using quiravo::fx::smoothed_param::SmoothedParam;
using quiravo::fx::smoothed_param::standard_ramp_len;

TEST(SmoothedParam, StandardRampLengthIsFifteenMillisecondsRounded) {
  EXPECT_EQ(standard_ramp_len(44100.0f), 662u);  // 661.5 rounds away from zero
  EXPECT_EQ(standard_ramp_len(48000.0f), 720u);
  EXPECT_EQ(standard_ramp_len(96000.0f), 1440u);
  EXPECT_EQ(standard_ramp_len(10.0f), 1u);
  EXPECT_EQ(standard_ramp_len(0.0f), 1u);
}

TEST(SmoothedParam, ValuesSetBeforeTheFirstFrameJump) {
  SmoothedParam p(0.2f, 720);
  p.set_target(0.9f);
  EXPECT_EQ(p.current, 0.9f);
  EXPECT_FALSE(p.ramping());
  p.next();
  p.set_target(0.1f);
  EXPECT_TRUE(p.ramping());
  EXPECT_EQ(p.current, 0.9f);
}

TEST(SmoothedParam, RampArrivesExactlyOnTheLastStepAndMovesLinearly) {
  SmoothedParam p(0.0f, 720);
  p.next();
  p.set_target(0.7f);
  for (int i = 1; i < 720; ++i) {
    p.next();
    ASSERT_NE(p.current, 0.7f) << "arrived early at step " << i;
    ASSERT_NEAR(p.current, 0.7f * static_cast<float>(i) / 720.0f, 1e-6f) << i;
  }
  p.next();
  EXPECT_EQ(p.current, 0.7f);  // bit for bit on the 720th step
  EXPECT_FALSE(p.ramping());
  p.next();
  EXPECT_EQ(p.current, 0.7f);
}

TEST(SmoothedParam, SameTargetKeepsTheRampAndANewOneRestartsFromCurrent) {
  SmoothedParam p(0.0f, 100);
  p.next();
  p.set_target(1.0f);
  for (int i = 0; i < 40; ++i) p.next();
  const float mid = p.current;
  p.set_target(1.0f);  // already targeted: the ramp runs on
  EXPECT_EQ(p.steps_left, 60u);
  p.set_target(0.0f);  // fresh ramp from the present value
  EXPECT_EQ(p.start, mid);
  EXPECT_EQ(p.steps_left, 100u);
  for (int i = 0; i < 100; ++i) p.next();
  EXPECT_EQ(p.current, 0.0f);
}

TEST(SmoothedParam, NonFiniteTargetsAreIgnored) {
  SmoothedParam p(0.5f, 10);
  p.set_target(std::numeric_limits<float>::quiet_NaN());
  p.set_target(std::numeric_limits<float>::infinity());
  EXPECT_EQ(p.target, 0.5f);
  EXPECT_EQ(p.current, 0.5f);
}

TEST(SmoothedParam, SnapToTargetJumpsThenTheNextSettingJumpsThenRamps) {
  SmoothedParam p(0.0f, 720);
  p.next();
  p.set_target(1.0f);
  p.next();
  p.snap_to_target(1440);
  EXPECT_EQ(p.current, 1.0f);
  EXPECT_EQ(p.ramp_len, 1440u);
  p.set_target(0.5f);
  EXPECT_EQ(p.current, 0.5f);
  p.next();
  p.set_target(0.25f);
  EXPECT_EQ(p.steps_left, 1440u);
}

TEST(SmoothedParam, ZeroRampLengthAlwaysJumps) {
  SmoothedParam p(0.0f, 0);
  p.next();
  p.set_target(0.3f);
  EXPECT_EQ(p.current, 0.3f);
  EXPECT_FALSE(p.ramping());
}

}  // namespace
