// Timbre measurement: the envelope and spectrum measures of synthesized
// signals (attack in windows, decay in dB, the share of power above 4 kHz, the
// centroid over the fundamental), the scores, the stored object and when a
// folder needs measuring, reference picking, excerpt decoding, the menu order
// comparison, and whole folders measured by workers.
#include "catalogue/timbre.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <thread>

#include "support/audio_fixtures.h"
#include "common/json_read.h"
#include "common/json_write.h"
#include "quiravo-fx/src/real_fft.h"
#include "support/pack_writer.h"

namespace quiravo::catalogue::timbre {
namespace {

namespace fs = std::filesystem;
using quiravo::testing::pack_of;
using quiravo::testing::read_file;
using quiravo::testing::RecordingLogger;
using quiravo::testing::TempDir;
using quiravo::testing::write_file;

// At this rate a 48-sample window lasts 1 ms, so attack counted in windows reads directly as
// milliseconds.
constexpr std::uint32_t kRate = 48000;  // 48-sample envelope windows

// A sine whose amplitude is set per 48-sample window; 1000 Hz fits one period
// in each window, so every window's RMS is its amplitude over sqrt(2).
std::vector<float> shaped_sine(const std::vector<double>& amplitudes, double freq = 1000.0) {
  std::vector<float> x;
  for (std::size_t w = 0; w < amplitudes.size(); ++w) {
    for (std::size_t i = 0; i < 48; ++i) {
      // t counts from the start of the whole signal, not of the window, so the phase runs on
      // smoothly across window changes.
      const double t = static_cast<double>(w * 48 + i) / kRate;
      x.push_back(static_cast<float>(amplitudes[w] * std::sin(2.0 * std::numbers::pi * freq * t)));
    }
  }
  return x;
}

// value() makes a failed FFT creation fail the test at once.
std::unique_ptr<fx::real_fft::RealFft> make_fft() { return std::move(fx::real_fft::RealFft::create(kSpectrumSize).value()); }

TEST(MeasureReference, AttackCountsWindowsFromTenPercentToThePeak) {
  auto fft = make_fft();
  // Quiet lead-in, 10 % reached at window 3, peak at window 8, then a plateau.
  std::vector<double> amplitudes = {0.001, 0.01, 0.05, 0.12, 0.3, 0.5, 0.7, 0.9, 1.0};
  amplitudes.resize(250, 0.8);
  const auto measure = measure_reference(shaped_sine(amplitudes), kRate, 84, *fft);
  ASSERT_TRUE(measure.has_value());
  EXPECT_EQ(measure->attack, 5.0f);
  EXPECT_NEAR(measure->decay_db, 20.0 * std::log10(0.8), 1e-3);

  // A struck sound: the peak in the first window and a fall to a quarter.
  std::vector<double> struck(250);
  // A linear fall from 1.0 by 0.0075 per window reaches 0.2575 at window 99 and then holds at
  // 0.25. The peak is at window 0, so the attack is 0 and the decay is 20·log10(0.25), about
  // -12.04 dB.
  for (std::size_t w = 0; w < struck.size(); ++w) struck[w] = w < 100 ? 1.0 - 0.0075 * w : 0.25;
  const auto plucked = measure_reference(shaped_sine(struck), kRate, 84, *fft);
  ASSERT_TRUE(plucked.has_value());
  EXPECT_EQ(plucked->attack, 0.0f);
  EXPECT_NEAR(plucked->decay_db, 20.0 * std::log10(0.25), 1e-3);
}

TEST(MeasureReference, HighFrequencyShareAndCentroidOfSines) {
  auto fft = make_fft();
  const std::vector<double> steady(1000, 0.5);
  const auto low = measure_reference(shaped_sine(steady, 880.0), kRate, 69, *fft);
  ASSERT_TRUE(low.has_value());
  EXPECT_LT(low->hf_ratio, 1e-3);
  EXPECT_NEAR(low->centroid_ratio, 2.0, 0.1);  // 880 Hz over the 440 Hz of note 69

  // 9 kHz lies above the 4 kHz split, so nearly all power counts as high. The centroid ratio is
  // 9000 / 440, about 20.45.
  const auto high = measure_reference(shaped_sine(steady, 9000.0), kRate, 69, *fft);
  ASSERT_TRUE(high.has_value());
  EXPECT_GT(high->hf_ratio, 0.999);
  EXPECT_NEAR(high->centroid_ratio, 9000.0 / 440.0, 1.0);

  const auto split = measure_reference(shaped_sine(steady, 3000.0), kRate, 69, *fft);
  ASSERT_TRUE(split.has_value());
  EXPECT_LT(split->hf_ratio, 1e-3);  // just below the split
}

TEST(MeasureReference, SkipsShortSilentOrRatelessExcerpts) {
  auto fft = make_fft();
  // These are rejected: 4095 samples, a rate of 0, and a sine of amplitude 1e-4. Amplitude 2e-4 is
  // accepted, so the silence threshold lies between the two.
  EXPECT_FALSE(measure_reference(std::vector<float>(4095, 0.5f), kRate, 60, *fft).has_value());
  EXPECT_FALSE(measure_reference(std::vector<float>(8000, 0.5f), 0, 60, *fft).has_value());
  EXPECT_FALSE(measure_reference(shaped_sine(std::vector<double>(200, 1e-4)), kRate, 60, *fft).has_value());
  EXPECT_TRUE(measure_reference(shaped_sine(std::vector<double>(200, 2e-4)), kRate, 60, *fft).has_value());
}

TEST(CombineMeasures, ScoresFollowTheMeans) {
  // Mean attack 20 windows: log2(20)/log2(400) = 0.5; a 12 dB drop: 0.5.
  const TimbreInfo half = combine_measures({{1, 0, 10, -6}, {1, 0, 30, -18}});
  EXPECT_EQ(half.samples, 2u);
  EXPECT_FLOAT_EQ(half.attack_ms, 20.0f);
  EXPECT_FLOAT_EQ(half.decay_db, -12.0f);
  EXPECT_NEAR(half.pluckiness, 50.0f, 1e-3);
  EXPECT_NEAR(half.brightness, 0.0f, 1e-6);

  const TimbreInfo bright = combine_measures({{16, 0.35f, 1, 0}});
  EXPECT_NEAR(bright.brightness, 100.0f, 1e-3);
  EXPECT_NEAR(bright.pluckiness, 50.0f, 1e-3);  // instant attack, no decay

  const TimbreInfo slow = combine_measures({{4, 0.0875f, 400, -30}});
  // Brightness weighs the centroid 0.65 and the high-frequency share 0.35. Centroid 16 with share
  // 0.35 scores the full 100; centroid 4 and share 0.0875 each score half.
  EXPECT_NEAR(slow.brightness, 100.0f * (0.65f * 0.5f + 0.35f * 0.5f), 1e-3);
  EXPECT_NEAR(slow.pluckiness, 50.0f, 1e-3);  // slowest attack, full decay

  // An empty list gives the default-built TimbreInfo.
  EXPECT_EQ(combine_measures({}), TimbreInfo{});
}

TEST(TimbreJson, RoundsAndBands) {
  // Fields in order: brightness, pluckiness, centroid ratio, hf ratio, attack ms, decay dB,
  // samples. The output keeps one decimal for the scores, attack and decay, two for the centroid
  // and four for the hf ratio. The band comes from the unrounded 29.99, so it is 0 even though
  // brightness prints as 30.0.
  TimbreInfo info{29.99f, 71.26f, 3.14159f, 0.123456f, 20.04f, -12.34f, 4};
  EXPECT_EQ(json::to_pretty(timbre_json(info)),
            "{\n  \"attackMs\": 20.0,\n  \"band\": 0,\n  \"brightness\": 30.0,\n  \"centroidRatio\": 3.14,\n"
            "  \"decayDb\": -12.3,\n  \"hfRatio\": 0.1235,\n  \"pluckiness\": 71.3,\n  \"samples\": 4,\n"
            "  \"version\": 2\n}");
  // Band edges are at 30, 43 and 63, and each edge value belongs to the higher band.
  EXPECT_EQ(brightness_band(29.99f), 0);
  EXPECT_EQ(brightness_band(30.0f), 1);
  EXPECT_EQ(brightness_band(43.0f), 2);
  EXPECT_EQ(brightness_band(63.0f), 3);
  // A NaN brightness is stored as JSON null.
  info.brightness = std::nanf("");
  EXPECT_EQ(json::to_compact(*timbre_json(info).find("brightness")), "null");
}

TEST(NeedsTimbreMeasurement, OnlyTheIntegerVersionTwoIsCurrent) {
  TempDir dir;
  EXPECT_FALSE(needs_timbre_measurement(dir.path()));  // no file
  // An unparseable file such as "{" counts as not needing measurement. Every parsed document
  // without an integer version of exactly 2 needs it, so 2.0, "2" and -2 all do.
  const std::pair<const char*, bool> cases[] = {
      {"{", false},
      {"[1]", true},
      {"{}", true},
      {R"({"timbre": 5})", true},
      {R"({"timbre": {}})", true},
      {R"({"timbre": {"version": 1}})", true},
      {R"({"timbre": {"version": 2.0}})", true},
      {R"({"timbre": {"version": "2"}})", true},
      {R"({"timbre": {"version": -2}})", true},
      {R"({"timbre": {"version": 2}})", false},
  };
  for (const auto& [text, needs] : cases) {
    write_file(dir / "instrument.json", text);
    EXPECT_EQ(needs_timbre_measurement(dir.path()), needs) << text;
  }
}

TEST(PickReferenceSamples, NumberedNonReleaseSamplesPreferringDyn2) {
  TempDir dir;
  const fs::path a = dir / "a";
  // For note 60, the dyn2 file is chosen over dyn1, rel and stab_1. The result is sorted by note,
  // and notes.txt is ignored.
  for (const char* name : {"072_dyn2.wav", "060_dyn1.wav", "060_dyn2.wav", "060_rel.wav", "060_stab_1.wav", "notes.txt"}) {
    write_file(a / name, "");
  }
  EXPECT_EQ(pick_reference_samples(a),
            (std::vector<ReferenceSample>{{60, a / "060_dyn2.wav"}, {72, a / "072_dyn2.wav"}}));

  const fs::path b = dir / "b";
  // Rejected: a name without a leading number, a number of 300, and a release sample. Accepted: a
  // leading "+", an upper-case extension, a bare "48.flac". With no dyn2 to prefer, both note-48
  // files are kept.
  for (const char* name : {"piano_c4.wav", "300_x.wav", "+48_x.WAV", "48.flac", "x_rel.wav"}) write_file(b / name, "");
  EXPECT_EQ(pick_reference_samples(b), (std::vector<ReferenceSample>{{48, b / "+48_x.WAV"}, {48, b / "48.flac"}}));

  // Without samples of its own, the numbered layer folders (in a pack here).
  const fs::path c = dir / "c";
  // Only the numbered layer folders 1 and 2 inside the pack are searched, and "x" is skipped. The
  // results are ordered by note.
  write_file(c / "c.quiravo", pack_of({{"2/050_x.wav", ""}, {"1/040_x.wav", ""}, {"x/030_x.wav", ""}}));
  EXPECT_EQ(pick_reference_samples(c),
            (std::vector<ReferenceSample>{{40, c / "1" / "040_x.wav"}, {50, c / "2" / "050_x.wav"}}));
  // Up to three references keep every index. Five keep 0, 1, 3 and 4, and eight keep 1, 3, 5 and
  // 7.
  EXPECT_EQ(reference_indexes(3), (std::vector<std::size_t>{0, 1, 2}));
  EXPECT_EQ(reference_indexes(5), (std::vector<std::size_t>{0, 1, 3, 4}));
  EXPECT_EQ(reference_indexes(8), (std::vector<std::size_t>{1, 3, 5, 7}));
}

TEST(DecodeExcerpt, MixesToMonoAndStopsAtTheWantedLength) {
  TempDir dir;
  std::vector<float> frames;
  for (int i = 0; i < 2000; ++i) {
    frames.push_back(0.5f);
    frames.push_back(-0.1f);
  }
  // Each stereo frame (0.5, -0.1) mixes to the mono value (0.5 - 0.1) / 2 = 0.2.
  test::write_file(dir / "st.wav", test::wav_float(2, kRate, frames));
  auto ten_ms = decode_excerpt(dir / "st.wav", 10);
  ASSERT_TRUE(ten_ms.ok());
  EXPECT_EQ(ten_ms->rate, kRate);
  // 10 ms at 48000 Hz is 480 frames.
  ASSERT_EQ(ten_ms->samples.size(), 480u);
  EXPECT_FLOAT_EQ(ten_ms->samples[0], 0.2f);
  // 1000 ms asks for 48000 frames, but the file holds only 2000, so all 2000 come back.
  EXPECT_EQ(decode_excerpt(dir / "st.wav", 1000)->samples.size(), 2000u);  // shorter than asked
  EXPECT_TRUE(decode_excerpt(dir / "st.wav", 0)->samples.empty());

  EXPECT_EQ(decode_excerpt(dir / "none.wav", 10).error().message, "open " + (dir / "none.wav").string());
  write_file(dir / "junk.wav", std::string(100, 'x'));
  EXPECT_EQ(decode_excerpt(dir / "junk.wav", 10).error().message, "probe audio");
}

// Writes one second of mono sine at kRate.
void write_sine_sample(const fs::path& path, double freq, float amplitude = 0.5f) {
  test::write_file(path, test::wav_float(1, kRate, test::sine(kRate, freq, kRate, amplitude)));
}

TEST(MeasureTimbre, StoresTheObjectAndKeepsTheRestOfTheFile) {
  TempDir dir;
  const fs::path folder = dir / "Bright";
  write_file(folder / "instrument.json", R"({"zeta": [1, 2.5], "coreTone": 300, "timbre": {"version": 1}})");
  // Three 9 kHz sines make a clearly bright folder. 070_x.wav is picked but fails to decode, so
  // samples ends at 3.
  for (int note : {60, 64, 67}) write_sine_sample(folder / (std::to_string(note) + "_x.wav"), 9000.0);
  write_file(folder / "070_x.wav", "not audio");  // picked, fails to decode, logged
  RecordingLogger logger;
  auto measured = measure_timbre(folder);
  ASSERT_TRUE(measured.ok()) << measured.error().full_text();
  EXPECT_EQ(measured->samples, 3u);
  EXPECT_GT(measured->hf_ratio, 0.999f);
  EXPECT_EQ(logger.count("[timbre] decode failed for " + (folder / "070_x.wav").string() + ": probe audio"), 1u);
  EXPECT_EQ(logger.count("[timbre] " + folder.string() + " → brightness "), 1u);
  EXPECT_FALSE(needs_timbre_measurement(folder));

  auto document = json::parse(read_file(folder / "instrument.json"));
  ASSERT_TRUE(document.ok());
  EXPECT_EQ(*document->find("timbre"), timbre_json(*measured));
  EXPECT_EQ(document->find("coreTone")->as_unsigned(), 300u);
  // The rewritten file keeps zeta and coreTone and replaces only the old version-1 timbre object.
  // It must equal the pretty, key-sorted form with its closing newline.
  EXPECT_EQ(read_file(folder / "instrument.json"), json::to_pretty_file(*document));  // sorted, newline

  // No usable references: zeros, and not measured again.
  const fs::path empty = dir / "Empty";
  write_file(empty / "instrument.json", "{}");
  write_file(empty / "060_rel.wav", "");
  auto zero = measure_timbre(empty);
  ASSERT_TRUE(zero.ok());
  EXPECT_EQ(*zero, TimbreInfo{});
  EXPECT_FALSE(needs_timbre_measurement(empty));
}

// Every error comes from instrument.json itself: missing, not an object, or not parseable. A parse
// failure leaves the file's bytes untouched.
TEST(MeasureTimbre, FailsOnTheInstrumentFileOnly) {
  TempDir dir;
  auto missing = measure_timbre(dir.path());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message,
            "read " + (dir / "instrument.json").string() + ": No such file or directory (os error 2)");
  write_file(dir / "instrument.json", "[]");
  EXPECT_EQ(measure_timbre(dir.path()).error().message, (dir / "instrument.json").string() + " is not a JSON object");
  write_file(dir / "instrument.json", "{");
  EXPECT_TRUE(measure_timbre(dir.path()).error().message.starts_with("parse " + (dir / "instrument.json").string() + ": "));
  EXPECT_EQ(read_file(dir / "instrument.json"), "{");
}

TEST(TimbrePassWorker, WorkersShareTheStackUntilItIsEmpty) {
  TempDir dir;
  auto stack = std::make_shared<TimbreJobStack>();
  for (int i = 0; i < 6; ++i) {
    const fs::path folder = dir / ("f" + std::to_string(i));
    write_file(folder / "instrument.json", "{}");
    write_sine_sample(folder / "060_x.wav", 500.0 * (i + 1));
    stack->folders.push_back(folder);
  }
  // The missing folder fails at reading its instrument.json. That is logged once, and the workers
  // go on with the other six.
  stack->folders.push_back(dir / "missing");  // fails, logged, the others go on
  RecordingLogger logger;
  // Both threads pull folders from the one shared stack until it is empty; each folder is measured
  // once.
  std::thread a(timbre_pass_worker, stack);
  std::thread b(timbre_pass_worker, stack);
  a.join();
  b.join();
  EXPECT_TRUE(stack->folders.empty());
  for (int i = 0; i < 6; ++i) EXPECT_FALSE(needs_timbre_measurement(dir / ("f" + std::to_string(i)))) << i;
  EXPECT_EQ(logger.count("[timbre] failed for " + (dir / "missing").string() + ": read "), 1u);
}

TEST(TimbreOrderBefore, BandThenPluckinessThenName) {
  // Each entry is {brightness, pluckiness}. Brightness 50 and 44 both fall in band 2.
  const std::map<std::string, TimbreInfo> infos = {
      {"dull", {29.9f, 0.1f}}, {"bright", {30.0f, 0.9f}}, {"Alpha", {50, 40}},
      {"beta", {50, 40}},      {"snappy", {44, 80}},      {"soft", {44, 40}},
  };
  EXPECT_TRUE(timbre_order_before(infos, "dull", "bright"));
  EXPECT_FALSE(timbre_order_before(infos, "bright", "dull"));
  // Same band, so higher pluckiness comes first: 80 before 40.
  EXPECT_TRUE(timbre_order_before(infos, "snappy", "soft"));
  // Same band and same pluckiness, so the name decides and "Alpha" comes before "beta".
  EXPECT_TRUE(timbre_order_before(infos, "Alpha", "beta"));
  EXPECT_FALSE(timbre_order_before(infos, "beta", "Alpha"));
  EXPECT_TRUE(timbre_order_before(infos, "bright", "snappy"));  // band 1 before band 2
}

}  // namespace
}  // namespace quiravo::catalogue::timbre
