// `quiravo-dev decode`: the printed summary, argument errors, and the float WAV
// it writes holding exactly the frames decode_and_attach stored.
#include "decode_command.h"

#include "support/audio_fixtures.h"
#include "sample_store/decode.h"
#include "file_access/sample_storage.h"
#include "support/pack_writer.h"

#include <gtest/gtest.h>

#include <sstream>

namespace quiravo::dev {
namespace {

namespace fs = std::filesystem;

// What one run of the command returned: its exit status and everything it printed to each of the
// two streams.
struct Outcome {
  int status;
  std::string out, err;
};

// Runs the command inside this process, with string streams standing in for standard output and
// error, so tests can search both texts.
Outcome run(std::vector<std::string> args) {
  std::ostringstream out, err;
  const int status = run_decode_command(args, out, err);
  return {status, out.str(), err.str()};
}

// Reads the written file with libsndfile and requires float WAV. It returns interleaved samples
// and reports channels and rate through the references; if the open fails it returns nothing and
// leaves them as they were.
std::vector<float> read_float_wav(const fs::path& path, int& channels, int& rate) {
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  EXPECT_NE(f, nullptr);
  if (!f) return {};
  EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
  channels = info.channels;
  rate = info.samplerate;
  std::vector<float> data(static_cast<std::size_t>(info.frames * info.channels));
  sf_readf_float(f, data.data(), info.frames);
  sf_close(f);
  return data;
}

TEST(DecodeCommand, PrintsTheSampleAndWritesItsFrames) {
  quiravo::testing::TempDir dir;
  const fs::path folder = dir / "Grand";
  fs::create_directories(folder);
  std::vector<float> stereo;
  // 9600 frames at 96000 Hz is 0.1 s. The right channel is the left one scaled by -0.5, so a swap
  // of the channels would be caught.
  for (const float v : test::sine(9600, 440.0, 96000.0, 1.5)) {
    stereo.push_back(v);
    stereo.push_back(-0.5f * v);
  }
  const fs::path file = folder / "060_dyn2.wav";
  test::write_file(file, test::wav_float(2, 96000, stereo));
  // The loop and release points are in source frames. Resampled to 48000 they halve: 1000 becomes
  // 500, 3000 becomes 1500 and 4000 becomes 2000, and the 9600 frames become 4800, as the summary
  // below expects.
  quiravo::testing::write_file(folder / "samples.json",
                               R"({"calc": "w", "060_dyn2": {"loop_start": 1000, "loop_end": 3000, "release_point": 4000}})");

  const fs::path wav = dir / "out.wav";
  const Outcome r = run({file.string(), "--rate", "48000", "--i16", "--out", wav.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* line : {"name: Grand/060_dyn2.wav", "rate: 48000 Hz", "frames: 4800 (0.100 s)", "channels: 2",
                           "storage: 16-bit", "loop: 500 .. 1500 (no crossfade)", "release point: 2000",
                           "gain: 1.0000 (+0.00 dB)", "written: " })
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;

  // The same file is decoded again directly with the same settings. The WAV must hold exactly
  // these expanded values, frame by frame and bit for bit.
  auto direct = sample_store::decode_and_attach(file, 60, std::nullopt, {48000, true});
  ASSERT_TRUE(direct);
  const auto left = file_access::expand_i16_samples(direct->left, 0);
  const auto right = file_access::expand_i16_samples(direct->right, 0);
  int channels = 0, rate = 0;
  const auto frames = read_float_wav(wav, channels, rate);
  EXPECT_EQ(channels, 2);
  EXPECT_EQ(rate, 48000);
  ASSERT_EQ(frames.size(), 2 * left.size());
  for (std::size_t i = 0; i < left.size(); ++i) {
    ASSERT_EQ(frames[2 * i], left[i]) << i;
    ASSERT_EQ(frames[2 * i + 1], right[i]) << i;
  }
}

TEST(DecodeCommand, Failures) {
  // Each argument error ends with status 2. A file that cannot be read ends with status 1 and
  // names the file.
  EXPECT_EQ(run({}).status, 2);
  EXPECT_EQ(run({"a.wav", "--rate"}).status, 2);
  EXPECT_EQ(run({"a.wav", "--rate", "fast"}).status, 2);
  EXPECT_EQ(run({"a.wav", "--note", "300"}).status, 2);
  EXPECT_EQ(run({"a.wav", "--bogus"}).status, 2);
  EXPECT_EQ(run({"a.wav", "b.wav"}).status, 2);
  const Outcome missing = run({"/nonexistent/quiravo/a.wav"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("Failed to stat audio file: /nonexistent/quiravo/a.wav"), std::string::npos);
}

}  // namespace
}  // namespace quiravo::dev
