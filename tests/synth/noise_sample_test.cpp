// Noise clips from generated WAV, FLAC and MP3 files in a scratch "_samples"
// folder: which clip a patch asks for, file lookup and the names that cannot
// reach outside the folder, root notes, channel mixing and resampling, the MP3
// delay, the size and length limits with their warnings, and the cache.
#include "synth/noise_sample.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "paths_log/app_paths.h"
#include "support/audio_fixtures.h"
#include "file_access/decode_frames.h"
#include "file_access/resample.h"
#include "support/scratch.h"
#include "file_access/vfs.h"

namespace quiravo::synth {
namespace {

namespace fs = std::filesystem;
using quiravo::testing::RecordingLogger;
using quiravo::testing::TempDir;

// Each test gets a fresh writable root inside its own temporary directory, so the synth presets
// "_samples" folder that load_noise_clip searches is empty apart from the files the test writes.
// The clip cache is cleared on entry and exit so that a clip cached by one test under the same
// name and rate is never returned to another.
class NoiseClips : public ::testing::Test {
 protected:
  NoiseClips() {
    // The path state is reset before the root is set, so presets_dir is derived from this test's
    // directory and not from a root left over from an earlier test.
    paths_log::app_paths::testing::reset_for_tests();
    paths_log::app_paths::set_writable_root(dir.path());
    samples = paths_log::app_paths::presets_dir(paths_log::app_paths::PresetKind::SynthPresets) / "_samples";
    // Cleared before any file is written, so the first load of every name in the test decodes from
    // disk.
    testing::clear_noise_clip_cache();
    fs::create_directories(samples);
  }
  // The body runs before the members are destroyed, so the cache and the path state are both
  // released while dir still exists.
  ~NoiseClips() override {
    testing::clear_noise_clip_cache();
    paths_log::app_paths::testing::reset_for_tests();
  }

  // A mono 16-bit WAV of the given values.
  void wav(const std::string& file, std::uint32_t rate, const std::vector<std::int16_t>& values, std::uint16_t channels = 1) {
    // With channels above 1 the values are interleaved frames, as in the stereo test's L,R pairs.
    // The name may contain "../" or a subfolder, which lets the tests place real files where
    // refused names would point.
    test::write_file(samples / file, test::wav_pcm16(channels, rate, values));
  }

  // Counts only the records whose target is the noise-sample module, so messages from other code
  // do not change the result. Each bool comparison adds 0 or 1.
  std::size_t warnings() const {
    std::size_t n = 0;
    for (const auto& r : logger.records()) n += r.target == "quiravo::noise_sample";
    return n;
  }

  // The tests read their warnings from logger's records and counts, and every file they write
  // lives under dir.
  TempDir dir;
  fs::path samples;
  RecordingLogger logger;
};

// A blank or whitespace-only sample name with keytrack off asks for no clip. With keytrack on, a
// blank name becomes the default clip "048_C3_" followed by the noise type. A non-blank name is
// trimmed and always wins, even when keytrack is on.
TEST(NoiseClipName, WhatAPatchAsksFor) {
  struct Case {
    const char* sample;
    bool keytrack;
    NoiseType type;
    std::optional<std::string> expected;
  } cases[] = {
      {"", false, NoiseType::White, std::nullopt},
      {" \t", false, NoiseType::Pink, std::nullopt},
      {"", true, NoiseType::Pink, "048_C3_pink"},
      {"", true, NoiseType::White, "048_C3_white"},
      {"  vinyl ", false, NoiseType::White, "vinyl"},
      {"vinyl", true, NoiseType::Pink, "vinyl"},
  };
  for (const Case& c : cases) {
    SynthParams p;
    p.noise_sample = c.sample;
    p.noise_keytrack = c.keytrack;
    p.noise_type = c.type;
    // The sample is printed in quotes so that whitespace-only cases can be told apart in a
    // failure.
    EXPECT_EQ(noise_clip_name(p), c.expected) << '"' << c.sample << '"';
  }
}

// The expected values follow note = 12 * (octave + 1) + pitch class. For example, C-1 = 0, A4 =
// 12*5+9 = 69 and G9 = 12*10+7 = 127, while G#9 (128) and C-2 fall outside 0..127. Letters are
// case-insensitive, '#' or 's' raises the note and 'b' lowers it (ES2 = 40+1 = 41, Cb4 = 59), and
// '+' may mark a positive octave. A missing octave, trailing text, a doubled sign, a space, H or
// an overflowing number all give no note.
TEST(NoteNames, Parse) {
  struct Case {
    const char* text;
    std::optional<int> note;
  } cases[] = {
      {"C4", 60},  {"C3", 48},    {"C-1", 0},      {"c-1", 0},     {"G9", 127},      {"G#9", std::nullopt},
      {"A4", 69},  {"Bb3", 58},   {"bb3", 58},     {"F#2", 42},    {"fs2", 42},      {"ES2", 41},
      {"C+4", 60}, {"Cb4", 59},   {"Bb", std::nullopt}, {"B", std::nullopt}, {"H4", std::nullopt},
      {"C", std::nullopt}, {"C4x", std::nullopt}, {"C+-4", std::nullopt}, {"C-", std::nullopt}, {"", std::nullopt},
      {"C-2", std::nullopt}, {"C99999999999", std::nullopt}, {"C 4", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto note = parse_note_name(c.text);
    // Whatever integer type parse_note_name holds is widened to optional<int> before the
    // comparison.
    EXPECT_EQ(note ? std::optional<int>(*note) : std::nullopt, c.note) << c.text;
  }
}

// A clip with a default name is scaled by 4 over its decoded level, 1000/32768*4 for the first
// value. Its root note, 48, comes from the "048_C3" prefix.
TEST_F(NoiseClips, DefaultClipsAreLouderAndSoundAtC3) {
  wav("048_C3_pink.wav", 48000, {1000, -2000, 3000});
  SynthParams p;
  p.noise_keytrack = true;
  p.noise_type = NoiseType::Pink;
  // With keytrack on and a blank sample name, noise_clip_name gives "048_C3_pink", so the file
  // written above is the one that loads.
  const auto clip = load_noise_clip(*noise_clip_name(p), 48000.0f);
  ASSERT_TRUE(clip);
  EXPECT_EQ(clip->name, "048_C3_pink");
  EXPECT_EQ(clip->root_note, 48);
  EXPECT_EQ(clip->samples, (std::vector<float>{1000 / 32768.0f * 4, -2000 / 32768.0f * 4, 3000 / 32768.0f * 4}));
  // Another name keeps the decoded level.
  wav("plain.wav", 48000, {1000});
  // The loaded clip holds the single 16-bit value 1000 as 1000/32768, with no gain applied.
  EXPECT_EQ(load_noise_clip("plain", 48000.0f)->samples, std::vector<float>{1000 / 32768.0f});
}

// For "vinyl" the one-sample WAV wins over the 64-sample FLAC, so .wav is tried before .flac. For
// "hiss" only the FLAC exists and it loads.
TEST_F(NoiseClips, ExtensionsAreTriedInOrder) {
  wav("vinyl.wav", 48000, {100});
  ASSERT_TRUE(test::write_with_sndfile(samples / "vinyl.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 1, 48000,
                                       std::vector<float>(64, 0.5f)));
  ASSERT_TRUE(test::write_with_sndfile(samples / "hiss.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 1, 48000,
                                       std::vector<float>(64, 0.5f)));
  fs::create_directories(samples / "dir.wav");
  // This file must not match "dir": a lookup that appended the extension to the whole name would
  // never reach it, and the test expects the 8-sample FLAC instead.
  wav("dir.aiff.wav", 48000, {1});
  ASSERT_TRUE(test::write_with_sndfile(samples / "dir.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 1, 48000,
                                       std::vector<float>(8, 0.25f)));
  EXPECT_EQ(load_noise_clip("vinyl", 48000.0f)->samples.size(), 1u);
  EXPECT_EQ(load_noise_clip("hiss", 48000.0f)->samples, std::vector<float>(64, 0.5f));
  // A folder with the name of a clip file is passed over.
  EXPECT_EQ(load_noise_clip("dir", 48000.0f)->samples, std::vector<float>(8, 0.25f));
}

// Each refused name loads nothing and logs nothing. The list covers a parent reference, subfolder
// separators of both kinds, a 129-character name, non-ASCII bytes, an empty name, a name with no
// file, and "x/.". Files exist for "../x" and "a/b", so those two are refused because of their
// names.
TEST_F(NoiseClips, NamesThatCouldLeaveTheFolderLoadNothingAndLogNothing) {
  wav("x.wav", 48000, {1});
  wav("../x.wav", 48000, {1});
  fs::create_directories(samples / "a");
  wav("a/b.wav", 48000, {1});
  const std::string long_name(129, 'n');
  // Only the 120-character prefix gets a file, and the last check expects it to load.
  wav(long_name.substr(0, 120) + ".wav", 48000, {1});
  for (const std::string& name : {std::string("../x"), std::string("a/b"), long_name, std::string("caf\xc3\xa9"),
                                  std::string("a\\b"), std::string(""), std::string("missing"), std::string("x/.")}) {
    EXPECT_FALSE(load_noise_clip(name, 48000.0f)) << name;
  }
  // Refused names stay silent, unlike the decode failures tested below, which each log a warning.
  EXPECT_EQ(warnings(), 0u);
  EXPECT_TRUE(load_noise_clip("x", 48000.0f));
  EXPECT_TRUE(load_noise_clip(long_name.substr(0, 120), 48000.0f));
}

// A root is read only from a three-digit prefix whose number matches the note name after it. For
// example, "060_D4" names D4 (62) against 60 and keeps the default 48. Two digits ("60_") or a
// number above 127 ("300") also keep 48. A lowercase name such as "d4" and a missing suffix
// ("060_C4") are accepted.
TEST_F(NoiseClips, RootNoteFromTheName) {
  for (const char* name : {"060_C4_air", "060_D4_air", "air", "060_C4", "60_C4_air", "300_C4_x", "062_d4", "127_G9_top"})
    wav(std::string(name) + ".wav", 48000, {1});
  struct Case {
    const char* name;
    int root;
  } cases[] = {{"060_C4_air", 60}, {"060_D4_air", 48}, {"air", 48}, {"060_C4", 60},
               {"60_C4_air", 48},  {"300_C4_x", 48},   {"062_d4", 62}, {"127_G9_top", 127}};
  for (const Case& c : cases) {
    const auto clip = load_noise_clip(c.name, 48000.0f);
    ASSERT_TRUE(clip) << c.name;
    EXPECT_EQ(clip->root_note, c.root) << c.name;
  }
}

// 441 stereo frames at 44100 Hz become 441 * 48000 / 44100 = 480 mono frames. They are compared
// exactly with resample_linear applied to the float mean.
TEST_F(NoiseClips, StereoIsAveragedAndResampledToTheOutputRate) {
  std::vector<std::int16_t> interleaved;
  std::vector<float> mean;
  for (int i = 0; i < 441; ++i) {
    const auto l = static_cast<std::int16_t>(i * 50);
    const auto r = static_cast<std::int16_t>(-i * 20 + 7);
    interleaved.insert(interleaved.end(), {l, r});
    // Each channel is scaled by 1/32768 before the two are averaged, matching the exact comparison
    // below.
    mean.push_back((l / 32768.0f + r / 32768.0f) * 0.5f);
  }
  wav("stereo.wav", 44100, interleaved, 2);
  const auto clip = load_noise_clip("stereo", 48000.0f);
  ASSERT_TRUE(clip);
  EXPECT_EQ(clip->samples.size(), 480u);
  EXPECT_EQ(clip->samples, file_access::resample_linear(mean, 44100.0f, 48000.0f));

  // Within half a hertz of the file's rate nothing is resampled.
  wav("mono.wav", 48000, std::vector<std::int16_t>(100, 300));
  // 48000.3 Hz is within half a hertz of the file's 48000, so the 100 samples come back untouched.
  // 48000.6 Hz is not, and resampling yields 101 samples.
  EXPECT_EQ(load_noise_clip("mono", 48000.3f)->samples, std::vector<float>(100, 300 / 32768.0f));
  EXPECT_EQ(load_noise_clip("mono", 48000.6f)->samples.size(), 101u);
}

// The clip must equal the same decoder's output with its first 1105 frames dropped.
TEST_F(NoiseClips, Mp3ClipsLoseTheDecoderDelay) {
  const auto tone = test::sine(4096, 440.0, 48000.0);
  ASSERT_TRUE(test::write_with_sndfile(samples / "tone.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 1, 48000, tone));
  auto stream = file_access::vfs::vfs_open(samples / "tone.mp3");
  ASSERT_TRUE(stream.ok());
  auto decoded = file_access::decode_stream(std::move(*stream), "mp3");
  ASSERT_TRUE(decoded.ok());
  // Makes sure there is audio left after the 1105 dropped frames, so the comparison is not between
  // two empty vectors.
  ASSERT_GT(decoded->left.size(), 1105u);
  const auto clip = load_noise_clip("tone", 48000.0f);
  ASSERT_TRUE(clip);
  EXPECT_EQ(clip->samples, std::vector<float>(decoded->left.begin() + 1105, decoded->left.end()));
}

// 8 Mi - 22 samples of 2 bytes plus a 44-byte header give exactly 16777216 bytes. A file of that
// size is refused with one warning that states its size.
TEST_F(NoiseClips, OversizedFilesAndOverlongClipsAreRefusedWithAWarning) {
  std::vector<std::uint8_t> big = test::wav_pcm16(1, 48000, std::vector<std::int16_t>(8 * 1024 * 1024 - 22, 0));
  ASSERT_EQ(big.size(), 16u * 1024 * 1024);
  test::write_file(samples / "big.wav", big);
  EXPECT_FALSE(load_noise_clip("big", 48000.0f));
  EXPECT_EQ(logger.count("[noise] could not load clip 'big': sample too large (16777216 bytes)"), 1u);

  // Silence compresses far below the file limit but decodes past the frame limit.
  ASSERT_TRUE(test::write_with_sndfile(samples / "long.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 1, 48000,
                                       std::vector<float>(kMaxNoiseClipFrames + 1, 0.0f)));
  // Keeps the file below the size limit, so the refusal below can only come from the
  // decoded-length check.
  ASSERT_LT(fs::file_size(samples / "long.flac"), kMaxNoiseClipFileBytes);
  EXPECT_FALSE(load_noise_clip("long", 48000.0f));
  EXPECT_EQ(logger.count("[noise] could not load clip 'long': decoded audio is longer than 3932160 frames"), 1u);
  ASSERT_TRUE(test::write_with_sndfile(samples / "limit.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 1, 48000,
                                       std::vector<float>(kMaxNoiseClipFrames, 0.0f)));
  // Exactly kMaxNoiseClipFrames frames still load, so the frame limit is inclusive.
  const auto at_limit = load_noise_clip("limit", 48000.0f);
  ASSERT_TRUE(at_limit);
  EXPECT_EQ(at_limit->samples.size(), kMaxNoiseClipFrames);
}

// The text file fails while its format is probed, and the header-only WAV decodes to no frames.
// Each failure is logged exactly once.
TEST_F(NoiseClips, DecodeFailuresAreWarnedOnce) {
  test::write_file(samples / "junk.wav", test::Bytes{'n', 'o', 't', ' ', 'a', 'u', 'd', 'i', 'o'});
  wav("empty.wav", 48000, {});
  EXPECT_FALSE(load_noise_clip("junk", 48000.0f));
  EXPECT_FALSE(load_noise_clip("empty", 48000.0f));
  EXPECT_EQ(logger.count("[noise] could not load clip 'junk': probe: "), 1u);
  EXPECT_EQ(logger.count("[noise] could not load clip 'empty': no audio data decoded"), 1u);
  // Every record from the noise-sample module, including both failures above, is at Warn level.
  for (const auto& r : logger.records())
    if (r.target == "quiravo::noise_sample") {
      EXPECT_EQ(r.level, log::Level::Warn);
    }
}

// Trace: a44, a48, b and c fill the four slots, and hitting a44 again leaves a48 as the least
// recently used. Loading d then evicts a48, while b, c, d and a44 still return the same pointers.
TEST_F(NoiseClips, CacheKeepsFourClipsByNameAndRate) {
  for (const char* name : {"a", "b", "c", "d", "e"}) wav(std::string(name) + ".wav", 48000, {1, 2, 3});
  const auto a44 = load_noise_clip("a", 44100.0f);
  const auto a48 = load_noise_clip("a", 48000.0f);
  ASSERT_TRUE(a44 && a48);
  // The same name at two rates gives two separate cache entries.
  EXPECT_NE(a44, a48);
  EXPECT_EQ(load_noise_clip("a", 44100.4f), a44);  // the same whole-number rate
  EXPECT_EQ(load_noise_clip("a", 48000.0f), a48);

  const auto b = load_noise_clip("b", 48000.0f);
  const auto c = load_noise_clip("c", 48000.0f);
  EXPECT_EQ(load_noise_clip("a", 44100.0f), a44);  // now the most recent
  // A fifth entry pushes out the least recently used: "a" at 48000 Hz.
  const auto d = load_noise_clip("d", 48000.0f);
  EXPECT_EQ(load_noise_clip("b", 48000.0f), b);
  EXPECT_EQ(load_noise_clip("c", 48000.0f), c);
  EXPECT_EQ(load_noise_clip("d", 48000.0f), d);
  EXPECT_EQ(load_noise_clip("a", 44100.0f), a44);
  const auto a48_again = load_noise_clip("a", 48000.0f);
  // A reload after eviction decodes a new object, while the held a48 pointer stays valid because
  // entries are shared.
  EXPECT_NE(a48_again, a48);
  // The dropped clip stays whole for whoever still holds it.
  EXPECT_EQ(a48->samples, a48_again->samples);
}

}  // namespace
}  // namespace quiravo::synth
