// Impulse-response files: decoding to stereo frames, resampling with the level
// kept, and decoding that stops once the kept length is covered without
// changing the result.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "audio_output/ir_files.h"
#include "file_access/resample.h"
#include "support/audio_fixtures.h"
#include "support/scratch.h"

namespace {

using namespace quiravo::audio_output;
namespace test = quiravo::test;

// A mono file comes out with each sample in both channels. A four-channel file keeps only the
// first two samples of each frame, so the frames {1,2,3,4} and {5,6,7,8} give 1,2,5,6. A missing
// file and a file that is not audio both fail.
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
  // The third frame's left sample is NaN and comes out as 0, while its right sample keeps 0.25.
  // With equal rates the frames are otherwise copied unchanged, and the max_len of 10 cuts
  // nothing.
  const std::vector<float> frames{1.0f, 1.0f, 0.5f, 0.5f, std::numeric_limits<float>::quiet_NaN(), 0.25f};
  auto same = resample_ir(frames, 3, 48000, 48000, 10);
  EXPECT_EQ(same.left, (std::vector<float>{1.0f, 0.5f, 0.0f}));
  EXPECT_EQ(same.right, (std::vector<float>{1.0f, 0.5f, 0.25f}));
  std::vector<float> mono(2 * 441, 0.1f);
  auto up = resample_ir(mono, 441, 44100, 48000, 1000);
  EXPECT_EQ(up.len, 480u);  // ceil(441 x 48000 / 44100)
  EXPECT_EQ(up.left, up.right);
  // Each sample is scaled by from/to, which keeps the sum constant: 441 × 0.1 = 44.1 going in, and
  // 480 × 0.1 × 44100/48000 = 44.1 coming out.
  EXPECT_FLOAT_EQ(up.left[100], 0.1f * static_cast<float>(44100.0 / 48000.0));
  // A max_len of 200 cuts the 480 upsampled frames to exactly 200, both in len and in the vector's
  // size.
  auto cut = resample_ir(mono, 441, 44100, 48000, 200);
  EXPECT_EQ(cut.len, 200u);
  EXPECT_EQ(cut.left.size(), 200u);
}

TEST(IrFiles, DecodingStopsOnceTheKeptLengthIsCoveredWithTheSameResult) {
  quiravo::testing::TempDir dir;
  // Rates below, at and above 48000 check that decoding stops early at every ratio of source rate
  // to target rate.
  for (std::uint32_t rate : {44100u, 48000u, 96000u, 22050u}) {
    SCOPED_TRACE(rate);
    const auto path = dir.path() / "long.wav";
    const std::size_t frames = 5 * rate;  // 5 s, far more than is kept
    std::vector<float> s(2 * frames);
    // The sine runs over the interleaved index, so left and right differ slightly and a channel
    // mix-up would show.
    for (std::size_t i = 0; i < s.size(); ++i) s[i] = std::sin(0.001f * static_cast<float>(i)) * 0.5f;
    test::write_file(path, test::wav_float(2, rate, s));
    // The kept length is 4096 frames at 48000 Hz. The partial decode must reach ir_frames_needed
    // yet stay under a quarter of the 5 s file, and both decodes must resample to identical
    // output.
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

// The plain path: every frame resampled, then cut.
std::vector<float> resampled_whole(const std::vector<float>& interleaved, std::uint32_t from, std::uint32_t to,
                                   std::size_t max_len) {
  // The reference takes only the left channel, resamples every frame linearly, applies the same
  // from/to level scale, and only then truncates to max_len.
  std::vector<float> left;
  for (std::size_t i = 0; i < interleaved.size(); i += 2) left.push_back(interleaved[i]);
  auto out = quiravo::file_access::resample_linear(left, static_cast<float>(from), static_cast<float>(to));
  // For example, 22050 to 48000 gives a scale of 0.459375.
  const float scale = static_cast<float>(static_cast<double>(from) / static_cast<double>(to));
  for (float& v : out) v *= scale;
  out.resize(std::min(out.size(), max_len));
  return out;
}

TEST(IrFiles, OnlyTheFramesTheKeptLengthNeedsAreResampledWithTheSameResult) {
  struct Case {
    std::uint32_t rate;
    std::size_t frames;
    std::size_t max_len;
  };
  // An ordinary response, one longer than is kept, and files claiming tiny rates.
  for (const Case& c : {Case{44100, 3000, 4096}, Case{22050, 50000, 4096}, Case{1, 40, 144000}, Case{3, 200, 144000}}) {
    SCOPED_TRACE(c.rate);
    std::vector<float> s(2 * c.frames);
    // The index is divided by 2 so that both samples of each frame are equal, which is why right
    // is compared with the left-only reference.
    for (std::size_t i = 0; i < s.size(); ++i) s[i] = std::sin(0.37f * static_cast<float>(i / 2)) * 0.5f;
    // The rates 1 and 3 Hz make the full upsampled length huge, since 40 frames × 48000 is 1.92
    // million. The result must still equal the whole-file path truncated to max_len.
    const auto ir = resample_ir(s, c.frames, c.rate, 48000, c.max_len);
    const auto expected = resampled_whole(s, c.rate, 48000, c.max_len);
    EXPECT_EQ(ir.len, expected.size());
    EXPECT_EQ(ir.left, expected);
    EXPECT_EQ(ir.right, expected);
    // What was built on the way follows what is kept, not the rate ratio.
    EXPECT_LE(ir.left.capacity(), c.max_len);
  }
}

// Upsampling 1024 frames at a claimed 1 Hz to 48000 would give about 49 million samples. Keeping
// 144000 samples means only the first few frames need decoding.
TEST(IrFiles, AFileClaimingATinyRateIsDecodedOnlyAsFarAsIsKept) {
  quiravo::testing::TempDir dir;
  const auto path = dir.path() / "one hertz.wav";
  const std::size_t frames = 1024;  // 8 KiB of stereo floats
  std::vector<float> s(2 * frames, 0.25f);
  test::write_file(path, test::wav_float(2, 1, s));
  const IrKeep keep{48000, 144000};
  auto part = decode_ir_file(path, keep);
  ASSERT_TRUE(part.ok()) << part.error().message;
  EXPECT_EQ(part->sample_rate, 1u);
  EXPECT_LE(part->frames(), ir_frames_needed(1, keep));
  const auto ir = resample_ir(part->samples, part->frames(), 1, keep.to_rate, keep.max_len);
  EXPECT_EQ(ir.len, keep.max_len);
  // The level scale is 1/48000 here, so the constant 0.25 becomes 0.25 / 48000 at any kept index.
  EXPECT_FLOAT_EQ(ir.left[100000], 0.25f / 48000.0f);
}

}  // namespace
