// Impulse-response files: decoding to stereo frames, resampling with the level
// kept, and decoding that stops once the kept length is covered without
// changing the result.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "audio_output/ir_files.h"
#include "support/audio_fixtures.h"
#include "support/scratch.h"

namespace {

using namespace quiravo::audio_output;
namespace test = quiravo::test;

TEST(IrFiles, DecodesMonoAndMultichannelToStereo) {
  quiravo::testing::TempDir dir;
  const auto mono = dir.path() / "Cab 2.WAV";
  test::write_file(mono, test::wav_float(1, 44100, {0.5f, -0.25f, 1.0f}));
  auto m = decode_ir_file(mono);
  ASSERT_TRUE(m.ok()) << m.error().message;
  EXPECT_EQ(m->sample_rate, 44100u);
  EXPECT_EQ(m->samples, (std::vector<float>{0.5f, 0.5f, -0.25f, -0.25f, 1.0f, 1.0f}));
  const auto quad = dir.path() / "quad.wav";
  test::write_file(quad, test::wav_float(4, 48000, {1, 2, 3, 4, 5, 6, 7, 8}));
  auto q = decode_ir_file(quad);
  ASSERT_TRUE(q.ok()) << q.error().message;
  EXPECT_EQ(q->samples, (std::vector<float>{1, 2, 5, 6}));
  EXPECT_FALSE(decode_ir_file(dir.path() / "none.wav").ok());
  const auto junk = dir.path() / "junk.wav";
  quiravo::testing::write_file(junk, "not audio at all, not at all");
  EXPECT_FALSE(decode_ir_file(junk).ok());
}

TEST(IrFiles, ResamplingKeepsTheSummedLevelAndCuts) {
  const std::vector<float> frames{1.0f, 1.0f, 0.5f, 0.5f, std::numeric_limits<float>::quiet_NaN(), 0.25f};
  auto same = resample_ir(frames, 3, 48000, 48000, 10);
  EXPECT_EQ(same.left, (std::vector<float>{1.0f, 0.5f, 0.0f}));
  EXPECT_EQ(same.right, (std::vector<float>{1.0f, 0.5f, 0.25f}));
  std::vector<float> mono(2 * 441, 0.1f);
  auto up = resample_ir(mono, 441, 44100, 48000, 1000);
  EXPECT_EQ(up.len, 480u);  // ceil(441 x 48000 / 44100)
  EXPECT_EQ(up.left, up.right);
  EXPECT_FLOAT_EQ(up.left[100], 0.1f * static_cast<float>(44100.0 / 48000.0));
  auto cut = resample_ir(mono, 441, 44100, 48000, 200);
  EXPECT_EQ(cut.len, 200u);
  EXPECT_EQ(cut.left.size(), 200u);
}

TEST(IrFiles, DecodingStopsOnceTheKeptLengthIsCoveredWithTheSameResult) {
  quiravo::testing::TempDir dir;
  for (std::uint32_t rate : {44100u, 48000u, 96000u, 22050u}) {
    SCOPED_TRACE(rate);
    const auto path = dir.path() / "long.wav";
    const std::size_t frames = 5 * rate;  // 5 s, far more than is kept
    std::vector<float> s(2 * frames);
    for (std::size_t i = 0; i < s.size(); ++i) s[i] = std::sin(0.001f * static_cast<float>(i)) * 0.5f;
    test::write_file(path, test::wav_float(2, rate, s));
    const IrKeep keep{48000, 4096};
    auto whole = decode_ir_file(path);
    auto part = decode_ir_file(path, keep);
    ASSERT_TRUE(whole.ok() && part.ok());
    EXPECT_EQ(whole->frames(), frames);
    EXPECT_LT(part->frames(), frames / 4);
    EXPECT_GE(part->frames(), ir_frames_needed(rate, keep));
    const auto a = resample_ir(whole->samples, whole->frames(), rate, 48000, 4096);
    const auto b = resample_ir(part->samples, part->frames(), rate, 48000, 4096);
    EXPECT_EQ(a.len, 4096u);
    EXPECT_EQ(a.left, b.left);
    EXPECT_EQ(a.right, b.right);
  }
}

}  // namespace
