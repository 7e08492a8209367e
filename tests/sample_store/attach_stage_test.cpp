// The attach stage: position conversion, loop validation, crossfade limits, loop
// extension, release points (clamped into the loop end, dropped near the end,
// left out for skip_folder folders), trims, hammer-on start search, layer and
// note gains with their clamps, pan, and the record lookup by folder suffix.
#include "sample_store/attach.h"

#include "support/pack_writer.h"

#include <gtest/gtest.h>

#include <cmath>

namespace quiravo::sample_store {
using namespace quiravo::file_access;
using namespace quiravo::catalogue;
namespace {

namespace fs = std::filesystem;
using quiravo::testing::RecordingLogger;

// The folder every fixture attaches from; registry records below match it by trailing path
// components such as "pianos/grand" or "chords/pianos/grand".
const fs::path kFolder = "/lib/audio/chords/pianos/grand";

// Holds one sample's buffers, its sidecar and a registry, and runs the attach stage over them.
// Attach may shorten left and right in place, so tests inspect the buffers afterwards.
struct Fixture {
  SamplesSidecar sidecar;
  InstrumentRegistry registry;
  // right starts empty, so each fixture is mono unless a test fills it.
  std::vector<float> left, right;

  // Positions measured on the files themselves (no decoder-delay shift for WAV).
  explicit Fixture(std::size_t frames, float value = 0.25f) : left(frames, value) { sidecar.calc_delay = 0; }

  // The sidecar entry is keyed by the bare stem; tests fill it before calling attach.
  SampleMeta& entry(const std::string& stem) { return sidecar.entries[stem]; }

  // Sidecar positions are converted from file_rate to rate. The extension of the built path is
  // what brings in the MP3 decoder-delay shift.
  AttachedData attach(const std::string& stem, std::uint32_t file_rate = 44100, std::uint32_t rate = 44100,
                      fs::path folder = kFolder, const char* extension = ".wav") {
    SampleLocation location{folder, stem};
    return attach_sample_data_with(left, right, file_rate, rate, &sidecar, registry, location,
                                   folder / (stem + extension));
  }
};

// Only the folder is set, so a match depends on that folder alone.
InstrumentRecord record_at(const fs::path& folder) {
  InstrumentRecord r;
  r.folder = folder;
  return r;
}

ToneId tone(std::uint16_t id) { return tone_from_id(id); }

// Worked cases: 1001 × 48000 / 96000 = 500.5 rounds up to 501. A zero source rate leaves the
// position unchanged. The largest 32-bit value doubled would overflow, so it saturates instead. 3
// × 44100 / 48000 ≈ 2.76 rounds to 3.
TEST(ConvertPosition, RoundsHalvesUpAndSaturates) {
  EXPECT_EQ(convert_position(1001, 96000, 48000), 501u);  // 500.5 rounds up
  EXPECT_EQ(convert_position(2001, 96000, 48000), 1001u);
  EXPECT_EQ(convert_position(1000, 44100, 44100), 1000u);
  EXPECT_EQ(convert_position(1000, 0, 44100), 1000u);
  EXPECT_EQ(convert_position(4294967295u, 1, 2), 4294967295u);
  EXPECT_EQ(convert_position(3, 48000, 44100), 3u);
}

TEST(AttachLoop, ConvertedValidatedAndLogged) {
  RecordingLogger logs;
  {
    Fixture f(3000);
    f.entry("060").loop_start = 1001;
    f.entry("060").loop_end = 2001;
    // Both ends go through convert_position, so 1001 and 2001 at 96 kHz land on 501 and 1001 at 48
    // kHz.
    const auto d = f.attach("060", 96000, 48000);
    ASSERT_TRUE(d.loop);
    EXPECT_EQ(*d.loop, (std::pair<std::uint32_t, std::uint32_t>{501, 1001}));
  }
  // An end equal to the buffer length is accepted (length 5000), but one past it is rejected
  // (length 4999). Only the rejection is logged as out of range.
  for (const auto& [length, valid] : std::vector<std::pair<std::size_t, bool>>{{5000, true}, {4999, false}}) {
    Fixture f(length);
    f.entry("060").loop_start = 1000;
    f.entry("060").loop_end = 5000;
    EXPECT_EQ(f.attach("060").loop.has_value(), valid) << length;
  }
  EXPECT_EQ(logs.count("Loop bounds out of range for 060 (start=1000, end=5000, len=4999); ignoring"), 1u);
  EXPECT_EQ(logs.count("[loops] attach 060 -> (1000, 5000) len=5000"), 1u);

  Fixture only_start(5000);
  only_start.entry("060").loop_start = 10;
  logs.clear();
  // A start with no end gives no loop and logs nothing about loops.
  EXPECT_FALSE(only_start.attach("060").loop);
  EXPECT_TRUE(logs.records().empty() || logs.count("Loop") == 0);

  Fixture reversed(5000);
  reversed.entry("060").loop_start = 300;
  reversed.entry("060").loop_end = 300;
  // An empty loop, with start equal to end, is dropped as well.
  EXPECT_FALSE(reversed.attach("060").loop);
}

TEST(AttachLoop, Mp3PositionsFollowTheDecoderDelay) {
  // Positions measured on a WAV rendering land 1105 frames later in the MP3.
  Fixture f(10000);
  f.entry("060").loop_start = 1000;
  f.entry("060").loop_end = 5000;
  f.entry("060").release_point = 6000;
  // With calc_delay 0, positions count as measured on a WAV, and in an MP3 each moves 1105 frames
  // later: 1000 → 2105, 5000 → 6105, and the release 6000 → 7105.
  EXPECT_EQ(*f.attach("060", 44100, 44100, kFolder, ".mp3").loop, (std::pair<std::uint32_t, std::uint32_t>{2105, 6105}));
  EXPECT_EQ(f.attach("060", 44100, 44100, kFolder, ".mp3").release_point, 7105u);
  // Measured on the MP3 itself ("calc": "m"), they stand as written.
  f.sidecar.calc_delay = 1105;
  EXPECT_EQ(*f.attach("060", 44100, 44100, kFolder, ".mp3").loop, (std::pair<std::uint32_t, std::uint32_t>{1000, 5000}));
}

TEST(AttachLoop, CrossfadeIsLimitedByLoopAndTail) {
  RecordingLogger logs;
  // Each case has a 4000-frame loop from 1000 to 5000; only the file length, the request and the
  // shape flag change.
  auto crossfade = [](std::size_t length, std::optional<std::uint32_t> requested, bool equal_power) {
    Fixture f(length);
    auto& e = f.entry("060");
    e.loop_start = 1000;
    e.loop_end = 5000;
    e.loop_crossfade = requested;
    e.loop_crossfade_equal_power = equal_power;
    return f.attach("060");
  };
  const auto tail = crossfade(5100, 800, true);
  EXPECT_EQ(tail.loop_crossfade, 96u);  // min(800, 4000, 100 - 4)
  EXPECT_TRUE(tail.equal_power_crossfade);
  EXPECT_EQ(logs.count("[loops] 060 crossfade=96 (requested 800, equal_power)"), 1u);
  // With 9100 frames the tail allows 4100 − 4 = 4096, so the 4000-frame loop is the limit.
  EXPECT_EQ(crossfade(9100, 6000, false).loop_crossfade, 4000u);  // the loop's length
  // A 5004-frame file leaves a 4-frame tail, and the four-frame margin uses it all up. There is no
  // crossfade, and the equal-power flag is cleared with it.
  const auto none = crossfade(5004, 800, true);
  EXPECT_FALSE(none.loop_crossfade);
  EXPECT_FALSE(none.equal_power_crossfade);
  // The shape flag alone, with no crossfade length requested, is not kept.
  const auto shape_only = crossfade(9000, std::nullopt, true);
  EXPECT_FALSE(shape_only.loop_crossfade);
  EXPECT_FALSE(shape_only.equal_power_crossfade);
}

TEST(AttachLoop, Extension) {
  RecordingLogger logs;
  auto extend = [](std::optional<float> decay, std::optional<float> lpf,
                   std::optional<std::vector<std::pair<float, float>>> dips = std::nullopt, bool loop = true) {
    Fixture f(10000);
    auto& e = f.entry("060");
    if (loop) {
      e.loop_start = 1000;
      e.loop_end = 5000;
    }
    e.loop_decay_db = decay;
    e.loop_lpf_hz = lpf;
    e.loop_dips = std::move(dips);
    return f.attach("060").loop_extension;
  };
  // Only a finite negative decay gives an extension. 0, a positive 1.5 (logged as non-decaying)
  // and minus infinity are all refused.
  EXPECT_FALSE(extend(0.0f, 1000.0f));
  EXPECT_FALSE(extend(1.5f, 1000.0f));
  EXPECT_FALSE(extend(-INFINITY, 1000.0f));
  EXPECT_EQ(logs.count("[extend] 060 has a non-decaying loop_decay_db (1.5); ignoring"), 1u);
  // A sample without a loop gets no extension whatever its decay.
  EXPECT_FALSE(extend(-3.0f, 1000.0f, std::nullopt, false));  // no loop, no extension

  // A negative low-pass frequency is stored as 0 and logged as "lpf none", while the extension
  // itself is kept.
  const auto none = extend(-3.0f, -100.0f);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->lpf_hz, 0.0f);
  EXPECT_EQ(none->decay_db, -3.0f);
  EXPECT_EQ(logs.count("[extend] 060 decay=-3.00 dB/pass lpf none"), 1u);

  // Of these nine dips, {0, 5} and {3, NaN} are dropped. Of the seven left, only the first six are
  // kept, so {14, 15} falls away and dips[1] is {4, 5}.
  std::vector<std::pair<float, float>> dips = {{1, 2}, {0, 5}, {3, NAN}, {4, 5}, {6, 7}, {8, 9}, {10, 11}, {12, 13}, {14, 15}};
  const auto full = extend(-1.25f, 2500.4f, dips);
  ASSERT_TRUE(full);
  EXPECT_EQ(full->lpf_hz, 2500.4f);
  ASSERT_EQ(full->dip_count, 6);
  EXPECT_EQ(full->dips[0], (std::pair<float, float>{1, 2}));
  EXPECT_EQ(full->dips[1], (std::pair<float, float>{4, 5}));
  EXPECT_EQ(full->dips[5], (std::pair<float, float>{12, 13}));
  // The log rounds 2500.4 Hz to 2500, while lpf_hz keeps the exact value.
  EXPECT_EQ(logs.count("[extend] 060 decay=-1.25 dB/pass lpf 2500 Hz dips 6"), 1u);
}

TEST(AttachRelease, ClampedDroppedAndSkipped) {
  RecordingLogger logs;
  auto release = [](std::uint32_t rp, std::optional<std::pair<std::uint32_t, std::uint32_t>> loop,
                    bool skip = false, bool fade = true) {
    // Each case uses a 20000-frame file with a 100-frame start trim.
    Fixture f(20000);
    f.sidecar.skip_folder = skip;
    f.sidecar.fade = fade;
    auto& e = f.entry("060");
    e.release_point = rp;
    e.start_trim = 100;
    if (loop) {
      e.loop_start = loop->first;
      e.loop_end = loop->second;
    }
    return f.attach("060");
  };
  // 3000 falls inside [1000, 5000), so the release moves to loop_end and the move is logged. The
  // sidecar's fade flag carries into release_fade.
  const auto moved = release(3000, std::pair{1000u, 5000u});
  EXPECT_EQ(moved.release_point, 5000u);
  EXPECT_TRUE(moved.release_fade);
  EXPECT_EQ(logs.count("Release point 3000 for 060 was inside loop [1000, 5000); clamping to loop_end"), 1u);
  // The loop is half open at its end: 3000 lies past [1000, 2000) and stays where it is.
  EXPECT_EQ(release(3000, std::pair{1000u, 2000u}).release_point, 3000u);
  EXPECT_EQ(release(1000, std::pair{1000u, 2000u}).release_point, 2000u);  // loop start is inside

  logs.clear();
  EXPECT_FALSE(release(18000, std::nullopt).release_point);  // 18000 + 2205 >= 20000: silently
  EXPECT_EQ(logs.count("Release"), 0u);
  // 17794 + 2205 = 19999 is below 20000, so this point survives; at 17795 the sum reaches 20000
  // and the point would be dropped silently.
  EXPECT_EQ(release(17794, std::nullopt).release_point, 17794u);
  // A point equal to the length is treated as out of range and logged, unlike the silent near-end
  // drop.
  EXPECT_FALSE(release(20000, std::nullopt).release_point);
  EXPECT_EQ(logs.count("Release point out of range for 060 (rp=20000, len=20000); ignoring"), 1u);

  // With fade off in the sidecar, the point stays but release_fade is false.
  const auto no_fade = release(3000, std::nullopt, false, false);
  EXPECT_EQ(no_fade.release_point, 3000u);
  EXPECT_FALSE(no_fade.release_fade);

  logs.clear();
  // skip_folder drops the release point and its fade without any log, even where the loop would
  // otherwise have clamped it.
  const auto skipped = release(3000, std::pair{1000u, 5000u}, true);
  EXPECT_FALSE(skipped.release_point);
  EXPECT_FALSE(skipped.release_fade);
  EXPECT_TRUE(skipped.loop);  // everything else still applies
  EXPECT_EQ(skipped.start_trim, 100u);
  EXPECT_EQ(logs.count("Release"), 0u);
}

TEST(AttachTrims, EndTrimStartTrimAndTune) {
  Fixture f(10000, 1.0f);
  f.right.assign(10000, 1.0f);
  auto& e = f.entry("060");
  e.end_trim = 8000;  // 4000 frames at 48 kHz from a 96 kHz file
  e.start_trim = 500;
  e.tune_cents = -7;
  // The end trim is converted like any position, 8000 at 96 kHz → 4000 at 48 kHz, and both
  // channels are cut to it.
  const auto d = f.attach("060", 96000, 48000);
  ASSERT_EQ(f.left.size(), 4000u);
  ASSERT_EQ(f.right.size(), 4000u);
  // The last frame is faded to zero while frame 3759 is untouched, so the fade covers at most the
  // final 240 frames.
  EXPECT_EQ(f.left[3999], 0.0f);
  EXPECT_EQ(f.left[3759], 1.0f);
  // start_trim is converted the same way (500 → 250), and tune_cents passes through as written.
  EXPECT_EQ(d.start_trim, 250u);
  EXPECT_EQ(d.tune_cents, -7);

  Fixture zero(1000, 1.0f);
  // An end trim of 0 means none: no cut and no fade.
  zero.entry("060").end_trim = 0;
  zero.attach("060");
  EXPECT_EQ(zero.left.size(), 1000u);
  EXPECT_EQ(zero.left.back(), 1.0f);

  Fixture beyond(1000, 1.0f);
  // An end trim beyond the length cuts nothing, but the tail is still faded. A start trim one
  // below the length is kept.
  beyond.entry("060").end_trim = 5000;
  beyond.entry("060").start_trim = 999;
  const auto b = beyond.attach("060");
  EXPECT_EQ(beyond.left.size(), 1000u);
  EXPECT_EQ(beyond.left.back(), 0.0f);  // still faded
  EXPECT_EQ(b.start_trim, 999u);

  Fixture past(1000);
  // A start trim equal to the length is reset to 0.
  past.entry("060").start_trim = 1000;
  EXPECT_EQ(past.attach("060").start_trim, 0u);
}

TEST(FindHammerStart, SearchesTheNearestCrossing) {
  std::vector<float> flat(50000, 0.3f);
  // On a constant buffer with no crossing, the result is the start plus 8820 frames at 44100 Hz: 0
  // → 8820 and 1000 → 9820.
  EXPECT_EQ(find_hammer_start(flat, 0, 44100, std::nullopt), 8820u);
  EXPECT_EQ(find_hammer_start(flat, 1000, 44100, std::nullopt), 9820u);
  // 45000 + 8820 lies past the 50000 frames, so the result is clamped to index 49999.
  EXPECT_EQ(find_hammer_start(flat, 45000, 44100, std::nullopt), 49999u);  // limited to the last frame
  // A requested start inside the buffer is used as given; one equal to the length falls back to
  // the search.
  EXPECT_EQ(find_hammer_start(flat, 0, 44100, 123u), 123u);
  EXPECT_EQ(find_hammer_start(flat, 0, 44100, 50000u), 8820u);  // a request outside is not used
  // A one-frame buffer yields 0.
  EXPECT_EQ(find_hammer_start({0.5f}, 0, 44100, std::nullopt), 0u);

  std::vector<float> crossings(20000, 0.5f);
  // The sign change nearest the target 8820 is taken. 8700 is 120 frames away, but once a change
  // back appears at 8830 it is only 10 away and wins.
  for (std::size_t i = 8700; i < 20000; ++i) crossings[i] = -0.5f;  // crossing at k = 8700
  EXPECT_EQ(find_hammer_start(crossings, 0, 44100, std::nullopt), 8700u);
  for (std::size_t i = 8830; i < 20000; ++i) crossings[i] = 0.5f;  // a nearer one at k = 8830
  EXPECT_EQ(find_hammer_start(crossings, 0, 44100, std::nullopt), 8830u);
  // Equally near on both sides: the earlier one wins.
  std::vector<float> tie(20000, 0.5f);
  // The zero run gives a change at 8810 and a change back at 8830, each 10 frames from 8820.
  for (std::size_t i = 8810; i < 8830; ++i) tie[i] = 0.0f;  // 0.0 counts as non-positive
  EXPECT_EQ(find_hammer_start(tie, 0, 44100, std::nullopt), 8810u);
  // NaN counts as positive.
  std::vector<float> nan(20000, -0.5f);
  nan[8825] = NAN;
  // The step from -0.5 to NaN at 8825 is found as a crossing.
  EXPECT_EQ(find_hammer_start(nan, 0, 44100, std::nullopt), 8825u);
}

TEST(AttachGain, LayerAndNoteGainsWithClamps) {
  auto gain_of = [](const std::string& stem, std::optional<float> layer_db, std::optional<float> note_db,
                    std::optional<float> pan = std::nullopt, fs::path folder = kFolder) {
    Fixture f(1000);
    // The record's folder matches kFolder as a suffix. Its gain2 and pan2 apply to stems carrying
    // the _dyn2 layer.
    InstrumentRecord r = record_at("pianos/grand");
    r.gain2 = layer_db;
    r.pan2 = pan;
    f.registry.replace({{tone(3), r}});
    if (note_db) f.entry(stem).note_gain_correction = note_db;
    return f.attach(stem, 44100, 44100, folder);
  };
  // Layer and note gains add in dB: +6 and -6 cancel to unity.
  EXPECT_NEAR(gain_of("060_dyn2", 6.0f, -6.0f).gain, 1.0f, 1e-6f);
  // Gains are clamped: 50 dB alone yields 36 dB, and -50 with -50 yields -72 dB.
  EXPECT_NEAR(gain_of("060_dyn2", 50.0f, std::nullopt).gain, std::pow(10.0f, 36.0f / 20.0f), 1e-3f);
  EXPECT_NEAR(gain_of("060_dyn2", -50.0f, -50.0f).gain, std::pow(10.0f, -72.0f / 20.0f), 1e-9f);
  // Non-finite gains are ignored, which leaves unity.
  EXPECT_EQ(gain_of("060_dyn2", INFINITY, NAN).gain, 1.0f);
  EXPECT_NEAR(gain_of("060_dyn2_rr3", 6.0f, std::nullopt).gain, 1.9953f, 1e-4f);  // layer from the round robin
  // No layer suffix: no layer gain, no pan, but the note gain applies.
  const auto plain = gain_of("060", 6.0f, -6.0f, 0.5f);
  // The note's -6 dB alone gives 10^(-6/20) ≈ 0.5012.
  EXPECT_NEAR(plain.gain, 0.5012f, 1e-4f);
  EXPECT_EQ(plain.pan, 0.0f);
  EXPECT_EQ(gain_of("060_dyn2", std::nullopt, std::nullopt, 0.5f).pan, 0.5f);
  // A pan of -3 is clamped to -1.
  EXPECT_EQ(gain_of("060_dyn2", std::nullopt, std::nullopt, -3.0f).pan, -1.0f);
  EXPECT_EQ(gain_of("060_dyn1", std::nullopt, std::nullopt, 0.5f).pan, 0.0f);  // pan1 absent
  // A numbered layer folder finds the instrument above it.
  EXPECT_NEAR(gain_of("060_dyn2", 6.0f, std::nullopt, std::nullopt, kFolder / "2").gain, 1.9953f, 1e-4f);
  // "x2" is not a numbered layer folder, so no record is found and the gain stays at unity.
  EXPECT_EQ(gain_of("060_dyn2", 6.0f, std::nullopt, std::nullopt, kFolder / "x2").gain, 1.0f);
  // An unbuilt registry gives no record.
  Fixture unbuilt(1000);
  EXPECT_EQ(unbuilt.attach("060_dyn2").gain, 1.0f);
}

TEST(AttachNoFolder, NeutralValuesButEnvelopeAndHammer) {
  std::vector<float> left(44100, 0.5f), right;
  InstrumentRegistry registry;
  // With no folder and no sidecar, loop, release, gain and trim take neutral values, while the
  // envelope and hammer search still run over the audio.
  SampleLocation location{std::nullopt, "060_dyn2"};
  const auto d = attach_sample_data_with(left, right, 44100, 44100, nullptr, registry, location, "060_dyn2.wav");
  EXPECT_FALSE(d.loop);
  EXPECT_FALSE(d.release_point);
  EXPECT_EQ(d.gain, 1.0f);
  EXPECT_EQ(d.start_trim, 0u);
  // One second at 44100 Hz yields 20 envelope values. The constant 0.5 signal has an RMS of 0.5 in
  // its first window.
  EXPECT_EQ(d.rms_envelope.size(), 20u);
  EXPECT_FLOAT_EQ(d.first_window_rms, 0.5f);
  EXPECT_EQ(d.hammer_start, 8820u);
}

TEST(InstrumentRecordForPath, DeepestSuffixWins) {
  InstrumentRegistry registry;
  // An empty registry matches nothing.
  EXPECT_FALSE(instrument_record_for_path(registry, kFolder));
  InstrumentRecord deep = record_at("chords/pianos/grand");
  deep.gain = 1.0f;
  InstrumentRecord shallow = record_at("pianos/grand");
  shallow.gain = 2.0f;
  InstrumentRecord full = record_at("/second/place/Harp");
  full.gain = 3.0f;
  registry.replace({{tone(1), deep}, {tone(2), shallow}, {tone(3), full}, {tone(4), record_at("")}});
  // Both relative folders are suffixes of kFolder; the one with more components wins.
  EXPECT_EQ(instrument_record_for_path(registry, kFolder)->gain, 1.0f);
  EXPECT_EQ(instrument_record_for_path(registry, "/other/pianos/grand")->gain, 2.0f);
  // Matching compares whole components from the end. "upright" differs, a trailing "2" is not
  // looked through here, and "mypianos" does not match "pianos".
  EXPECT_FALSE(instrument_record_for_path(registry, "/lib/audio/chords/pianos/upright"));
  EXPECT_FALSE(instrument_record_for_path(registry, kFolder / "2"));
  EXPECT_FALSE(instrument_record_for_path(registry, "/lib/audio/chords/mypianos/grand"));
  // An absolute record folder matches only that exact path, not the same path under another
  // prefix. The empty record folder matches none of these paths.
  EXPECT_EQ(instrument_record_for_path(registry, "/second/place/Harp")->gain, 3.0f);
  EXPECT_FALSE(instrument_record_for_path(registry, "/x/second/place/Harp"));
}

}  // namespace
}  // namespace quiravo::sample_store
