// The decoder layer: the conversion table from decoded sample formats to floats,
// container sniffing and its errors, every container and codec we read (WAV PCM,
// float, ADPCM, A-law, µ-law; AIFF; FLAC; Ogg Vorbis; MP3 with its decoder delay
// kept), and the buffered byte source.
#include "file_access/audio_decode.h"

#include "support/audio_fixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace quiravo::file_access::audio_decode {
namespace {

using test::Bytes;

// Both channels as decoded floats, plus the stream info reported when the decoder opened.
struct Decoded {
  std::vector<float> left, right;
  StreamInfo info;
};

// Opens a decoder over an in-memory copy of the bytes, then pulls blocks until End, skipping Skip
// steps and appending each block to left and right; the first conversion error ends decoding and
// is returned.
Result<Decoded> decode_all(const Bytes& bytes, std::string_view hint = "") {
  auto opened = open_decoder(memory_stream(bytes), hint);
  if (!opened) return std::move(opened).error();
  Decoded d;
  d.info = (*opened)->info();
  AudioBlock block;
  std::string error;
  for (;;) {
    const auto step = (*opened)->next(block, error);
    if (step == DecodeStep::End) break;
    if (step == DecodeStep::Skip) continue;
    if (auto r = audio_buffer_to_f32(block, d.left, d.right); !r) return std::move(r).error();
  }
  return d;
}

Result<Decoded> decode_file(const std::filesystem::path& path) {
  // The hint is the extension without its dot, for example "flac" for "pcm16.flac".
  return decode_all(test::read_file(path), path.extension().string().substr(1));
}

// ---------------------------------------------------------------------------
// audio_buffer_to_f32

TEST(AudioBufferToF32, IntegerAndFloatFormatsMapToUnitScale) {
  // l and r are shared by all four calls, so the expected vector is the four results appended in
  // order.
  std::vector<float> l, r;
  const std::int16_t s16[] = {32767, -32768, 16384};
  ASSERT_TRUE(audio_buffer_to_f32({SampleFormat::S16, 1, 3, s16}, l, r));
  const std::int32_t s24[] = {4194304, -8388608, 8388607};
  ASSERT_TRUE(audio_buffer_to_f32({SampleFormat::S24, 1, 3, s24}, l, r));
  const std::int32_t s32[] = {std::numeric_limits<std::int32_t>::min(), 1 << 30};
  ASSERT_TRUE(audio_buffer_to_f32({SampleFormat::S32, 1, 2, s32}, l, r));
  const float inf = std::numeric_limits<float>::infinity();
  const float f32[] = {0.25f, std::numeric_limits<float>::quiet_NaN(), inf, -inf, 1.5f};
  ASSERT_TRUE(audio_buffer_to_f32({SampleFormat::F32, 1, 5, f32}, l, r));

  // Each integer format is divided by its full scale: 16384 / 32768 = 0.5 for s16, 4194304 / 2^23
  // = 0.5 for s24, 2^30 / 2^31 = 0.5 for s32; floats pass through unclamped (1.5 stays), but NaN
  // and both infinities become 0.
  const std::vector<float> expected = {32767.0f / 32768.0f, -1.0f, 0.5f,  // s16
                                       0.5f, -1.0f, static_cast<float>(8388607.0 / 8388608.0),  // s24
                                       -1.0f, 0.5f,  // s32
                                       0.25f, 0.0f, 0.0f, 0.0f, 1.5f};  // f32: non-finite -> 0
  EXPECT_EQ(l, expected);
  EXPECT_TRUE(r.empty());
}

TEST(AudioBufferToF32, UnsupportedFormatsAppendNothing) {
  // Sixteen zero bytes cover two frames of the widest format listed (F64: 2 × 8 bytes).
  const std::uint8_t bytes[16] = {};
  for (const auto format : {SampleFormat::U8, SampleFormat::S8, SampleFormat::U16, SampleFormat::U24,
                            SampleFormat::U32, SampleFormat::F64}) {
    std::vector<float> l{1.0f}, r;
    auto result = audio_buffer_to_f32({format, 1, 2, bytes}, l, r);
    ASSERT_FALSE(result) << sample_format_name(format);
    EXPECT_EQ(result.error().message, "Unsupported audio buffer format");
    // l started with one value and still has one: a refused block appends nothing.
    EXPECT_EQ(l.size(), 1u);
  }
}

TEST(AudioBufferToF32, KeepsTheFirstTwoChannels) {
  // With three channels only the first two are kept: 3 and 6 are dropped.
  const std::int16_t three[] = {1, 2, 3, 4, 5, 6};  // two frames of three channels
  std::vector<float> l, r;
  ASSERT_TRUE(audio_buffer_to_f32({SampleFormat::S16, 3, 2, three}, l, r));
  EXPECT_EQ(l, (std::vector<float>{1 / 32768.0f, 4 / 32768.0f}));
  EXPECT_EQ(r, (std::vector<float>{2 / 32768.0f, 5 / 32768.0f}));
  // A block of zero frames succeeds and adds nothing.
  ASSERT_TRUE(audio_buffer_to_f32({SampleFormat::S16, 2, 0, three}, l, r));
  EXPECT_EQ(l.size(), 2u);
}

// ---------------------------------------------------------------------------
// WAV and AIFF written byte by byte

TEST(DecodeWav, PcmAndFloatDepths) {
  {
    auto d = decode_all(test::wav_pcm16(1, 44100, {32767, -32768, 0}), "wav");
    ASSERT_TRUE(d) << d.error().full_text();
    EXPECT_EQ(d->left, (std::vector<float>{32767.0f / 32768.0f, -1.0f, 0.0f}));
    EXPECT_EQ(d->info.sample_rate, 44100u);
    EXPECT_EQ(d->info.container, Container::Wav);
  }
  {
    // 24-bit little-endian PCM; -1 maps to -2^-23 and the largest value to just under 1.
    auto d = decode_all(test::wav_bytes(1, 1, 48000, 24, test::pcm_le({4194304, -1, 8388607}, 24)));
    ASSERT_TRUE(d) << d.error().full_text();
    EXPECT_EQ(d->left, (std::vector<float>{0.5f, static_cast<float>(-1 * 0x1p-23),
                                           static_cast<float>(8388607 * 0x1p-23)}));
  }
  {
    // The most negative 32-bit sample maps to exactly -1.
    auto d = decode_all(test::wav_bytes(1, 1, 48000, 32, test::pcm_le({1 << 30, -(1ll << 31)}, 32)));
    ASSERT_TRUE(d) << d.error().full_text();
    EXPECT_EQ(d->left, (std::vector<float>{0.5f, -1.0f}));
  }
  {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Interleaved stereo float: left gets 0.5 and -2.0 (out of range, kept), right gets the NaN as
    // 0 and 0.25.
    auto d = decode_all(test::wav_float(2, 22050, {0.5f, nan, -2.0f, 0.25f}));
    ASSERT_TRUE(d) << d.error().full_text();
    EXPECT_EQ(d->left, (std::vector<float>{0.5f, -2.0f}));
    EXPECT_EQ(d->right, (std::vector<float>{0.0f, 0.25f}));
  }
}

TEST(DecodeWav, EightBitAndDoubleAreRefused) {
  // The first wav_bytes argument is the WAV format tag: 1 for integer PCM, 3 for IEEE float.
  const Bytes u8 = test::wav_bytes(1, 1, 8000, 8, {0x80, 0xFF, 0x00, 0x10});
  const Bytes f64 = test::wav_bytes(3, 1, 8000, 64, test::doubles_le({0.5, -0.5}));
  for (const Bytes* file : {&u8, &f64}) {
    auto d = decode_all(*file, "wav");
    ASSERT_FALSE(d);
    // The file opens, but its 8-bit or 64-bit blocks are refused by the float conversion, so that
    // error ends decoding.
    EXPECT_EQ(d.error().message, "Unsupported audio buffer format");
  }
}

TEST(DecodeWav, ThreeChannelsKeepTwo) {
  auto d = decode_all(test::wav_pcm16(3, 44100, {100, 200, 300, -100, -200, -300}));
  ASSERT_TRUE(d) << d.error().full_text();
  // info still reports all three channels although only two reach the output.
  EXPECT_EQ(d->info.channels, 3u);
  EXPECT_EQ(d->left, (std::vector<float>{100 / 32768.0f, -100 / 32768.0f}));
  EXPECT_EQ(d->right, (std::vector<float>{200 / 32768.0f, -200 / 32768.0f}));
}

TEST(DecodeAiff, BigEndianPcm) {
  // AIFF samples are big-endian; the interleaved values split as left 16384, 32767 and right
  // -16384, 1.
  auto d = decode_all(test::aiff_pcm(2, 32000, 16, {16384, -16384, 32767, 1}), "aiff");
  ASSERT_TRUE(d) << d.error().full_text();
  EXPECT_EQ(d->info.container, Container::Aiff);
  EXPECT_EQ(d->info.sample_rate, 32000u);
  EXPECT_EQ(d->left, (std::vector<float>{0.5f, 32767 / 32768.0f}));
  EXPECT_EQ(d->right, (std::vector<float>{-0.5f, 1 / 32768.0f}));

  auto d24 = decode_all(test::aiff_pcm(1, 44100, 24, {4194304, -4194304}));
  ASSERT_TRUE(d24) << d24.error().full_text();
  EXPECT_EQ(d24->left, (std::vector<float>{0.5f, -0.5f}));

  // 8-bit AIFF meets the same conversion refusal as 8-bit WAV.
  auto d8 = decode_all(test::aiff_pcm(1, 44100, 8, {64, -64}));
  ASSERT_FALSE(d8);
  EXPECT_EQ(d8.error().message, "Unsupported audio buffer format");
}

// ---------------------------------------------------------------------------
// Codecs written through libsndfile

class DecodeCodecs : public ::testing::Test {
 protected:
  // Each test gets its own temporary folder, removed again after the test.
  void SetUp() override { dir_ = test::temp_folder("decode-codecs"); }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

// Largest absolute difference between two signals over their common length.
float max_error(const std::vector<float>& a, const std::vector<float>& b) {
  float worst = 0.0f;
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) worst = std::max(worst, std::fabs(a[i] - b[i]));
  return worst;
}

TEST_F(DecodeCodecs, LosslessAndCompandedFormatsMatchTheSource) {
  // 4000 frames of a 440 Hz sine at 44.1 kHz with amplitude 0.6.
  const auto signal = test::sine(4000, 440.0, 44100.0, 0.6);
  struct Case {
    const char* name;
    int format;
    float tolerance;
    // Frames at the front left out of the comparison.
    std::size_t settle = 0;  // ADPCM adapts its step size over the first frames
  };
  const Case cases[] = {
      // libsndfile writes floats at a scale of 32767 but we read at 32768.
      {"pcm16.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2.0f / 32768},
      {"pcm24.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 2.0f / 8388608},
      {"ulaw.wav", SF_FORMAT_WAV | SF_FORMAT_ULAW, 0.03f},
      {"alaw.wav", SF_FORMAT_WAV | SF_FORMAT_ALAW, 0.03f},
      {"ima.wav", SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM, 0.05f, 200},
      {"ms.wav", SF_FORMAT_WAV | SF_FORMAT_MS_ADPCM, 0.05f, 200},
      {"float.aiff", SF_FORMAT_AIFF | SF_FORMAT_FLOAT, 0.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = dir_ / c.name;
    ASSERT_TRUE(test::write_with_sndfile(path, c.format, 1, 44100, signal));
    auto d = decode_file(path);
    ASSERT_TRUE(d) << d.error().full_text();
    EXPECT_EQ(d->info.sample_rate, 44100u);
    // ADPCM fills its last block with silence.
    if (c.settle == 0) {
      EXPECT_EQ(d->left.size(), signal.size());
    }
    // For ADPCM the decoded length may exceed the source but must never fall short, which the
    // iterators below rely on.
    ASSERT_GE(d->left.size(), signal.size());
    // Compares frames settle up to the source length, which drops any ADPCM padding at the end.
    const std::vector<float> got(d->left.begin() + static_cast<std::ptrdiff_t>(c.settle),
                                 d->left.begin() + static_cast<std::ptrdiff_t>(signal.size()));
    const std::vector<float> want(signal.begin() + static_cast<std::ptrdiff_t>(c.settle), signal.end());
    EXPECT_LE(max_error(got, want), c.tolerance);
    EXPECT_TRUE(d->right.empty());
  }
}

TEST_F(DecodeCodecs, OggVorbisStereo) {
  // Half a second per channel: 300 Hz at 0.5 on the left, 600 Hz at 0.25 on the right.
  const auto left = test::sine(22050, 300.0, 44100.0, 0.5);
  const auto right = test::sine(22050, 600.0, 44100.0, 0.25);
  std::vector<float> interleaved;
  for (std::size_t i = 0; i < left.size(); ++i) {
    interleaved.push_back(left[i]);
    interleaved.push_back(right[i]);
  }
  const auto path = dir_ / "tone.ogg";
  ASSERT_TRUE(test::write_with_sndfile(path, SF_FORMAT_OGG | SF_FORMAT_VORBIS, 2, 44100, interleaved));
  auto d = decode_file(path);
  ASSERT_TRUE(d) << d.error().full_text();
  EXPECT_EQ(d->info.container, Container::Ogg);
  // Vorbis must give back exactly the source length on both channels, not a padded one.
  ASSERT_EQ(d->left.size(), left.size());
  ASSERT_EQ(d->right.size(), right.size());
  // Lossy: compare in the middle, away from the codec's edges.
  std::vector<float> mid_l(d->left.begin() + 2000, d->left.end() - 2000);
  std::vector<float> ref_l(left.begin() + 2000, left.end() - 2000);
  std::vector<float> mid_r(d->right.begin() + 2000, d->right.end() - 2000);
  std::vector<float> ref_r(right.begin() + 2000, right.end() - 2000);
  EXPECT_LE(max_error(mid_l, ref_l), 0.05f);
  EXPECT_LE(max_error(mid_r, ref_r), 0.05f);
}

// A noise burst has one clear correlation peak, unlike a tone.
std::vector<float> noise_burst(std::size_t silence, std::size_t length, std::size_t total) {
  std::vector<float> out(total, 0.0f);
  // A fixed seed keeps the burst, and so the lag found, the same on every run.
  std::minstd_rand rng(7);
  std::uniform_real_distribution<float> dist(-0.5f, 0.5f);
  // Samples from silence to silence + length are random; the bound on total stops the burst from
  // writing past the buffer.
  for (std::size_t i = silence; i < silence + length && i < total; ++i) out[i] = dist(rng);
  return out;
}

// Slides the source along the decoded signal for lags 0 to max_lag and returns the lag with the
// largest dot product; on a tie the earlier lag wins.
std::size_t best_lag(const std::vector<float>& decoded, const std::vector<float>& source, std::size_t max_lag) {
  std::size_t best = 0;
  // Any real score beats this, so lag 0 always sets the first best.
  double best_score = -1e300;
  for (std::size_t lag = 0; lag <= max_lag; ++lag) {
    double score = 0.0;
    for (std::size_t i = 0; i + lag < decoded.size() && i < source.size(); ++i)
      score += static_cast<double>(decoded[i + lag]) * source[i];
    if (score > best_score) {
      best_score = score;
      best = lag;
    }
  }
  return best;
}

TEST_F(DecodeCodecs, Mp3KeepsTheDecoderDelayAtTheFront) {
  // LAME delays the signal by 576 frames and the decoder adds 529: with gapless
  // trimming off, audio from frame n of the source comes out at frame n + 1105.
  const auto source = noise_burst(3000, 4410, 22050);
  const auto path = dir_ / "burst.mp3";
  ASSERT_TRUE(test::write_with_sndfile(path, SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 1, 44100, source))
      << "libsndfile could not encode MP3 (libmp3lame missing?)";
  auto d = decode_file(path);
  ASSERT_TRUE(d) << d.error().full_text();
  EXPECT_EQ(d->info.container, Container::Mp3);
  EXPECT_EQ(d->info.sample_rate, 44100u);
  // The search range of 2000 frames covers the expected 1105.
  EXPECT_EQ(best_lag(d->left, source, 2000), 1105u);
  // The silence before the burst stays silent up to the delayed onset (MP3
  // pre-echo may reach a little ahead of it).
  float early = 0.0f;
  // Checks frames up to 3000 + 1105 - 600 = 3505, leaving 600 frames before the onset for
  // pre-echo.
  for (std::size_t i = 0; i < 3000 + 1105 - 600; ++i) early = std::max(early, std::fabs(d->left[i]));
  EXPECT_LT(early, 0.01f);
  // The same bytes decode whatever the name says: the content is sniffed.
  auto renamed = decode_all(test::read_file(path), "wav");
  ASSERT_TRUE(renamed);
  // Decoding with the wrong hint gives the same samples.
  EXPECT_EQ(renamed->left, d->left);
}

// ---------------------------------------------------------------------------
// Probe errors

TEST(DecodeProbe, UnknownBytesFailTheProbe) {
  // Eight fixed leading bytes padded with zeros to 200 bytes, a prefix that matches none of the
  // sniffed signatures.
  const Bytes ncw = [] {
    Bytes b = {0x01, 0xA8, 0x9E, 0xD6, 0x30, 0x01, 0x00, 0x00};
    b.resize(200, 0);
    return b;
  }();
  const Bytes text = {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '!', '!'};
  const Bytes empty;
  for (const Bytes* b : {&ncw, &text, &empty}) {
    auto d = decode_all(*b, "wav");
    ASSERT_FALSE(d);
    EXPECT_EQ(d.error().message, "Failed to probe audio format");
    // A failed probe keeps the lower-level error as its cause.
    EXPECT_NE(d.error().cause, nullptr);
  }
}

TEST(DecodeProbe, DamagedHeadersAndUnknownCodecs) {
  // A RIFF/WAVE file whose format chunk is cut off.
  Bytes cut = test::wav_pcm16(1, 44100, {1, 2, 3});
  // 24 bytes keep the 12-byte RIFF/WAVE header and the 8-byte fmt chunk header but only 4 bytes of
  // the fmt body.
  cut.resize(24);
  auto d = decode_all(cut, "wav");
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().message, "Failed to probe audio format");

  // An Ogg page whose only stream is not audio we know.
  Bytes ogg = {'O', 'g', 'g', 'S', 0, 2};
  ogg.resize(26, 0);
  ogg.push_back(1);   // one segment
  ogg.push_back(16);  // of 16 bytes
  for (const char c : std::string("fishead\0\0\0\0\0\0\0\0\0", 16)) ogg.push_back(static_cast<std::uint8_t>(c));
  auto o = decode_all(ogg, "ogg");
  ASSERT_FALSE(o);
  // Here the container is recognised, so the error is about the missing track, not the probe.
  EXPECT_EQ(o.error().message, "No valid audio track found");
}

TEST(DecodeProbe, SniffsSignatures) {
  auto sniff = [](std::initializer_list<int> bytes) {
    std::vector<std::uint8_t> b;
    for (int v : bytes) b.push_back(static_cast<std::uint8_t>(v));
    return sniff_container(b.data(), b.size());
  };
  EXPECT_EQ(sniff({'f', 'L', 'a', 'C', 0}), Container::Flac);
  EXPECT_EQ(sniff({'O', 'g', 'g', 'S', 0}), Container::Ogg);
  EXPECT_EQ(sniff({'I', 'D', '3', 4, 0, 0, 0, 0, 0, 0}), Container::Mp3);
  EXPECT_EQ(sniff({0xFF, 0xFB, 0x90, 0xC4}), Container::Mp3);   // MPEG-1 layer III
  EXPECT_EQ(sniff({0xFF, 0xF1, 0x50, 0x80}), std::nullopt);     // ADTS AAC, not MPEG audio
  EXPECT_EQ(sniff({0xFF, 0xFB, 0xF0, 0xC4}), std::nullopt);     // bitrate index 15
  // A RIFF file whose form type is not WAVE is not taken as WAV.
  EXPECT_EQ(sniff({'R', 'I', 'F', 'F', 0, 0, 0, 0, 'A', 'V', 'I', ' '}), std::nullopt);
}

// ---------------------------------------------------------------------------
// Buffered source

TEST(BufferedSource, RandomReadsAndSeeksMatchTheBytes) {
  Bytes bytes(100000);
  std::minstd_rand rng(3);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
  // A 4096-byte buffer, smaller than most reads below (up to 10000 bytes), so reads cross buffer
  // refills.
  auto source = buffered_stream(memory_stream(bytes), 4096);
  EXPECT_EQ(*source->size(), bytes.size());
  // A seek to before position 0 fails.
  EXPECT_FALSE(source->seek(file_access::vfs::SeekFrom::Current, -1));
  // Start positions reach 100 bytes past the end, where a read must return 0 bytes.
  std::uniform_int_distribution<std::size_t> pos(0, bytes.size() + 100), len(0, 10000);
  for (int i = 0; i < 300; ++i) {
    const std::size_t at = pos(rng), want = len(rng);
    ASSERT_EQ(*source->seek(file_access::vfs::SeekFrom::Start, static_cast<std::int64_t>(at)), at);
    std::vector<std::uint8_t> got(want);
    std::size_t total = 0;
    // read may return fewer bytes than asked, so it is called until the request is met or it
    // returns 0 at the end.
    while (total < want) {
      auto n = source->read(got.data() + total, want - total);
      ASSERT_TRUE(n);
      if (*n == 0) break;
      total += *n;
    }
    // Expected count: 0 at or past the end, else the request cut to the bytes left, e.g. at =
    // 99990 with want = 50 gives 10.
    const std::size_t expect = at >= bytes.size() ? 0 : std::min(want, bytes.size() - at);
    ASSERT_EQ(total, expect);
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(total),
                           bytes.begin() + static_cast<std::ptrdiff_t>(std::min(at, bytes.size()))));
    // The position moves by exactly the bytes read, starting from the seek target.
    EXPECT_EQ(source->position(), at + total);
  }
}

}  // namespace
}  // namespace quiravo::file_access::audio_decode
