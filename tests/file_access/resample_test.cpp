// Sample-rate conversion: output lengths, unchanged copies, the sinc kernel's
// tables, passband gain, alias rejection and timing against analytic sines, each
// vector form of the resampler against a plain frame-by-frame evaluation of the
// same kernel, and the linear converter.
#include "file_access/resample.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numbers>
#include <vector>

namespace quiravo::file_access {
namespace {

// Repeatable white noise in [-0.5, 0.5): each call continues the sequence.
struct NoiseSource {
  std::uint32_t seed;
  std::vector<float> operator()(std::size_t n) {
    std::vector<float> v(n);
    for (auto& x : v) {
      seed = seed * 1664525u + 1013904223u;
      x = static_cast<float>(seed >> 8) * 0x1p-24f - 0.5f;
    }
    return v;
  }
};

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

// The tables keep their bits: each point worked out in double precision from
// the windowed sinc (cutoff 0.925, scaled by the ratio when it is below 1;
// squared Blackman-Harris window over 32768 points), the whole scaled so the
// sub-tables sum to one on average, then rounded to float.
TEST(SincResampler, TablesKeepTheirBits) {
  constexpr std::size_t points = SincResampler::kTaps * SincResampler::kOversampling;
  for (const double ratio : {44100.0 / 48000.0, 48000.0 / 88200.0, 44100.0 / 96000.0, 0.5, 0.25, 1.0}) {
    SCOPED_TRACE(::testing::Message() << "ratio " << ratio);
    auto made = SincResampler::create(ratio, 2, 4096);
    ASSERT_TRUE(made);
    const double cutoff = ratio < 1.0 ? 0.925 * ratio : 0.925;
    std::vector<double> values(points);
    double sum = 0.0;
    for (std::size_t s = 0; s < SincResampler::kOversampling; ++s)
      for (std::size_t j = 0; j < SincResampler::kTaps; ++j) {
        const std::size_t n = 32512 - 256 * j + s;
        const double x = (static_cast<double>(n) - 16384.0) / 256.0;
        const double px = std::numbers::pi * (cutoff * x);
        const double sinc = px == 0.0 ? 1.0 : std::sin(px) / px;
        const double a = 2.0 * std::numbers::pi * static_cast<double>(n) / static_cast<double>(points);
        const double w =
            0.35875 - 0.48829 * std::cos(a) + 0.14128 * std::cos(2.0 * a) - 0.01168 * std::cos(3.0 * a);
        values[s * SincResampler::kTaps + j] = cutoff * sinc * (w * w);
        sum += values[s * SincResampler::kTaps + j];
      }
    const double scale = static_cast<double>(SincResampler::kOversampling) / sum;
    std::size_t differing = 0;
    for (std::size_t i = 0; i < points; ++i) {
      const float expected = static_cast<float>(values[i] * scale);
      const float got = made->table_value(i / SincResampler::kTaps, i % SincResampler::kTaps);
      if (std::memcmp(&expected, &got, sizeof(float)) != 0) ++differing;
    }
    EXPECT_EQ(differing, 0u);
  }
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
  NoiseSource noise{12345};
  struct Form {
    DotWidth width;
    const char* name;
    bool same_bits;
  };
  const Form forms[] = {{DotWidth::Sse2, "SSE2", true},
                        {DotWidth::Avx, "AVX", true},
                        {DotWidth::Avx2Fma, "AVX2/FMA", false},
                        {DotWidth::Avx512, "AVX-512", false}};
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

// The fused form's own summation order, one lane at a time. A window of 128
// taps is 16 blocks of 8; lane i of a block takes tap 8b + i. Accumulators take
// their blocks by fused multiply-add, block b going to accumulator b mod `sets`;
// the accumulators are added in turn, then the eight lanes: pairwise in the
// order ((l0 + l4) + (l2 + l6)) + ((l1 + l5) + (l3 + l7)) for a frame worked out
// alone, ((l0 + l1) + (l2 + l3)) + ((l4 + l5) + (l6 + l7)) for one of a group.
// A frame on one sub-table keeps 8 / channels accumulators, one between two
// sub-tables 4 / channels for each and blends the two sums. With a whole step of
// 2, 4 or 8 input frames, frames are worked out in runs of 4 (stereo) or 8 (mono)
// frames 8 input frames apart with one accumulator each, as many runs as the
// input fed so far allows in each 4096-frame chunk, and the rest alone.
class FusedOrder {
 public:
  FusedOrder(const std::vector<std::vector<float>>& in, std::uint32_t from, std::uint32_t to)
      : in_(in), from_(from), to_(to), ratio_(static_cast<double>(to) / from),
        kernel_(std::move(*SincResampler::create(ratio_, 1, 4096))),
        lead_(std::max<std::int64_t>(static_cast<std::int64_t>(std::round(static_cast<double>(from) / to - 1.0)), 0)) {}

  std::vector<std::vector<float>> convert() const {
    const std::size_t frames = in_[0].size();
    const auto expected = static_cast<std::size_t>((static_cast<unsigned __int128>(frames) * to_ + from_ / 2) / from_);
    std::vector<std::vector<float>> out(in_.size(), std::vector<float>(expected));
    const double step = 1.0 / ratio_;
    const bool whole = step == 2.0 || step == 4.0 || step == 8.0;
    std::vector<bool> grouped(expected, false);
    if (whole) mark_groups(static_cast<std::int64_t>(step), grouped);
    for (std::size_t k = 0; k < expected; ++k) {
      for (std::size_t c = 0; c < in_.size(); ++c) {
        if (whole) {
          const std::int64_t first = static_cast<std::int64_t>(k) * static_cast<std::int64_t>(step) - 63;
          out[c][k] = grouped[k] ? in_group(c, first) : alone(c, first, 0, 8 / in_.size());
          continue;
        }
        out[c][k] = placed(c, static_cast<double>(k) * step);
      }
    }
    return out;
  }

 private:
  float stream(std::size_t c, std::int64_t i) const {
    const std::int64_t at = i - lead_;
    return at >= 0 && at < static_cast<std::int64_t>(in_[0].size()) ? in_[c][static_cast<std::size_t>(at)] : 0.0f;
  }

  // The lanes of one accumulator per `sets`, after the accumulators are added in turn.
  std::array<float, 8> lanes(std::size_t c, std::int64_t first, std::size_t sub, std::size_t sets) const {
    float acc[8][8] = {};
    for (std::size_t b = 0; b < 16; ++b)
      for (std::size_t i = 0; i < 8; ++i) {
        const std::size_t j = 8 * b + i;
        acc[b % sets][i] =
            std::fma(stream(c, first + static_cast<std::int64_t>(j)), kernel_.table_value(sub, j), acc[b % sets][i]);
      }
    std::array<float, 8> sum{};
    for (std::size_t i = 0; i < 8; ++i) {
      sum[i] = acc[0][i];
      for (std::size_t s = 1; s < sets; ++s) sum[i] = sum[i] + acc[s][i];
    }
    return sum;
  }

  float alone(std::size_t c, std::int64_t first, std::size_t sub, std::size_t sets) const {
    const auto l = lanes(c, first, sub, sets);
    return ((l[0] + l[4]) + (l[2] + l[6])) + ((l[1] + l[5]) + (l[3] + l[7]));
  }

  float in_group(std::size_t c, std::int64_t first) const {
    const auto l = lanes(c, first, 0, 1);
    return ((l[0] + l[1]) + (l[2] + l[3])) + ((l[4] + l[5]) + (l[6] + l[7]));
  }

  float placed(std::size_t c, double t) const {
    const auto n0 = static_cast<std::int64_t>(t);
    double position = (t - static_cast<double>(n0)) * 256.0;
    auto sub = static_cast<std::size_t>(position);
    if (sub >= 256) {
      sub = 255;
      position = 256.0;
    }
    const auto weight = static_cast<float>(position - static_cast<double>(sub));
    const std::size_t channels = in_.size();
    if (weight == 0.0f) return alone(c, n0 - 63, sub, 8 / channels);
    float lower = 0.0f, upper = 0.0f;
    if (sub + 1 < 256) {
      lower = alone(c, n0 - 63, sub, 4 / channels);
      upper = alone(c, n0 - 63, sub + 1, 4 / channels);
    } else {
      lower = alone(c, n0 - 63, sub, 8 / channels);
      upper = alone(c, n0 - 62, 0, 8 / channels);
    }
    return lower + weight * (upper - lower);
  }

  void mark_groups(std::int64_t step, std::vector<bool>& grouped) const {
    const std::size_t run = (in_.size() == 2 ? 4 : 8) * static_cast<std::size_t>(8 / step);
    std::size_t next = 0;
    for (std::int64_t received = 4096; next < grouped.size(); received += 4096) {
      if (received < 66) continue;
      // Frames past the expected length are worked out too, then cut.
      const auto end = static_cast<std::size_t>((received - 66) / step + 1);
      for (; next + run <= end; next += run)
        for (std::size_t f = next; f < std::min(next + run, grouped.size()); ++f) grouped[f] = true;
      next = std::max(next, end);
    }
  }

  const std::vector<std::vector<float>>& in_;
  std::uint32_t from_, to_;
  double ratio_;
  SincResampler kernel_;
  std::int64_t lead_;
};

// The fused forms keep their bits, whatever their code does to go faster: at
// every rate pair the sample loader meets (and the odd positions of a few more),
// mono and stereo, lengths ending inside a chunk and past several, against their
// order worked out lane by lane.
TEST(ResampleToRate, FusedFormsKeepTheirBits) {
  // The widest form comes back however the test ends.
  struct RestoreWidth {
    DotWidth width = dot_width();
    ~RestoreWidth() { set_dot_width(width); }
  } restore;
  struct Case {
    std::uint32_t from, to;
    std::size_t frames;
  };
  const Case cases[] = {{48000, 44100, 20011}, {88200, 48000, 20011}, {96000, 44100, 20011},
                        {96000, 48000, 20011}, {192000, 48000, 20011}, {44100, 32000, 9000},
                        {384000, 48000, 20003}, {48000, 47999, 5000},  {96000, 48000, 8}};
  NoiseSource noise{777};
  struct Form {
    DotWidth width;
    const char* name;
  };
  const Form forms[] = {{DotWidth::Avx2Fma, "AVX2/FMA"}, {DotWidth::Avx512, "AVX-512"}};
  std::size_t forms_run = 0;
  for (const auto& c : cases) {
    for (std::size_t channels : {1u, 2u}) {
      std::vector<std::vector<float>> in;
      for (std::size_t ch = 0; ch < channels; ++ch) in.push_back(noise(c.frames));
      const auto expected = FusedOrder(in, c.from, c.to).convert();
      for (const Form& form : forms) {
        set_dot_width(form.width);
        if (dot_width() != form.width) continue;  // the CPU lacks it
        ++forms_run;
        SCOPED_TRACE(::testing::Message() << form.name << " " << c.from << " -> " << c.to << ", " << c.frames
                                          << " frames, " << channels << " channel(s)");
        const auto got = convert(in, c.from, c.to);
        ASSERT_EQ(got.size(), expected.size());
        for (std::size_t ch = 0; ch < channels; ++ch) {
          ASSERT_EQ(got[ch].size(), expected[ch].size());
          std::size_t first_difference = got[ch].size();
          for (std::size_t i = 0; i < got[ch].size() && first_difference == got[ch].size(); ++i)
            if (std::memcmp(&got[ch][i], &expected[ch][i], sizeof(float)) != 0) first_difference = i;
          EXPECT_EQ(first_difference, got[ch].size()) << "channel " << ch << ": " << got[ch][first_difference]
                                                      << " against " << expected[ch][first_difference];
        }
      }
    }
  }
  if (forms_run == 0) GTEST_SKIP() << "the CPU lacks AVX2 and FMA";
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
  EXPECT_EQ(resample_linear(v, 1, 2, 3), (std::vector<float>{0, 0.5f, 1}));  // the first frames only
  EXPECT_EQ(resample_linear(v, 1, 48000, 2), (std::vector<float>{0, 1.0f / 48000}));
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
