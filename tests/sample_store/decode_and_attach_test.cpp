// decode_and_attach end to end over files on disk and in packs: the size cap at
// its exact boundary (sparse files), the reader choice by extension (NCW) against
// the content sniffing of the rest, dual-mono and channel handling, downsampling
// only (with sidecar positions scaled), 16-bit storage, names and locations.
#include "sample_store/decode.h"

#include "support/audio_fixtures.h"
#include "support/pack_writer.h"

#include <gtest/gtest.h>

#include <cmath>

namespace quiravo::sample_store {
using namespace quiravo::file_access;
namespace {

namespace fs = std::filesystem;
using quiravo::testing::TempDir;

// Pack members are given as strings, so the fixture bytes are copied into one.
std::string as_string(const test::Bytes& b) { return std::string(b.begin(), b.end()); }

// A mono 16-bit NCW file of `frames` frames of a constant value.
test::Bytes ncw_constant(std::uint32_t frames, std::int32_t value, std::uint32_t rate = 44100) {
  // One block per 512 frames, rounded up, so 1000 frames take two blocks.
  const std::uint32_t blocks = (frames + 511) / 512;
  test::Bytes b;
  test::put_be(b, 0x01A89ED630010000ull, 8);
  test::put_le(b, 1, 2);
  test::put_le(b, 16, 2);
  test::put_le(b, rate, 4);
  test::put_le(b, frames, 4);
  test::put_le(b, 120, 4);
  // The value written here is the byte position just past the table below, which starts at 120 and
  // holds blocks + 1 four-byte entries.
  test::put_le(b, 120 + 4 * (blocks + 1), 4);
  b.resize(120, 0);
  // blocks + 1 offsets, 16 bytes apart: one per block plus one past the last. This matches the 16
  // bytes each block writes below.
  for (std::uint32_t i = 0; i <= blocks; ++i) test::put_le(b, 16 * i, 4);
  for (std::uint32_t i = 0; i < blocks; ++i) {
    test::put_le(b, 0x3E9A0C16, 4);
    // Each block stores the constant as its value; 16384 reads back as 0.5.
    test::put_le(b, static_cast<std::uint32_t>(value), 4);
    test::put_le(b, 0, 8);  // bits 0: a constant group
  }
  return b;
}

// Decodes as note 60 with no location given. The sidecar is still found from the file's own
// folder, as the downsampling test shows.
Result<LoadedSample> decode(const fs::path& path, DecodeSettings settings = {}) {
  return decode_and_attach(path, 60, std::nullopt, settings);
}

TEST(DecodeAndAttach, SizeCapBoundary) {
  TempDir dir;
  // The first size is exactly the cap named in the error below and decodes; one byte more is
  // refused.
  for (const std::uint64_t size : {std::uint64_t{104857600}, std::uint64_t{104857601}}) {
    const fs::path path = dir / ("big" + std::to_string(size) + ".wav");
    // A WAV header whose data chunk runs to the end of a sparse file of silence.
    test::Bytes header = test::wav_pcm16(1, 8000, {});
    // Bytes 40 to 43 of the canonical 44-byte header hold the data length. Writing size − 44 there
    // makes the data run to the end of the file.
    for (int i = 0; i < 4; ++i) header[40 + i] = static_cast<std::uint8_t>((size - 44) >> (8 * i));
    test::write_file(path, header);
    // resize_file extends the file with zeros, so the body is sparse silence.
    fs::resize_file(path, size);
    auto s = decode(path);
    if (size == 104857600) {
      ASSERT_TRUE(s) << s.error().full_text();
      // At 8000 Hz mono 16-bit the data is far longer than 60 s, so decoding stops at 480000
      // frames.
      EXPECT_EQ(s->frame_count(), 60u * 8000);  // cut at 60 s
    } else {
      ASSERT_FALSE(s);
      EXPECT_EQ(s.error().message,
                "Sample file too large: " + path.string() + " is 104857601 bytes (cap 104857600)");
    }
  }
  // A missing file fails at stat, and the underlying error is kept as the cause.
  auto missing = decode(dir / "none.wav");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "Failed to stat audio file: " + (dir / "none.wav").string());
  EXPECT_NE(missing.error().cause, nullptr);
}

TEST(DecodeAndAttach, ReaderChosenByExtension) {
  TempDir dir;
  // The extension check ignores case, so .NCW picks the NCW reader.
  test::write_file(dir / "upper.NCW", ncw_constant(1000, 16384));
  auto ncw = decode(dir / "upper.NCW");
  ASSERT_TRUE(ncw) << ncw.error().full_text();
  EXPECT_EQ(ncw->frame_count(), 1000u);
  EXPECT_EQ(ncw->left.f32()[999], 0.5f);
  EXPECT_EQ(ncw->sample_rate, 44100u);

  // Once the NCW reader is chosen there is no fallback to sniffing, so WAV bytes under .ncw fail
  // as NCW.
  test::write_file(dir / "wave.ncw", test::wav_pcm16(1, 44100, {1, 2, 3}));
  auto wav_as_ncw = decode(dir / "wave.ncw");
  ASSERT_FALSE(wav_as_ncw);
  EXPECT_EQ(wav_as_ncw.error().message, "Failed to decode NCW file: " + (dir / "wave.ncw").string());

  // NCW bytes under .wav go to the probe, which does not recognise them.
  test::write_file(dir / "ncw.wav", ncw_constant(1000, 16384));
  auto ncw_as_wav = decode(dir / "ncw.wav");
  ASSERT_FALSE(ncw_as_wav);
  EXPECT_EQ(ncw_as_wav.error().message, "Failed to probe audio format");

  // Other names decode by content: a FLAC file called .wav is still FLAC.
  ASSERT_TRUE(test::write_with_sndfile(dir / "flac.wav", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 1, 22050,
                                       std::vector<float>(100, 0.5f)));
  auto flac = decode(dir / "flac.wav");
  ASSERT_TRUE(flac) << flac.error().full_text();
  EXPECT_EQ(flac->frame_count(), 100u);
  EXPECT_EQ(flac->sample_rate, 22050u);

  // A valid header with no frames is an error, not an empty sample.
  test::write_file(dir / "empty.wav", test::wav_pcm16(1, 44100, {}));
  auto empty = decode(dir / "empty.wav");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message, "No audio data decoded from file");
}

TEST(DecodeAndAttach, ChannelsAndDualMono) {
  TempDir dir;
  std::vector<std::int16_t> same, differ;
  for (int i = 0; i < 500; ++i) {
    // In "same" both channels carry i; in "differ" the right channel departs only at frame 250.
    same.insert(same.end(), {static_cast<std::int16_t>(i), static_cast<std::int16_t>(i)});
    differ.insert(differ.end(), {static_cast<std::int16_t>(i), static_cast<std::int16_t>(i == 250 ? 0 : i)});
  }
  test::write_file(dir / "same.wav", test::wav_pcm16(2, 44100, same));
  test::write_file(dir / "differ.wav", test::wav_pcm16(2, 44100, differ));
  test::write_file(dir / "three.wav", test::wav_pcm16(3, 44100, {1, 2, 3, 4, 5, 6}));
  auto s = decode(dir / "same.wav");
  ASSERT_TRUE(s);
  // Equal channels collapse to mono: right is empty and is not in 16-bit form.
  EXPECT_TRUE(s->right.empty());
  EXPECT_FALSE(s->right.is_i16());
  auto d = decode(dir / "differ.wav");
  ASSERT_TRUE(d);
  // One differing frame in 500 is enough to keep both channels.
  EXPECT_EQ(d->right.size(), 500u);
  auto t = decode(dir / "three.wav");
  ASSERT_TRUE(t);
  // With three channels, right takes the second one: frame 1 is {4, 5, 6}, so the value is 5 /
  // 32768.
  EXPECT_EQ(t->right.f32()[1], 5 / 32768.0f);
}

TEST(DecodeAndAttach, DownsamplesOnlyAndScalesSidecarPositions) {
  TempDir dir;
  const fs::path folder = dir / "Grand Piano";
  fs::create_directories(folder);
  test::write_file(folder / "060_dyn2.wav", test::wav_float(1, 96000, test::sine(9600, 440.0, 96000.0)));
  test::write_file(folder / "061_dyn2.wav", test::wav_float(1, 44100, test::sine(4410, 440.0, 44100.0)));
  // The sidecar key here includes the .wav extension, and its loop is still applied below.
  quiravo::testing::write_file(folder / "samples.json",
                               R"({"calc": "w", "060_dyn2.wav": {"loop_start": 1001, "loop_end": 2001}})");

  // 96 kHz to 44.1 kHz turns 9600 frames into 4410. The name joins the folder's name and the file
  // name.
  auto down = decode(folder / "060_dyn2.wav", DecodeSettings{44100, false});
  ASSERT_TRUE(down) << down.error().full_text();
  EXPECT_EQ(down->sample_rate, 44100u);
  EXPECT_EQ(down->frame_count(), 4410u);
  EXPECT_EQ(down->name, "Grand Piano/060_dyn2.wav");
  EXPECT_EQ(down->note, 60);

  auto half = decode(folder / "060_dyn2.wav", DecodeSettings{48000, false});
  ASSERT_TRUE(half);
  EXPECT_EQ(half->frame_count(), 4800u);
  // Loop positions scale with the audio: 1001 and 2001 at 96 kHz become 501 and 1001 at 48 kHz,
  // with halves rounding up.
  EXPECT_EQ(*half->loop, (std::pair<std::uint32_t, std::uint32_t>{501, 1001}));

  // A target above the file's rate is not applied, so the 44.1 kHz file stays as it is.
  auto kept = decode(folder / "061_dyn2.wav", DecodeSettings{48000, false});
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->sample_rate, 44100u);
  EXPECT_EQ(kept->frame_count(), 4410u);
  // A zero target means no resampling, and the loop stays unscaled.
  auto zero = decode(folder / "060_dyn2.wav", DecodeSettings{0, false});
  ASSERT_TRUE(zero);
  EXPECT_EQ(zero->sample_rate, 96000u);
  EXPECT_EQ(*zero->loop, (std::pair<std::uint32_t, std::uint32_t>{1001, 2001}));
}

TEST(DecodeAndAttach, SixteenBitStorage) {
  TempDir dir;
  test::write_file(dir / "half.wav", test::wav_float(1, 44100, {0.5f, -0.25f, 0.0f}));
  test::write_file(dir / "loud.wav", test::wav_float(2, 44100, {2.0f, 0.5f, -1.0f, 0.25f}));
  auto half = decode(dir / "half.wav", DecodeSettings{std::nullopt, true});
  ASSERT_TRUE(half);
  // A peak of 0.5 still gets scale 1/32767, so quieter audio is not raised: 0.5 → 16384 and −0.25
  // → −8192.
  ASSERT_TRUE(half->left.is_i16());
  EXPECT_EQ(std::vector<std::int16_t>(half->left.i16().begin(), half->left.i16().end()),
            (std::vector<std::int16_t>{16384, -8192, 0}));
  EXPECT_FLOAT_EQ(half->left.scale(), 1.0f / 32767);
  EXPECT_TRUE(half->right.empty());
  EXPECT_FALSE(half->right.is_i16());

  auto loud = decode(dir / "loud.wav", DecodeSettings{std::nullopt, true});
  ASSERT_TRUE(loud);
  // A 2.0 peak sets the scale to 2/32767, so that peak stores as 32767. Each channel has its own
  // scale: the right one, peaking at 0.5, keeps 1/32767.
  EXPECT_FLOAT_EQ(loud->left.scale(), 2.0f / 32767);
  EXPECT_EQ(loud->left.i16()[0], 32767);
  ASSERT_TRUE(loud->right.is_i16());
  EXPECT_FLOAT_EQ(loud->right.scale(), 1.0f / 32767);

  // Without store_16bit the samples stay float.
  auto plain = decode(dir / "half.wav");
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->left.is_i16());
  EXPECT_EQ(plain->left.f32()[0], 0.5f);
}

TEST(DecodeAndAttach, PackMembersDecodeLikeLooseFiles) {
  TempDir dir;
  const fs::path folder = dir / "Harp";
  const auto wav = as_string(test::wav_pcm16(1, 22050, {8192, -8192, 4096}));
  // The pack sits in Harp. Its members under hi/ are reached through paths that exist only inside
  // the pack.
  quiravo::testing::write_file(folder / "Harp.quiravo",
                               quiravo::testing::pack_of({{"hi/062_dyn1.wav", wav},
                                                          {"hi/samples.json", R"({"calc": "w", "062_dyn1": {"start_trim": 2}})"}}));
  auto s = decode_and_attach(folder / "hi" / "062_dyn1.wav", 62, SampleLocation{folder / "hi", "062_dyn1"}, {});
  ASSERT_TRUE(s) << s.error().full_text();
  EXPECT_EQ(s->frame_count(), 3u);
  // 8192 / 32768 = 0.25.
  EXPECT_EQ(s->left.f32()[0], 0.25f);
  EXPECT_EQ(s->name, "hi/062_dyn1.wav");
  EXPECT_EQ(s->start_trim, 2u);  // from the member hi/samples.json

  // A name absent from the pack gives the same stat error as a missing loose file.
  auto missing = decode(folder / "hi" / "063_dyn1.wav");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "Failed to stat audio file: " + (folder / "hi" / "063_dyn1.wav").string());
}

TEST(DecodeAndAttach, LocationFromPath) {
  EXPECT_EQ(location_from_path("/a/Grand/060_dyn2.wav").stem, "060_dyn2");
  EXPECT_EQ(location_from_path("/a/Grand/060_dyn2.wav").folder, fs::path("/a/Grand"));
  // A leading dot does not start an extension, and only the last extension is dropped.
  EXPECT_EQ(location_from_path("/a/b/.hidden").stem, ".hidden");
  EXPECT_EQ(location_from_path("/a/b/x.tar.gz").stem, "x.tar");
  // A stem that is not valid UTF-8 comes out empty.
  EXPECT_EQ(location_from_path("/a/b/bad\xFF.wav").stem, "");
  // A bare file name has no folder.
  EXPECT_FALSE(location_from_path("loose.wav").folder);
  EXPECT_EQ(sample_display_name("/lib/Grand Piano/60_dyn2.wav"), "Grand Piano/60_dyn2.wav");
  // With no parent folder, the display name is a slash followed by the file name.
  EXPECT_EQ(sample_display_name("60.wav"), "/60.wav");
  // Invalid byte sequences in display names are replaced, not dropped, and the name is kept.
  EXPECT_EQ(sample_display_name("/lib/Bad\xFF/60\xE2\x82.wav"), "Bad\xEF\xBF\xBD/60\xEF\xBF\xBD.wav");
}

}  // namespace
}  // namespace quiravo::sample_store
