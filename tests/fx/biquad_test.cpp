// Biquad section and its cookbook designs: measured magnitude against the
// analogue prototypes under the bilinear transform, validation and limits, the
// keep-old rule, and that designing never touches the running state.
#include "quiravo-fx/src/biquad.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "fx_test_util.h"

namespace {

using quiravo::fx::biquad::Biquad;
namespace bq = quiravo::fx::biquad;

// Sample rate for every design and measurement below, so the limit at 0.45 × rate sits at 21600
// Hz.
constexpr double kSr = 48000.0;

// Pairs one design call with the analytic dB curve for the same parameters, so a single loop can
// check every shape.
struct DesignCase {
  std::string name;
  std::function<bool(Biquad&)> design;
  std::function<double(double)> analytic_db;
};

std::vector<DesignCase> design_cases() {
  return {
      {"lowpass 1k q0.707", [](Biquad& b) { return bq::biquad_design_lowpass(b, kSr, 1000, 0.7071); },
       [](double f) { return fx_test::lowpass_db(f, 1000, 0.7071, kSr); }},
      {"lowpass 5k q4", [](Biquad& b) { return bq::biquad_design_lowpass(b, kSr, 5000, 4.0); },
       [](double f) { return fx_test::lowpass_db(f, 5000, 4.0, kSr); }},
      {"highpass 200 q0.707", [](Biquad& b) { return bq::biquad_design_highpass(b, kSr, 200, 0.7071); },
       [](double f) { return fx_test::highpass_db(f, 200, 0.7071, kSr); }},
      {"low shelf 300 +9", [](Biquad& b) { return bq::biquad_design_low_shelf(b, kSr, 300, 9.0, 0.7071); },
       [](double f) { return fx_test::low_shelf_db(f, 300, 9.0, 0.7071, kSr); }},
      {"high shelf 3k -6", [](Biquad& b) { return bq::biquad_design_high_shelf(b, kSr, 3000, -6.0, 1.0); },
       [](double f) { return fx_test::high_shelf_db(f, 3000, -6.0, 1.0, kSr); }},
      {"peak 2k +12 q2", [](Biquad& b) { return bq::biquad_design_peak(b, kSr, 2000, 12.0, 2.0); },
       [](double f) { return fx_test::peak_db(f, 2000, 12.0, 2.0, kSr); }},
      {"peak 500 -18 q0.5", [](Biquad& b) { return bq::biquad_design_peak(b, kSr, 500, -18.0, 0.5); },
       [](double f) { return fx_test::peak_db(f, 500, -18.0, 0.5, kSr); }},
  };
}

// Every frequency gets newly designed sections, so no state is carried between tones. The right
// channel copies the left, so the interleaved stereo path runs the same filter on both channels.
TEST(Biquad, DesignsMatchTheirAnalyticResponseAtTenFrequencies) {
  const double freqs[] = {40, 100, 250, 500, 1000, 2000, 3000, 5000, 9000, 15000};
  for (const DesignCase& c : design_cases()) {
    for (double f : freqs) {
      Biquad left, right;
      ASSERT_TRUE(c.design(left)) << c.name;
      right = left;
      const double measured =
          fx_test::measured_gain_db([&](std::span<float> b) { bq::process_stereo(left, right, b); }, f, kSr);
      // A tolerance of 0.01 dB lets the bilinear-transform prototypes be matched exactly, not just
      // in shape.
      EXPECT_NEAR(measured, c.analytic_db(f), 0.01) << c.name << " at " << f << " Hz";
    }
  }
}

// A default section is an exact identity: the output must equal the input bit for bit, not merely
// be close to it.
TEST(Biquad, NewSectionPassesSignalUnchanged) {
  Biquad b;
  std::vector<float> sig = fx_test::stereo_noise(64, 0.8);
  const std::vector<float> before = sig;
  Biquad r;
  bq::process_stereo(b, r, sig);
  EXPECT_EQ(sig, before);
}

// Each design function must refuse each bad argument and leave the section bit-identical. The gain
// of 3 is finite, so only the rate, frequency or Q is at fault in each case.
TEST(Biquad, InvalidInputLeavesTheSectionExactlyAsItWas) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Bad {
    const char* what;
    double sr, freq, gain, q;
  } cases[] = {
      {"zero rate", 0, 1000, 3, 1},     {"negative rate", -48000, 1000, 3, 1}, {"NaN rate", nan, 1000, 3, 1},
      {"infinite rate", inf, 1000, 3, 1}, {"NaN freq", kSr, nan, 3, 1},       {"infinite freq", kSr, inf, 3, 1},
      {"NaN q", kSr, 1000, 3, nan},
  };
  for (const Bad& c : cases) {
    Biquad b;
    // Start from a real design with nonzero state, so that a design which partly wrote
    // coefficients or cleared the state would show up.
    bq::biquad_design_peak(b, kSr, 700, 6, 1);
    b.z1 = 0.25;
    b.z2 = -0.5;
    const Biquad before = b;
    EXPECT_FALSE(bq::biquad_design_lowpass(b, c.sr, c.freq, c.q)) << c.what;
    EXPECT_FALSE(bq::biquad_design_highpass(b, c.sr, c.freq, c.q)) << c.what;
    EXPECT_FALSE(bq::biquad_design_low_shelf(b, c.sr, c.freq, c.gain, c.q)) << c.what;
    EXPECT_FALSE(bq::biquad_design_high_shelf(b, c.sr, c.freq, c.gain, c.q)) << c.what;
    EXPECT_FALSE(bq::biquad_design_peak(b, c.sr, c.freq, c.gain, c.q)) << c.what;
    EXPECT_EQ(b.b0, before.b0) << c.what;
    EXPECT_EQ(b.b1, before.b1) << c.what;
    EXPECT_EQ(b.b2, before.b2) << c.what;
    EXPECT_EQ(b.a1, before.a1) << c.what;
    EXPECT_EQ(b.a2, before.a2) << c.what;
    EXPECT_EQ(b.z1, 0.25) << c.what;
    EXPECT_EQ(b.z2, -0.5) << c.what;
  }
}

// A NaN gain is refused only by the shelves and the peak. The coefficient b0 keeps the default of
// 1.0. Lowpass takes no gain, so it still succeeds on the same section.
TEST(Biquad, NonFiniteGainRefusesTheGainDesignsOnly) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  Biquad b;
  EXPECT_FALSE(bq::biquad_design_low_shelf(b, kSr, 1000, nan, 1));
  EXPECT_FALSE(bq::biquad_design_high_shelf(b, kSr, 1000, nan, 1));
  EXPECT_FALSE(bq::biquad_design_peak(b, kSr, 1000, nan, 1));
  EXPECT_EQ(b.b0, 1.0);
  EXPECT_TRUE(bq::biquad_design_lowpass(b, kSr, 1000, 1));
}

// Compares only the five coefficients and ignores z1 and z2, so sections with different histories
// can be compared.
bool same_coefficients(const Biquad& a, const Biquad& b) {
  return a.b0 == b.b0 && a.b1 == b.b1 && a.b2 == b.b2 && a.a1 == b.a1 && a.a2 == b.a2;
}

// Each pair checks that an out-of-range argument designs the same filter as its limit. Frequency
// is limited to 1 Hz..0.45 × rate, Q to 0.1..20, and shelf gain to at most +24 dB.
TEST(Biquad, ArgumentsOutsideTheirRangeAreLimited) {
  Biquad got, want;
  bq::biquad_design_lowpass(got, kSr, 30000, 0.7);
  bq::biquad_design_lowpass(want, kSr, 0.45 * kSr, 0.7);
  EXPECT_TRUE(same_coefficients(got, want)) << "above 0.45 x rate";
  bq::biquad_design_highpass(got, kSr, 0, 0.7);
  bq::biquad_design_highpass(want, kSr, 1, 0.7);
  EXPECT_TRUE(same_coefficients(got, want)) << "0 Hz";
  bq::biquad_design_peak(got, kSr, 1000, 3, 50);
  bq::biquad_design_peak(want, kSr, 1000, 3, 20);
  EXPECT_TRUE(same_coefficients(got, want)) << "Q 50";
  bq::biquad_design_peak(got, kSr, 1000, 3, 0.01);
  bq::biquad_design_peak(want, kSr, 1000, 3, 0.1);
  EXPECT_TRUE(same_coefficients(got, want)) << "Q 0.01";
  bq::biquad_design_low_shelf(got, kSr, 1000, 30, 1);
  bq::biquad_design_low_shelf(want, kSr, 1000, 24, 1);
  EXPECT_TRUE(same_coefficients(got, want)) << "+30 dB";
  // A differing design, so the comparisons above cannot pass by accident.
  bq::biquad_design_low_shelf(want, kSr, 1000, 23, 1);
  EXPECT_FALSE(same_coefficients(got, want));
}

// With 0 dB gain the response must be flat to 1e-6 dB below, at and above the 800 Hz centre.
TEST(Biquad, ZeroGainShelvesAndPeaksAreFlat) {
  for (int shape = 0; shape < 3; ++shape) {
    Biquad l, r;
    if (shape == 0) bq::biquad_design_low_shelf(l, kSr, 800, 0, 0.7);
    if (shape == 1) bq::biquad_design_high_shelf(l, kSr, 800, 0, 0.7);
    if (shape == 2) bq::biquad_design_peak(l, kSr, 800, 0, 3);
    r = l;
    for (double f : {50.0, 800.0, 12000.0}) {
      EXPECT_NEAR(fx_test::measured_gain_db([&](std::span<float> b) { bq::process_stereo(l, r, b); }, f, kSr), 0.0,
                  1e-6);
    }
  }
}

// Redesigning changes only the coefficients, so a running filter keeps its state through a
// parameter change. clear() does the reverse.
TEST(Biquad, RedesignKeepsTheRunningStateAndClearKeepsCoefficients) {
  Biquad b;
  bq::biquad_design_lowpass(b, kSr, 500, 0.7);
  for (int i = 0; i < 100; ++i) b.step(0.5);
  const double z1 = b.z1, z2 = b.z2;
  // Makes sure the state is nonzero, so the equality checks below cannot pass on zeros.
  ASSERT_NE(z1, 0.0);
  bq::biquad_design_lowpass(b, kSr, 900, 0.7);
  EXPECT_EQ(b.z1, z1);
  EXPECT_EQ(b.z2, z2);
  const Biquad designed = b;
  b.clear();
  EXPECT_EQ(b.z1, 0.0);
  EXPECT_EQ(b.z2, 0.0);
  EXPECT_TRUE(same_coefficients(b, designed));
}

// Block processing must match stepping left on even indices and right on odd ones. An unpaired
// last value passes through untouched.
TEST(Biquad, StereoBlockEqualsSampleBySampleAndLeavesAnOddTail) {
  Biquad l1, r1;
  bq::biquad_design_peak(l1, kSr, 1200, 8, 1.5);
  bq::biquad_design_highpass(r1, kSr, 90, 0.9);
  Biquad l2 = l1, r2 = r1;
  std::vector<float> block = fx_test::stereo_noise(301, 0.7);
  // The odd trailing value is appended so the block has an unpaired last value.
  block.push_back(0.375f);  // odd trailing value
  std::vector<float> by_sample = block;
  bq::process_stereo(l1, r1, block);
  // The bound i + 1 < size skips the unpaired value, just as the block path must.
  for (std::size_t i = 0; i + 1 < by_sample.size(); i += 2) {
    // Each step result is narrowed to float, as the block path stores floats, so the two paths can
    // be compared exactly.
    by_sample[i] = static_cast<float>(l2.step(by_sample[i]));
    by_sample[i + 1] = static_cast<float>(r2.step(by_sample[i + 1]));
  }
  EXPECT_EQ(block, by_sample);
  EXPECT_EQ(block.back(), 0.375f);
}

}  // namespace
