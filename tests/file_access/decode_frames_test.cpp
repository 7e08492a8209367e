// The frame stages of decoding: the 60-second cap with its fade (and decoding that
// stops once the cap is passed), dual-mono folding by bit pattern, and the
// cut-with-fade and RMS envelope helpers they build on.
#include "file_access/attach_utils.h"
#include "file_access/decode_frames.h"

#include "support/audio_fixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quiravo::file_access {
namespace {

Result<DecodedFrames> decode_bytes(test::Bytes bytes) {
  return decode_stream(file_access::audio_decode::memory_stream(std::move(bytes)), "wav");
}

TEST(DecodeStream, StopsOnceSixtySecondsArePassed) {
  // 70 s of mono 16-bit at 8 kHz: decoding must not run to the end.
  const std::uint32_t rate = 8000;
  auto d = decode_bytes(test::wav_pcm16(1, rate, std::vector<std::int16_t>(70 * rate, 1000)));
  ASSERT_TRUE(d) << d.error().full_text();
  EXPECT_GT(d->left.size(), 60u * rate);
  EXPECT_LT(d->left.size(), 61u * rate);
  EXPECT_EQ(d->sample_rate, rate);
}

TEST(CapLength, CutsSixtyOneSecondsWithAFiveMillisecondFade) {
  const std::uint32_t rate = 48000;
  auto d = decode_bytes(test::wav_pcm16(2, rate, std::vector<std::int16_t>(2 * 61 * rate, 16384)));
  ASSERT_TRUE(d) << d.error().full_text();
  EXPECT_TRUE(cap_length(*d, "x.wav"));
  const std::size_t cap = 60 * rate;
  ASSERT_EQ(d->left.size(), cap);
  ASSERT_EQ(d->right.size(), cap);
  EXPECT_EQ(d->left[cap - 241], 0.5f);  // before the fade
  EXPECT_EQ(d->left[cap - 240], 0.5f);  // first faded frame has gain 1
  EXPECT_FLOAT_EQ(d->left[cap - 120], 0.5f * 119.0f / 239.0f);
  EXPECT_EQ(d->left[cap - 1], 0.0f);
  EXPECT_EQ(d->right[cap - 1], 0.0f);

  // Exactly 60 s is kept whole and unfaded.
  auto whole = decode_bytes(test::wav_pcm16(1, 8000, std::vector<std::int16_t>(60 * 8000, 16384)));
  ASSERT_TRUE(whole);
  EXPECT_FALSE(cap_length(*whole, "y.wav"));
  EXPECT_EQ(whole->left.size(), 480000u);
  EXPECT_EQ(whole->left.back(), 0.5f);
}

TEST(FoldDualMono, ComparesBitPatterns) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  auto frames = [](std::vector<float> l, std::vector<float> r) {
    DecodedFrames d;
    d.left = std::move(l);
    d.right = std::move(r);
    d.sample_rate = 44100;
    return d;
  };
  auto same = frames({0.5f, nan, -0.25f}, {0.5f, nan, -0.25f});
  EXPECT_TRUE(fold_dual_mono(same, "a.wav"));
  EXPECT_TRUE(same.right.empty());
  EXPECT_EQ(same.left.size(), 3u);

  auto signed_zero = frames({0.0f, 1.0f}, {-0.0f, 1.0f});
  EXPECT_FALSE(fold_dual_mono(signed_zero, "b.wav"));
  EXPECT_EQ(signed_zero.right.size(), 2u);

  auto shorter = frames({0.1f, 0.2f}, {0.1f});
  EXPECT_FALSE(fold_dual_mono(shorter, "c.wav"));
  auto mono = frames({0.1f}, {});
  EXPECT_FALSE(fold_dual_mono(mono, "d.wav"));
}

TEST(FoldDualMono, StereoFileWithEqualChannels) {
  std::vector<std::int16_t> interleaved;
  for (int i = 0; i < 1000; ++i) {
    interleaved.push_back(static_cast<std::int16_t>(i));
    interleaved.push_back(static_cast<std::int16_t>(i));
  }
  auto d = decode_bytes(test::wav_pcm16(2, 44100, interleaved));
  ASSERT_TRUE(d);
  EXPECT_TRUE(fold_dual_mono(*d, "equal.wav"));
  interleaved[1001] = 7;  // one right value differs
  auto e = decode_bytes(test::wav_pcm16(2, 44100, interleaved));
  ASSERT_TRUE(e);
  EXPECT_FALSE(fold_dual_mono(*e, "differ.wav"));
  EXPECT_EQ(e->right.size(), 1000u);
}

TEST(TruncateWithFade, Examples) {
  {
    std::vector<float> l(100000, 1.0f), r(100000, 1.0f);
    truncate_with_fade(l, r, 96000, 48000);
    ASSERT_EQ(l.size(), 96000u);
    ASSERT_EQ(r.size(), 96000u);
    EXPECT_EQ(l[95759], 1.0f);
    EXPECT_EQ(l[95760], 1.0f);
    EXPECT_LT(l[95761], 1.0f);
    EXPECT_EQ(l[95999], 0.0f);
    EXPECT_EQ(r[95999], 0.0f);
  }
  {  // a cut shorter than the fade fades everything
    std::vector<float> l(1000, 1.0f), r;
    truncate_with_fade(l, r, 100, 48000);
    ASSERT_EQ(l.size(), 100u);
    EXPECT_EQ(l[0], 1.0f);
    EXPECT_FLOAT_EQ(l[50], 49.0f / 99.0f);
    EXPECT_EQ(l[99], 0.0f);
    EXPECT_TRUE(r.empty());
  }
  {  // longer than the buffer: nothing cut, still faded
    std::vector<float> l(1000, 1.0f), r;
    truncate_with_fade(l, r, 5000, 48000);
    EXPECT_EQ(l.size(), 1000u);
    EXPECT_EQ(l[759], 1.0f);
    EXPECT_EQ(l[999], 0.0f);
  }
  {  // a shorter right channel limits both
    std::vector<float> l(1000, 1.0f), r(800, 1.0f);
    truncate_with_fade(l, r, 900, 1000);
    EXPECT_EQ(l.size(), 800u);
    EXPECT_EQ(r.size(), 800u);
    EXPECT_EQ(l[799], 0.0f);
    EXPECT_EQ(l[794], 1.0f);
  }
  {  // empty: nothing happens
    std::vector<float> l, r;
    truncate_with_fade(l, r, 10, 48000);
    EXPECT_TRUE(l.empty());
  }
}

TEST(MidRmsEnvelope, Windows) {
  const auto three = mid_rms_envelope(std::vector<float>(5000, 0.5f), std::vector<float>(5000, 0.5f), 44100);
  ASSERT_EQ(three.size(), 3u);  // 2205 + 2205 + 590
  for (const float v : three) EXPECT_FLOAT_EQ(v, 0.5f);

  const auto cancel = mid_rms_envelope(std::vector<float>(4800, 1.0f), std::vector<float>(4800, -1.0f), 48000);
  EXPECT_EQ(cancel, (std::vector<float>{0.0f, 0.0f}));

  // The last, shorter window averages over its own frames only.
  std::vector<float> mono(2400 + 100, 0.0f);
  for (std::size_t i = 2400; i < mono.size(); ++i) mono[i] = 0.3f;
  const auto tail = mid_rms_envelope(mono, {}, 48000);
  ASSERT_EQ(tail.size(), 2u);
  EXPECT_FLOAT_EQ(tail[1], 0.3f);

  EXPECT_TRUE(mid_rms_envelope({}, {}, 48000).empty());
  EXPECT_TRUE(mid_rms_envelope(std::vector<float>(100, 1.0f), {}, 8).empty());  // window rounds to 0
}

}  // namespace
}  // namespace quiravo::file_access
