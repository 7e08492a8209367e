// Decoding to mono: integer scaling, channel mixing, MP3 with its decoder delay,
// and the failures.
#include "decode.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>

#include "fixtures.h"
#include "level_scan.h"

namespace relprobe {
namespace {

using namespace test;

// Written as 16-bit, 1.0 clips to 32767 and so decodes as 32767/32768, while -1.0 maps exactly to
// -32768/32768. Decoded samples are thus integer values over 32768, and the file's rate is
// reported unchanged.
TEST(DecodeToMono, SixteenBitFullScaleAndRate) {
  TempDir dir;
  write_wav(dir / "a.wav", {1.0f, -1.0f, 0.5f}, 1, 44100, SF_FORMAT_PCM_16);
  auto decoded = decode_to_mono(AT_FDCWD, dir / "a.wav");
  ASSERT_TRUE(decoded.ok()) << decoded.error();
  EXPECT_EQ(decoded->rate, 44100u);
  ASSERT_EQ(decoded->frames.size(), 3u);
  EXPECT_EQ(decoded->frames[0], 32767.0f / 32768.0f);
  EXPECT_EQ(decoded->frames[1], -1.0f);
  EXPECT_EQ(decoded->frames[2], 0.5f);
}

// Mono is the mean of channels 0 and 1 only. Opposite stereo cancels to zero. In the six-channel
// file, the four channels of 0.9 are ignored, giving (0.5+0.1)/2 = 0.3, (0.25+0.2)/2 = 0.225 and
// (-0.5+0.3)/2 = -0.1.
TEST(DecodeToMono, MeanOfTheFirstTwoChannels) {
  TempDir dir;
  const std::vector<float> left{0.5f, 0.25f, -0.5f};
  const std::vector<float> right{-0.5f, -0.25f, 0.5f};
  write_wav(dir / "opposite.wav", interleave({left, right}), 2);
  auto opposite = decode_to_mono(AT_FDCWD, dir / "opposite.wav");
  ASSERT_TRUE(opposite.ok());
  EXPECT_EQ(opposite->frames, (std::vector<float>{0.0f, 0.0f, 0.0f}));

  const std::vector<float> other{0.9f, 0.9f, 0.9f};
  write_wav(dir / "six.wav", interleave({left, {0.1f, 0.2f, 0.3f}, other, other, other, other}), 6);
  auto six = decode_to_mono(AT_FDCWD, dir / "six.wav");
  ASSERT_TRUE(six.ok());
  ASSERT_EQ(six->frames.size(), 3u);
  EXPECT_FLOAT_EQ(six->frames[0], 0.3f);
  EXPECT_FLOAT_EQ(six->frames[1], 0.225f);
  EXPECT_FLOAT_EQ(six->frames[2], -0.1f);
}

// A FLAC stream named .aiff must decode by its content. The 16-bit encoding bounds each sample's
// error by one step, 1/32768, which is checked on every 97th frame.
TEST(DecodeToMono, OtherContainersByContent) {
  TempDir dir;
  std::vector<float> frames(1000);
  for (std::size_t i = 0; i < frames.size(); ++i) frames[i] = 0.5f * std::sin(0.05f * static_cast<float>(i));
  SF_INFO info{};
  info.samplerate = 22050;
  info.channels = 1;
  info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
  // A FLAC file named .aiff: the content decides.
  SNDFILE* file = sf_open((dir / "x.aiff").c_str(), SFM_WRITE, &info);
  ASSERT_NE(file, nullptr);
  sf_writef_float(file, frames.data(), static_cast<sf_count_t>(frames.size()));
  sf_close(file);
  auto decoded = decode_to_mono(AT_FDCWD, dir / "x.aiff");
  ASSERT_TRUE(decoded.ok()) << decoded.error();
  EXPECT_EQ(decoded->rate, 22050u);
  ASSERT_EQ(decoded->frames.size(), frames.size());
  for (std::size_t i = 0; i < frames.size(); i += 97) EXPECT_NEAR(decoded->frames[i], frames[i], 1.0 / 32768.0);
}

// Returns the index of the sample with the greatest magnitude; on a tie the first one wins, since
// only a strictly larger value replaces it.
std::size_t loudest_frame(const std::vector<float>& frames) {
  std::size_t best = 0;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    if (std::fabs(frames[i]) > std::fabs(frames[best])) best = i;
  }
  return best;
}

TEST(DecodeToMono, Mp3KeepsItsEncoderAndDecoderDelay) {
  // The sidecar readers shift MP3 positions by 1105 frames (576 of encoder delay,
  // 529 of decoder delay): the decoded click must sit that much later.
  TempDir dir;
  std::vector<float> frames(44100, 0.0f);
  frames[10000] = 0.9f;
  write_mp3(dir / "click.mp3", frames, 44100);
  auto decoded = decode_to_mono(AT_FDCWD, dir / "click.mp3");
  ASSERT_TRUE(decoded.ok()) << decoded.error();
  EXPECT_EQ(decoded->rate, 44100u);
  // The decoded click may land within two frames of 10000 + 1105 = 11105.
  EXPECT_NEAR(static_cast<double>(loudest_frame(decoded->frames)), 10000.0 + 1105.0, 2.0);

  // Named .wav, the content is still recognised as MP3, with the same delay.
  std::filesystem::copy_file(dir / "click.mp3", dir / "click.wav");
  auto renamed = decode_to_mono(AT_FDCWD, dir / "click.wav");
  ASSERT_TRUE(renamed.ok()) << renamed.error();
  // Copying leaves the bytes unchanged, so the peak must fall on exactly the same frame as before.
  EXPECT_EQ(loudest_frame(renamed->frames), loudest_frame(decoded->frames));
}

// Plain text, an empty file, a missing path and a folder all fail. A valid WAV with zero frames
// also fails, with "no samples decoded", instead of yielding an empty signal.
TEST(DecodeToMono, Failures) {
  TempDir dir;
  write_text(dir / "text.wav", "not audio at all, just some words in a file");
  EXPECT_FALSE(decode_to_mono(AT_FDCWD, dir / "text.wav").ok());
  write_text(dir / "text.mp3", "");
  EXPECT_FALSE(decode_to_mono(AT_FDCWD, dir / "text.mp3").ok());
  EXPECT_FALSE(decode_to_mono(AT_FDCWD, dir / "missing.wav").ok());
  std::filesystem::create_directory(dir / "folder.wav");
  EXPECT_FALSE(decode_to_mono(AT_FDCWD, dir / "folder.wav").ok());

  write_wav(dir / "empty.wav", {}, 1);
  auto empty = decode_to_mono(AT_FDCWD, dir / "empty.wav");
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error(), "no samples decoded");
}

}  // namespace
}  // namespace relprobe
