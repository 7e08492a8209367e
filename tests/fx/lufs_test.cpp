// K-weighting designs and the short-term loudness meter: the published 48 kHz
// coefficients, readings of known sines against the analytic filter response,
// the 3 s fill, channel summing and clearing.
#include "quiravo-fx/src/lufs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "fx_test_util.h"
#include "quiravo-fx/src/kweighting.h"

namespace {

namespace kw = quiravo::fx::kweighting;
namespace lu = quiravo::fx::lufs;

// Each channel has its own shelf and high-pass, and both channels must carry the same
// coefficients.
TEST(KWeighting, PublishedCoefficientsAt48k) {
  kw::KWeighting k;
  kw::kweighting_design(k, 48000.0f);
  for (int ch = 0; ch < 2; ++ch) {
    EXPECT_DOUBLE_EQ(k.shelf[ch].b0, 1.5351248595869702);
    EXPECT_DOUBLE_EQ(k.shelf[ch].b1, -2.6916961894063807);
    EXPECT_DOUBLE_EQ(k.shelf[ch].b2, 1.19839281085285);
    EXPECT_DOUBLE_EQ(k.shelf[ch].a1, -1.6906592931824103);
    EXPECT_DOUBLE_EQ(k.shelf[ch].a2, 0.7324807742158501);
    // The high-pass numerator is exactly 1, -2, 1, so it is compared with exact equality.
    EXPECT_EQ(k.highpass[ch].b0, 1.0);
    EXPECT_EQ(k.highpass[ch].b1, -2.0);
    EXPECT_EQ(k.highpass[ch].b2, 1.0);
    EXPECT_DOUBLE_EQ(k.highpass[ch].a1, -1.99004745483395);
    EXPECT_DOUBLE_EQ(k.highpass[ch].a2, 0.9900722503661801);
  }
}

TEST(KWeighting, OtherRatesAndTheFloorOfOneHertz) {
  kw::KWeighting k;
  kw::kweighting_design(k, 44100.0f);
  EXPECT_DOUBLE_EQ(k.shelf[0].b0, 1.5308412300503478);
  kw::KWeighting zero, one;
  // Rates 0 and 1 must give identical designs, so rates below 1 Hz are raised to 1 Hz before
  // designing.
  kw::kweighting_design(zero, 0.0f);
  kw::kweighting_design(one, 1.0f);
  EXPECT_EQ(zero.shelf[1].a1, one.shelf[1].a1);
  EXPECT_EQ(zero.highpass[0].a2, one.highpass[0].a2);
}

TEST(KWeighting, BlockEnergyOfA1kSineMatchesTheStandardGain) {
  // The standard's weighting lifts 1 kHz by about 0.69 dB, which the -0.691 offset
  // cancels: a full-scale sine on one channel reads -3.01 LUFS.
  kw::KWeighting k;
  // The sine is full scale on the left channel and silent on the right, 48000 frames long.
  std::vector<float> sig = fx_test::stereo_sine(1000.0, 48000.0, 48000, 1.0, 0.0);
  // The first pass only settles the filter state. The energy is taken from the second pass over
  // the same second.
  kw::kweighted_block_energy(k, sig);  // settle
  const double e = kw::kweighted_block_energy(k, sig);
  // e / 48000 is the weighted mean square per frame. 10·log10(0.5) ≈ -3.01, and the 0.69 dB lift
  // at 1 kHz and the -0.691 offset cancel.
  EXPECT_NEAR(10.0 * std::log10(e / 48000.0) - 0.691, -3.01, 0.01);
  // A single float is less than one stereo frame, so the block energy is zero.
  EXPECT_EQ(kw::kweighted_block_energy(k, std::span<const float>(sig.data(), 1)), 0.0);
}

// Analytic gain of the meter's weighting at f: the cookbook high shelf and the
// meter's own high-pass (alpha divisor 1.000654..., i.e. Q 0.500327).
double meter_weighting_db(double f, double sr) {
  // The predicted gain is the sum of the two sections' dB responses at f, built from the meter's
  // own corner, gain and Q values.
  return fx_test::high_shelf_db(f, 1681.974450955533, 3.999843853973357, 0.7071752369554193, sr) +
         fx_test::highpass_db(f, 38.13547087602444, 1.000654074715097 / 2.0, sr);
}

// Feeds the signal in slices of up to 512 floats (256 stereo frames). It returns NaN when the
// meter has no value yet, so a comparison against the reading fails.
double feed_seconds(lu::LufsMeter& m, const std::vector<float>& one_second, int seconds) {
  for (int s = 0; s < seconds; ++s) {
    for (std::size_t i = 0; i < one_second.size(); i += 512) {
      lu::lufs_meter_feed(m, std::span<const float>(one_second).subspan(i, std::min<std::size_t>(512, one_second.size() - i)));
    }
  }
  return lu::lufs_meter_short_term(m).value_or(NAN);
}

TEST(LufsMeter, ReadsSinesAsTheAnalyticWeightingPredicts) {
  for (double f : {100.0, 1000.0, 5000.0}) {
    lu::LufsMeter m;
    const double amp = 0.5;
    const auto sig = fx_test::stereo_sine(f, 48000.0, 48000, amp, 0.0);
    const double reading = feed_seconds(m, sig, 4);
    // A sine of amplitude amp on one channel has a mean square of amp²/2. The weighting gain and
    // the -0.691 offset are added to that in dB.
    const double expected = 10.0 * std::log10(amp * amp / 2.0) + meter_weighting_db(f, 48000.0) - 0.691;
    EXPECT_NEAR(reading, expected, 0.02) << f;
  }
  // The cookbook shelf is not the bilinear one: its 48 kHz a1 differs.
  lu::LufsMeter m;
  // The meter's shelf a1 differs from the -1.6906… of the KWeighting design at the same rate.
  EXPECT_NEAR(m.shelf[0].a1, -1.65378, 1e-5);
}

TEST(LufsMeter, NoValueUntilThreeSecondsThenBothChannelsAddUp) {
  lu::LufsMeter mono, stereo;
  // The ring holds 3 s at 48 kHz: 3 × 48000 = 144000.
  EXPECT_EQ(mono.ring.size(), 144000u);
  const auto one = fx_test::stereo_sine(1000.0, 48000.0, 48000, 1.0, 0.0);
  const auto both = fx_test::stereo_sine(1000.0, 48000.0, 48000, 1.0, 1.0);
  feed_seconds(mono, one, 2);
  EXPECT_FALSE(lu::lufs_meter_short_term(mono).has_value());
  lu::lufs_meter_feed(mono, std::span<const float>(one).first(2 * 47999));
  EXPECT_FALSE(lu::lufs_meter_short_term(mono).has_value());
  // Two floats complete frame 144000, the first moment the 3 s ring is full, and a value appears.
  lu::lufs_meter_feed(mono, std::span<const float>(one).first(2));
  EXPECT_TRUE(lu::lufs_meter_short_term(mono).has_value());
  const double m = feed_seconds(mono, one, 3);
  const double s = feed_seconds(stereo, both, 3);
  // Equal energy on both channels doubles the summed energy, adding 10·log10(2) = 3.0103 dB.
  EXPECT_NEAR(s - m, 3.0103, 0.01);
}

TEST(LufsMeter, ClearReadsSilenceAtOnceAndRetimeWaitsAgain) {
  lu::LufsMeter m;
  const auto sig = fx_test::stereo_sine(440.0, 48000.0, 48000, 0.3);
  feed_seconds(m, sig, 3);
  lu::lufs_meter_clear(m);
  // After clear the meter reads -120 at once instead of waiting out another fill.
  EXPECT_EQ(lu::lufs_meter_short_term(m).value_or(0.0f), -120.0f);
  lu::lufs_meter_set_sample_rate(m, 96000.0f);
  // Re-timing resizes the ring to 3 s at 96 kHz (288000) and withholds a value until it has filled
  // again.
  EXPECT_EQ(m.ring.size(), 288000u);
  EXPECT_FALSE(lu::lufs_meter_short_term(m).has_value());
  lu::LufsMeter fresh;
  lu::lufs_meter_set_sample_rate(fresh, 96000.0f);
  // Re-timed equals a fresh meter built for that rate.
  EXPECT_EQ(m.shelf[0].b0, fresh.shelf[0].b0);
  EXPECT_EQ(m.highpass[1].a2, fresh.highpass[1].a2);
}

TEST(LufsMeter, NonFiniteInputIsClearedByTheOwnersClear) {
  lu::LufsMeter m;
  const auto sig = fx_test::stereo_sine(440.0, 48000.0, 48000, 0.3);
  feed_seconds(m, sig, 3);
  std::vector<float> bad(64, std::numeric_limits<float>::quiet_NaN());
  // After NaNs reach the filters and the ring, clear must restore the meter so that it reads
  // exactly like a fresh one.
  lu::lufs_meter_feed(m, bad);
  lu::lufs_meter_clear(m);
  const double reading = feed_seconds(m, sig, 3);
  lu::LufsMeter fresh;
  EXPECT_FLOAT_EQ(static_cast<float>(reading), static_cast<float>(feed_seconds(fresh, sig, 3)));
}

TEST(LufsMeter, ZeroRateKeepsTheHighpass) {
  lu::LufsMeter m;
  const double a1 = m.highpass[0].a1;
  m.sample_rate = 0.0f;
  lu::lufs_meter_design(m);
  // Redesigning at a zero rate leaves the high-pass coefficients as they were.
  EXPECT_EQ(m.highpass[0].a1, a1);
}

}  // namespace
