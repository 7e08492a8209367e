// Sample-rate conversion: output lengths, unchanged copies, the sinc kernel's
// tables, passband gain, alias rejection and timing against analytic sines, each
// vector form of the resampler against a plain frame-by-frame evaluation of the
// same kernel, and the linear converter.
#include "file_access/resample.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numbers>

namespace quiravo::file_access {
namespace {

std::vector<float> sine(std::size_t frames, double freq, double rate, double amplitude = 0.5, double delay = 0.0) {
  std::vector<float> out(frames);
  for (std::size_t i = 0; i < frames; ++i)
    out[i] = static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * freq * (static_cast<double>(i) - delay) / rate));
  return out;
}

double rms(const std::vector<float>& x, std::size_t from, std::size_t to) {
  double sum = 0.0;
  for (std::size_t i = from; i < to; ++i) sum += static_cast<double>(x[i]) * x[i];
  return std::sqrt(sum / static_cast<double>(to - from));
}

std::vector<std::vector<float>> convert(std::vector<std::vector<float>> in, std::uint32_t from, std::uint32_t to) {
  auto r = resample_to_rate(in, from, to);
  EXPECT_TRUE(r) << r.error().full_text();
  return r ? std::move(*r) : std::vector<std::vector<float>>{};
}

TEST(ResampleToRate, OutputLengths) {
  struct Case {
    std::size_t frames;
    std::uint32_t from, to;
    std::size_t expected;
  };
  const Case cases[] = {
      {44100, 96000, 48000, 22050},
      {3, 48000, 44100, 3},               // (3 * 44100 + 24000) / 48000
      {1, 96000, 48000, 1},               // (48000 + 48000) / 96000: halves round up
      {4096, 48000, 44100, 3763},
      {4095 + 1, 96000, 48000, 2048},     // a stream of exactly one chunk plus lead-in
      {100000, 192000, 44100, 22969},
      {5, 8000, 16000, 10},               // up-conversion works too
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.frames << " frames " << c.from << " -> " << c.to);
    const auto out = convert({std::vector<float>(c.frames, 0.25f), std::vector<float>(c.frames, -0.25f)}, c.from, c.to);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].size(), c.expected);
    EXPECT_EQ(out[1].size(), c.expected);
  }
}

TEST(ResampleToRate, UnchangedCopiesAndUnevenChannels) {
  const std::vector<float> a = {0.1f, 0.2f, 0.3f}, b = {0.4f, 0.5f};
  EXPECT_EQ(convert({a, b}, 48000, 48000), (std::vector<std::vector<float>>{{0.1f, 0.2f}, {0.4f, 0.5f}}));
  EXPECT_EQ(convert({a}, 0, 48000), (std::vector<std::vector<float>>{a}));
  EXPECT_EQ(convert({{}, b}, 96000, 48000), (std::vector<std::vector<float>>{{}, {}}));

  const auto out = convert({std::vector<float>(1000, 0.1f), std::vector<float>(900, 0.1f)}, 48000, 44100);
  EXPECT_EQ(out[0].size(), (900u * 44100 + 24000) / 48000);
  EXPECT_EQ(out[1].size(), out[0].size());

  auto zero_target = resample_to_rate(std::vector<std::vector<float>>{a}, 48000, 0);
  ASSERT_FALSE(zero_target);
  EXPECT_EQ(zero_target.error().message, "create resampler");
}

TEST(SincResampler, TablesHaveUnitGainAndPeakAtTheCentre) {
  auto r = SincResampler::create(1.0, 1, 4096);
  ASSERT_TRUE(r);
  for (std::size_t s = 0; s < SincResampler::kOversampling; s += 17) {
    double sum = 0.0;
    for (std::size_t j = 0; j < SincResampler::kTaps; ++j) sum += r->table_value(s, j);
    EXPECT_NEAR(sum, 1.0, 1e-3) << "sub-table " << s;
  }
  // Sub-table 0 holds whole-frame distances: tap 63 is distance 0.
  float peak = 0.0f;
  std::size_t at = 0;
  for (std::size_t j = 0; j < SincResampler::kTaps; ++j)
    if (r->table_value(0, j) > peak) peak = r->table_value(0, at = j);
  EXPECT_EQ(at, 63u);
  EXPECT_FALSE(SincResampler::create(0.0, 1, 4096));
  EXPECT_FALSE(SincResampler::create(std::numeric_limits<double>::infinity(), 1, 4096));
  EXPECT_FALSE(SincResampler::create(0.5, 0, 4096));
}

// The conversion evaluated one output frame at a time, straight from the kernel
// tables: output k stands at input time k / ratio of the stream (the lead-in
// zeros, the frames, then silence); it weighs the 128 input frames from 63 before
// that time with the sub-table of its fractional position (products summed in
// eight interleaved partial sums, then pairwise), blended linearly with the next
// sub-table when the position falls between two.
std::vector<std::vector<float>> convert_frame_by_frame(const std::vector<std::vector<float>>& in, std::uint32_t from,
                                                       std::uint32_t to) {
  const double ratio = static_cast<double>(to) / from;
  auto made = SincResampler::create(ratio, 1, 4096);
  EXPECT_TRUE(made);
  const SincResampler& kernel = *made;
  const std::size_t taps = SincResampler::kTaps, subs = SincResampler::kOversampling;
  const auto lead = static_cast<std::int64_t>(std::round(static_cast<double>(from) / to - 1.0));
  const std::size_t frames = in[0].size();
  const auto expected = static_cast<std::size_t>((static_cast<unsigned __int128>(frames) * to + from / 2) / from);
  auto stream = [&](const std::vector<float>& ch, std::int64_t i) {
    const std::int64_t at = i - std::max<std::int64_t>(lead, 0);
    return at >= 0 && at < static_cast<std::int64_t>(frames) ? ch[static_cast<std::size_t>(at)] : 0.0f;
  };
  auto dot = [&](const std::vector<float>& ch, std::int64_t first, std::size_t sub) {
    float lanes[8] = {};
    for (std::size_t j = 0; j < taps; ++j)
      lanes[j % 8] += stream(ch, first + static_cast<std::int64_t>(j)) * kernel.table_value(sub, j);
    return ((lanes[0] + lanes[1]) + (lanes[2] + lanes[3])) + ((lanes[4] + lanes[5]) + (lanes[6] + lanes[7]));
  };
  const double step = 1.0 / ratio;
  std::vector<std::vector<float>> out(in.size(), std::vector<float>(expected));
  for (std::size_t k = 0; k < expected; ++k) {
    const double t = static_cast<double>(k) * step;
    const double whole = std::floor(t);
    const auto n0 = static_cast<std::int64_t>(whole);
    double position = (t - whole) * static_cast<double>(subs);
    auto sub = static_cast<std::size_t>(position);
    if (sub >= subs) {
      sub = subs - 1;
      position = static_cast<double>(subs);
    }
    const double between = position - static_cast<double>(sub);
    for (std::size_t c = 0; c < in.size(); ++c) {
      const float lower = dot(in[c], n0 - 63, sub);
      if (between == 0.0) {
        out[c][k] = lower;
        continue;
      }
      const float upper = sub + 1 < subs ? dot(in[c], n0 - 63, sub + 1) : dot(in[c], n0 - 62, 0);
      out[c][k] = lower + static_cast<float>(between) * (upper - lower);
    }
  }
  return out;
}

// Each vector form against the frame-by-frame evaluation: the forms that keep
// its summation order give its bits; the fused form, which reorders the sums,
// stays within 1e-6 of the signal's peak.
TEST(ResampleToRate, MatchesTheFrameByFrameKernel) {
  // Integer ratios (every position on a sub-table, windows 2, 4 or 8 frames
  // apart), fractional ones (44.1 -> 32 kHz also falls between the last
  // sub-table and the first), one lead-in frame or several; lengths that end
  // inside a chunk and past several.
  struct Case {
    std::uint32_t from, to;
    std::size_t frames;
  };
  const Case cases[] = {{96000, 48000, 9000},  {192000, 48000, 13001}, {88200, 48000, 8821},
                        {48000, 44100, 4097},  {96000, 44100, 10000},  {44100, 22050, 300},
                        {48000, 47999, 5000},  {384000, 48000, 20003}, {96000, 48000, 8},
                        {44100, 32000, 10000}};
  std::uint32_t seed = 12345;
  auto noise = [&](std::size_t n) {
    std::vector<float> v(n);
    for (auto& x : v) {
      seed = seed * 1664525u + 1013904223u;
      x = static_cast<float>(seed >> 8) * 0x1p-24f - 0.5f;
    }
    return v;
  };
  struct Form {
    DotWidth width;
    const char* name;
    bool same_bits;
  };
  const Form forms[] = {{DotWidth::Sse2, "SSE2", true}, {DotWidth::Avx, "AVX", true}, {DotWidth::Avx2Fma, "AVX2/FMA", false}};
  const DotWidth widest = dot_width();
  for (const Form& form : forms) {
    set_dot_width(form.width);
    if (dot_width() != form.width) continue;  // the CPU lacks it
    for (const auto& c : cases) {
      for (std::size_t channels : {1u, 2u}) {
        SCOPED_TRACE(::testing::Message() << form.name << " " << c.from << " -> " << c.to << ", " << channels
                                          << " channel(s)");
        std::vector<std::vector<float>> in;
        for (std::size_t ch = 0; ch < channels; ++ch) in.push_back(noise(c.frames));
        const auto expected = convert_frame_by_frame(in, c.from, c.to);
        const auto got = convert(in, c.from, c.to);
        ASSERT_EQ(got.size(), expected.size());
        for (std::size_t ch = 0; ch < channels; ++ch) {
          ASSERT_EQ(got[ch].size(), expected[ch].size());
          float peak = 0.0f;
          for (const float v : expected[ch]) peak = std::max(peak, std::fabs(v));
          const float tolerance = form.same_bits ? 0.0f : 1e-6f * peak;
          std::size_t first_difference = got[ch].size();
          for (std::size_t i = 0; i < got[ch].size() && first_difference == got[ch].size(); ++i) {
            const bool same = form.same_bits ? std::memcmp(&got[ch][i], &expected[ch][i], sizeof(float)) == 0
                                             : std::fabs(got[ch][i] - expected[ch][i]) <= tolerance;
            if (!same) first_difference = i;
          }
          EXPECT_EQ(first_difference, got[ch].size())
              << "channel " << ch << ": " << got[ch][first_difference] << " against "
              << expected[ch][first_difference];
        }
      }
    }
  }
  set_dot_width(widest);
}

// The converted sine matches the analytic sine at the new rate, shifted only by
// the silent lead-in (one source frame at 2:1, none at 48 -> 44.1 kHz).
TEST(ResampleToRate, SineKeepsAmplitudeAndTiming) {
  struct Case {
    std::uint32_t from, to;
    double freq;
    double lead_in;  // source frames
    double tolerance;
  };
  const Case cases[] = {
      {96000, 48000, 1000.0, 1.0, 1e-4},
      {96000, 48000, 15000.0, 1.0, 2e-3},
      {48000, 44100, 997.0, 0.0, 1e-4},
      {44100, 32000, 5000.0, 0.0, 2e-3},
      {192000, 44100, 440.0, 3.0, 1e-4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.from << " -> " << c.to << " at " << c.freq << " Hz");
    const std::size_t frames = c.from;  // one second
    const auto out = convert({sine(frames, c.freq, c.from)}, c.from, c.to);
    const auto expected = sine(out[0].size(), c.freq, c.to, 0.5, c.lead_in * c.to / c.from);
    double worst = 0.0;
    for (std::size_t k = 200; k + 200 < out[0].size(); ++k)
      worst = std::max(worst, std::fabs(static_cast<double>(out[0][k]) - expected[k]));
    EXPECT_LT(worst, c.tolerance);
  }
}

TEST(ResampleToRate, RejectsWhatWouldAlias) {
  // 30 kHz and 40 kHz lie above the new Nyquist frequency of 24 kHz.
  for (const double freq : {30000.0, 40000.0}) {
    const auto out = convert({sine(96000, freq, 96000)}, 96000, 48000);
    const double level = rms(out[0], 500, out[0].size() - 500) / (0.5 / std::sqrt(2.0));
    EXPECT_LT(20.0 * std::log10(level), -90.0) << freq << " Hz";
  }
  // Near the edge of the passband the tone still passes almost whole.
  const auto edge = convert({sine(96000, 18000.0, 96000)}, 96000, 48000);
  const double gain = rms(edge[0], 500, edge[0].size() - 500) / (0.5 / std::sqrt(2.0));
  EXPECT_NEAR(20.0 * std::log10(gain), 0.0, 0.1);
  // A non-integer ratio rejects too: 23.5 kHz lies above 44.1 kHz's Nyquist frequency.
  const auto odd = convert({sine(48000, 23500.0, 48000)}, 48000, 44100);
  const double odd_level = rms(odd[0], 500, odd[0].size() - 500) / (0.5 / std::sqrt(2.0));
  EXPECT_LT(20.0 * std::log10(odd_level), -60.0);
}

TEST(ResampleToRate, DcPassesAtUnitGain) {
  const auto out = convert({std::vector<float>(20000, 0.5f)}, 48000, 44100);
  for (std::size_t k = 100; k + 100 < out[0].size(); ++k) ASSERT_NEAR(out[0][k], 0.5f, 1e-4f) << k;
}

TEST(ResampleLinear, Examples) {
  const std::vector<float> v = {0, 1, 2, 3};
  EXPECT_EQ(resample_linear(v, 2, 1), (std::vector<float>{0, 2}));
  EXPECT_EQ(resample_linear(v, 1, 2), (std::vector<float>{0, 0.5f, 1, 1.5f, 2, 2.5f, 3, 3}));
  EXPECT_EQ(resample_linear(v, 3, 3), v);
  EXPECT_TRUE(resample_linear({}, 1, 2).empty());
  const std::vector<float> one = {0.5f};
  EXPECT_EQ(resample_linear(one, 1, 3), (std::vector<float>{0.5f, 0.5f, 0.5f}));
}

TEST(ResampleLinear, UnusableRatesReturnTheInput) {
  const std::vector<float> v = {0.25f, -0.5f, 1.0f};
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  for (const auto& [from, to] : std::vector<std::pair<float, float>>{{0, 44100}, {44100, 0}, {-1, 2}, {nan, 2}, {2, inf}})
    EXPECT_EQ(resample_linear(v, from, to), v) << from << " -> " << to;
}

}  // namespace
}  // namespace quiravo::file_access
