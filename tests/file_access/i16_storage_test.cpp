// 16-bit sample storage: the conversion with its peak and scale rules, expansion
// back to floats, and byte counts that count each sample object once.
#include "file_access/sample_storage.h"

#include <gtest/gtest.h>

#include <limits>

namespace quiravo::file_access {
namespace {

// Non-finite inputs test that the peak is taken only from finite magnitudes and that such samples
// store as 0.
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

TEST(SamplesToI16, PeakScaleAndRounding) {
  struct Case {
    std::vector<float> in;
    std::vector<std::int16_t> out;
    float scale;
  };
  // The scale is the largest finite magnitude divided by 32767 when that magnitude is above 1,
  // otherwise 1/32767. For {2.0, -1.0} the peak is 2, so 2.0 stores 32767 and -1.0 gives -16383.5,
  // which rounds to -16384.
  const Case cases[] = {
      {{0.5f, -0.25f}, {16384, -8192}, 1.0f / 32767},          // within ±1: not normalised
      {{2.0f, -1.0f}, {32767, -16384}, 2.0f / 32767},          // louder: scaled by the peak
      {{-0.5f}, {-16384}, 1.0f / 32767},                       // -16383.5 rounds away from zero
      {{kNaN, 0.5f}, {0, 16384}, 1.0f / 32767},                // NaN: ignored for the peak, stored as 0
      {{kNaN, 4.0f, -kNaN}, {0, 32767, 0}, 4.0f / 32767},
      {{kInf, 2.0f}, {0, 32767}, 1.0f / 32767},                // an infinite peak falls back to 1
      {{-kInf, -3.0f}, {0, -32767}, 1.0f / 32767},             // never -32768
      {{}, {}, 1.0f / 32767},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.in));
    // The case is const, so a copy is moved in, and the test can then check that the conversion
    // emptied it.
    auto in = c.in;
    const SampleBuffer b = samples_to_i16(std::move(in));
    ASSERT_TRUE(b.is_i16());
    EXPECT_EQ(std::vector<std::int16_t>(b.i16().begin(), b.i16().end()), c.out);
    EXPECT_FLOAT_EQ(b.scale(), c.scale);
    EXPECT_TRUE(in.empty());  // consumed
  }
}

TEST(SamplesToI16, ValuesComeBackWithinOneStep) {
  std::vector<float> in;
  // The 201 values run from -1.37 to 1.37, so the peak scale applies. Rounding to the nearest step
  // keeps each read-back within half a step, and 1e-7 covers float error.
  for (int i = -100; i <= 100; ++i) in.push_back(static_cast<float>(i) * 0.0137f);
  const auto copy = in;
  const SampleBuffer b = samples_to_i16(std::move(in));
  for (std::size_t i = 0; i < copy.size(); ++i) EXPECT_NEAR(b.value(i), copy[i], 0.5f * b.scale() + 1e-7f);
}

TEST(ExpandI16Samples, FromStartFrame) {
  // The peak is 2, so 0.5 stores as 8192 and reads back slightly above 0.5, while 2.0 reads back
  // exactly.
  const SampleBuffer b = samples_to_i16({0.5f, -0.25f, 2.0f});
  const auto all = expand_i16_samples(b, 0);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_FLOAT_EQ(all[2], 2.0f);
  EXPECT_FLOAT_EQ(all[0], 8192.0f * 2.0f / 32767.0f);  // 0.5 * 32767 / 2 = 8191.75
  EXPECT_EQ(expand_i16_samples(b, 2), std::vector<float>{all[2]});
  // A start frame at or past the end yields an empty vector rather than failing.
  EXPECT_TRUE(expand_i16_samples(b, 3).empty());
  EXPECT_TRUE(expand_i16_samples(b, 99).empty());

  // Float buffers go through the same call and are returned from the start frame unchanged.
  const SampleBuffer f = SampleBuffer::from_f32({0.1f, 0.2f, 0.3f});
  EXPECT_EQ(expand_i16_samples(f, 1), (std::vector<float>{0.2f, 0.3f}));
}

TEST(SampleBytes, CountsEachObjectOnce) {
  // Each sample has 1000 frames: the left channel is 16-bit or float, and the right channel is
  // float when stereo.
  auto make = [](bool sixteen, bool stereo) {
    auto s = std::make_shared<LoadedSample>();
    std::vector<float> frames(1000, 0.1f);
    s->left = sixteen ? samples_to_i16(std::vector<float>(frames)) : SampleBuffer::from_f32(frames);
    if (stereo) s->right = SampleBuffer::from_f32(frames);
    return SharedSample(s);
  };
  const auto mono16 = make(true, false);
  const auto stereo32 = make(false, true);
  const auto twin = make(true, false);  // same contents as mono16, another object
  // Two bytes per 16-bit frame give 2000, and two float channels of four bytes give 8000.
  EXPECT_EQ(sample_bytes(*mono16), 2000u);
  EXPECT_EQ(sample_bytes(*stereo32), 8000u);

  SampleByteCounter counter;
  // The counter adds each object once, so the repeats of mono16 and stereo32 add nothing and the
  // null SharedSample adds nothing. twin still counts because it is a distinct object with equal
  // contents.
  for (const auto& s : {mono16, stereo32, mono16, twin, stereo32, SharedSample{}}) counter.add(s);
  EXPECT_EQ(counter.total(), 2000u + 8000u + 2000u);
  EXPECT_EQ(SampleByteCounter{}.total(), 0u);
}

}  // namespace
}  // namespace quiravo::file_access
