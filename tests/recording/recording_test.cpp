// The stem WAV writer and the header repair: the header bytes, the sample
// conversion, the audible mark, silence for dropped frames, the frame cap, the
// stop flag against a producer that never pauses, open failures, and the
// repair of files whose size fields were never written.
#include "recording/recording.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <limits>
#include <thread>

#include "recording/wav_test_support.h"
#include "support/eventually.h"

namespace quiravo::recording {
namespace {

using namespace quiravo::recording::testing;
using quiravo::testing::read_file;
using quiravo::testing::TempDir;
using quiravo::testing::write_file;

TEST(StemWavWriter, EmptyPassWritesTheBareHeaderWithClosedSizes) {
  TempDir dir;
  const auto stats = write_messages(dir / "master.wav", {}, 0, kWavFrameCap, 44100);
  ASSERT_TRUE(stats.ok()) << stats.error().message;
  const std::string bytes = read_file(dir / "master.wav");
  ASSERT_EQ(bytes.size(), 44u);
  EXPECT_EQ(bytes.substr(0, 4), "RIFF");
  // The RIFF size is the file length minus 8 bytes for the RIFF id and this field; 36 with no
  // data.
  EXPECT_EQ(u32_at(bytes, 4), 36u);
  EXPECT_EQ(bytes.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(u32_at(bytes, 16), 16u);
  EXPECT_EQ(u16_at(bytes, 20), 1u);
  EXPECT_EQ(u16_at(bytes, 22), 2u);
  EXPECT_EQ(u32_at(bytes, 24), 44100u);
  // Byte rate is the rate times 6 (two channels of three bytes), and block align is 6.
  EXPECT_EQ(u32_at(bytes, 28), 44100u * 6);
  EXPECT_EQ(u16_at(bytes, 32), 6u);
  EXPECT_EQ(u16_at(bytes, 34), 24u);
  EXPECT_EQ(bytes.substr(36, 4), "data");
  EXPECT_EQ(u32_at(bytes, 40), 0u);
  EXPECT_EQ(stats.value().frames, 0u);
  EXPECT_EQ(stats.value().peak, 0.0f);
  EXPECT_FALSE(stats.value().audible);
}

TEST(StemWavWriter, SamplesAreClampedScaledAndRoundedHalfAway) {
  struct Case {
    float in;
    std::int32_t out;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Samples are clamped to [-1, 1] and scaled by 8388607, rounding halves away from zero: 0.5 ×
  // 8388607 = 4194303.5 gives 4194304. -2.0 gives -8388607, not -8388608, and NaN gives 0.
  const Case cases[] = {{1.5f, 8388607},   {-2.0f, -8388607}, {0.5f, 4194304}, {-0.5f, -4194304},
                        {nan, 0},          {0.0f, 0},         {1.0f, 8388607}, {-1.0f, -8388607},
                        {1.0f / 8388607.0f, 1}};
  TempDir dir;
  std::vector<voice_manager::StemFrameMessage> messages;
  for (const Case& c : cases) messages.push_back(frame(c.in, -c.in));
  ASSERT_TRUE(write_messages(dir / "s.wav", messages).ok());
  const WavFrames frames = read_frames(dir / "s.wav");
  ASSERT_EQ(frames.left.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(frames.left[i], cases[i].out) << "sample " << cases[i].in;
    // The comparison is true only for NaN; the right channel carries the negated input, and NaN
    // still writes 0.
    EXPECT_EQ(frames.right[i], cases[i].in != cases[i].in ? 0 : -cases[i].out) << "sample " << -cases[i].in;
  }
  const std::string bytes = read_file(dir / "s.wav");
  EXPECT_EQ(u32_at(bytes, 40), std::size(cases) * 6);
  // RIFF size 36 + 9 frames × 6 bytes.
  EXPECT_EQ(u32_at(bytes, 4), std::size(cases) * 6 + 36);
}

TEST(StemWavWriter, StatisticsMarkTheLastAudibleFrameAndThePeak) {
  struct Case {
    std::vector<voice_manager::StemFrameMessage> messages;
    bool audible;
    std::uint32_t last_audible;
    float peak;
  };
  // 0.001 is below the audible mark and 0.0011 above it, on either channel. Dropped frames take
  // indexes, so -0.7 after four drops is frame 5. Peak is the largest magnitude, and NaN adds
  // nothing.
  const Case cases[] = {
      {{frame(0.001f, -0.001f)}, false, 0, 0.001f},
      {{frame(0.0f, 0.0011f), frame(0.0005f, 0.0f)}, true, 0, 0.0011f},
      {{frame(0.2f, 0.0f), dropped(4), frame(0.0f, -0.7f), frame(0.0f, 0.0f)}, true, 5, 0.7f},
      {{frame(std::numeric_limits<float>::quiet_NaN(), 0.0f)}, false, 0, 0.0f},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const auto stats = write_messages(dir / "s.wav", c.messages);
    ASSERT_TRUE(stats.ok());
    EXPECT_EQ(stats.value().audible, c.audible);
    EXPECT_EQ(stats.value().last_audible_frame, c.last_audible);
    EXPECT_FLOAT_EQ(stats.value().peak, c.peak);
  }
}

TEST(StemWavWriter, DroppedFramesBecomeSilenceInTheirPlace) {
  TempDir dir;
  // Three reported drops, then a frame; five more never reported by the producer.
  const auto stats = write_messages(dir / "s.wav", {frame(0.25f, 0.25f), dropped(3), frame(0.5f, -0.5f)}, 5);
  ASSERT_TRUE(stats.ok());
  EXPECT_EQ(stats.value().frames, 10u);
  const WavFrames frames = read_frames(dir / "s.wav");
  const std::vector<std::int32_t> left = {2097152, 0, 0, 0, 4194304, 0, 0, 0, 0, 0};
  EXPECT_EQ(frames.left, left);
  EXPECT_EQ(frames.right[4], -4194304);
  // 10 frames × 6 bytes = 60 data bytes.
  EXPECT_EQ(u32_at(read_file(dir / "s.wav"), 40), 60u);
}

TEST(StemWavWriter, FramesBeyondTheCapAreRefused) {
  struct Case {
    std::vector<voice_manager::StemFrameMessage> messages;
    std::uint32_t pending;
    std::uint32_t frames;
    bool limit;
  };
  // The cap is 3 frames: a fourth frame, the padding for five drops and seven pending frames are
  // each stopped at 3 and set limit_reached; exactly 3 frames leave it unset.
  const Case cases[] = {
      {{frame(0.1f, 0.1f), frame(0.2f, 0.2f), frame(0.3f, 0.3f)}, 0, 3, false},
      {{frame(0.1f, 0.1f), frame(0.2f, 0.2f), frame(0.3f, 0.3f), frame(0.9f, 0.9f)}, 0, 3, true},
      {{frame(0.1f, 0.1f), dropped(5)}, 0, 3, true},
      {{frame(0.1f, 0.1f)}, 7, 3, true},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const auto stats = write_messages(dir / "s.wav", c.messages, c.pending, 3);
    ASSERT_TRUE(stats.ok());
    EXPECT_EQ(stats.value().frames, c.frames);
    EXPECT_EQ(stats.value().limit_reached, c.limit);
    // The frames past the cap (0.9, or the fourth value) must not raise the peak.
    EXPECT_LT(stats.value().peak, 0.5f) << "a refused frame must not count";
    EXPECT_EQ(read_file(dir / "s.wav").size(), 44u + 6u * c.frames);
  }
}

TEST(StemWavWriter, StopFlagEndsTheWriterWhileAProducerKeepsSending) {
  TempDir dir;
  // The producer sends without pause into a 4096-frame channel, so the writer never finds it
  // empty.
  auto channel = std::make_shared<voice_manager::StemChannelState>(4096);
  auto stop = std::make_shared<std::atomic<bool>>(false);
  voice_manager::StemTap tap(channel);
  std::atomic<bool> producing{true};
  std::thread producer([&] {
    while (producing.load()) {
      tap.send_frame(0.5f, 0.5f);
      std::this_thread::yield();
    }
  });
  Result<StemStats> result = Error("not run");
  std::atomic<bool> ended{false};
  std::thread writer_thread([&] {
    result = stem_wav_writer({channel, dir / "s.wav", stop, 48000});
    ended.store(true);
  });
  // Stopped once it has written frames past the header, however long a busy
  // machine takes to start it.
  const auto written = [&] {
    std::error_code error;
    const auto size = std::filesystem::file_size(dir / "s.wav", error);
    return !error && size > 44;
  };
  ASSERT_TRUE(quiravo::testing::eventually(written, std::chrono::seconds(30)));
  // Raised only once frames exist past the 44-byte header, so the writer has really been running.
  stop->store(true);
  // A writer that chased the producer would end only once the producer stops.
  EXPECT_TRUE(quiravo::testing::eventually([&] { return ended.load(); }, std::chrono::seconds(30)))
      << "the writer went on while the producer kept sending";
  producing.store(false);
  writer_thread.join();
  producer.join();
  ASSERT_TRUE(result.ok()) << result.error().message;
  EXPECT_GT(result.value().frames, 0u);
  const std::string bytes = read_file(dir / "s.wav");
  // The data size written at stop matches every byte after the header.
  EXPECT_EQ(u32_at(bytes, 40), bytes.size() - 44);
}

TEST(StemWavWriter, AFileThatCannotBeCreatedIsTheWritersError) {
  TempDir dir;
  const auto stats = write_messages(dir / "missing" / "s.wav", {frame(0.1f, 0.1f)});
  ASSERT_FALSE(stats.ok());
  // The open error comes back as the OS message with its code.
  EXPECT_EQ(stats.error().message, "No such file or directory (os error 2)");
}

TEST(RepairWavHeader, SizesFollowTheFileLength) {
  struct Case {
    std::size_t size;
    std::uint32_t cap;
    std::uint32_t frames;
    std::size_t after;
  };
  const Case cases[] = {
      {1000, kWavFrameCap, 159, 998}, {44, kWavFrameCap, 0, 44}, {49, kWavFrameCap, 0, 44},
      {50, kWavFrameCap, 1, 50},      {1000, 100, 100, 644},
  };
  for (const Case& c : cases) {
    TempDir dir;
    std::string bytes(c.size, '\x11');
    const auto header = wav_header(48000);
    // The first 44 bytes become a fresh header; the rest stays 0x11 filler standing for audio.
    bytes.replace(0, 44, reinterpret_cast<const char*>(header.data()), 44);
    write_file(dir / "p.wav", bytes);
    const auto frames = repair_wav_header(dir / "p.wav", c.cap);
    ASSERT_TRUE(frames.ok()) << frames.error().message;
    EXPECT_EQ(frames.value(), c.frames);
    const std::string after = read_file(dir / "p.wav");
    EXPECT_EQ(after.size(), c.after);
    EXPECT_EQ(u32_at(after, 4), c.frames * 6 + 36);
    EXPECT_EQ(u32_at(after, 40), c.frames * 6);
    // Data bytes up to the truncation point are kept as they were.
    EXPECT_EQ(after.substr(44), bytes.substr(44, c.after - 44));
  }
}

TEST(RepairWavHeader, ShortOrMissingFilesFail) {
  TempDir dir;
  write_file(dir / "short.wav", std::string(30, 'x'));
  write_file(dir / "edge.wav", std::string(43, 'x'));
  // Anything shorter than the 44-byte header fails, including 43 bytes.
  EXPECT_EQ(repair_wav_header(dir / "short.wav").error().message, "no WAV header to repair");
  EXPECT_EQ(repair_wav_header(dir / "edge.wav").error().message, "no WAV header to repair");
  // A file refused as too short is left at its length, not truncated.
  EXPECT_EQ(read_file(dir / "short.wav").size(), 30u);
  EXPECT_EQ(repair_wav_header(dir / "gone.wav").error().message, "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace quiravo::recording
