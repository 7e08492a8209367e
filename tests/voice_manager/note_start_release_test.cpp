// Starting and releasing notes over an instrument generated in memory, heard
// through the block render: the soft gain of quiet notes, the repeat window,
// retriggering, voice stealing when every slot sounds, the fades of a
// release, the release-point voice and the level-matched release sample.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "catalogue/instrument_registry.h"
#include "voice_manager/engine_hooks.h"
#include "support/generated_source.h"
#include "voice_manager/note_release.h"
#include "voice_manager/note_start.h"
#include "voice_manager/sample_voice.h"
#include "voice_manager/strum_realism.h"

namespace quiravo::voice_manager {
namespace {

using namespace std::chrono_literals;
using fixtures::GeneratedShape;
using fixtures::GeneratedSource;

const ToneId kTone = catalogue::tone_from_id(300);

class NoteEngine : public ::testing::Test {
 protected:
  // Every test starts from the default generated shape and an empty instrument record.
  void SetUp() override { use({}, {}); }
  void TearDown() override { catalogue::replace_registry({}); }

  // Replaces both the registry and the source; only vm is repointed, so a test that builds its own
  // VoiceManager must set its sample_source after calling this.
  void use(GeneratedShape shape, catalogue::InstrumentRecord record) {
    record.folder = "Generated";
    catalogue::RecordMap records;
    records[kTone] = record;
    catalogue::replace_registry(records);
    source = std::make_shared<GeneratedSource>(shape);
    vm.sample_source = source;
  }

  // Renders `frames` and answers the left channel of stream 0.
  std::vector<float> render(std::size_t frames) {
    std::vector<float> left;
    while (left.size() < frames) {
      // Blocks are at most 512 frames: 1000 frames render as 512 and then 488.
      const std::size_t block = std::min<std::size_t>(512, frames - left.size());
      vm.render_block(block);
      // Stream buffers are interleaved stereo, so left samples sit at the even indexes.
      for (std::size_t i = 0; i < block; ++i) left.push_back(vm.stream_buffers[0][2 * i]);
    }
    return left;
  }

  std::vector<const Voice*> sounding(std::uint8_t note) const {
    std::vector<const Voice*> out;
    for (const Voice& v : vm.voices) {
      if (!v.is_idle() && v.note == note) out.push_back(&v);
    }
    return out;
  }

  const Voice& only(std::uint8_t note) const {
    // With no match, at(0) throws and fails the test after the count check has reported the
    // mismatch.
    const auto found = sounding(note);
    EXPECT_EQ(found.size(), 1u) << "voices of note " << int(note);
    return *found.at(0);
  }

  VoiceManager vm;
  std::shared_ptr<GeneratedSource> source;
};

TEST_F(NoteEngine, StartsCountAndLeaveNoVoiceForSilentTonesOrUnloadedSamples) {
  const auto starts = note_starts_total.load();
  // This and the next two starts leave no voice (a silent tone, a modelled tone, an unloaded
  // sample), yet all three are counted as starts.
  note_on_internal(vm, ToneId{catalogue::ToneKind::Off, 0}, 60, 100, 0);
  note_on_internal(vm, ToneId{catalogue::ToneKind::ModelledStrings, 0}, 60, 100, 0);
  source->loaded = false;
  note_on_internal(vm, kTone, 60, 100, 0);
  EXPECT_EQ(vm.active_voice_count(), 0u);
  EXPECT_EQ(note_starts_total.load() - starts, 3u);
  source->loaded = true;
  note_on_internal(vm, kTone, 60, 100, 0);
  EXPECT_EQ(vm.active_voice_count(), 1u);
}

TEST_F(NoteEngine, QuietNotesOfSeparateLayerSamplesGetTheSoftGain) {
  struct Case {
    std::uint8_t velocity;
    double db;
  };
  // The expectations fit -15·(20−v)/19 dB below velocity 20: v 19 gives -0.79 dB, v 1 gives -15
  // dB, v 20 none.
  const Case cases[] = {{19, -15.0 / 19.0}, {1, -15.0}, {20, 0.0}};
  note_on_internal(vm, kTone, 60, 30, 0);
  const float reference = only(60).gain;  // velocity 30: same layer, no soft gain
  for (const Case& c : cases) {
    // A fresh manager for each case keeps the earlier note from turning this one into a repeat or
    // a retrigger.
    VoiceManager fresh;
    fresh.sample_source = source;
    note_on_internal(fresh, kTone, 60, c.velocity, 0);
    const auto& v = *std::find_if(fresh.voices.begin(), fresh.voices.end(), [](const Voice& x) { return !x.is_idle(); });
    EXPECT_NEAR(20.0 * std::log10(v.gain / reference), c.db, 0.01) << int(c.velocity);
  }
}

TEST_F(NoteEngine, ANoteIsARepeatWithin180Milliseconds) {
  vm.accent_enabled = 0;
  const NoteKey key{kTone, 60};
  const Clock::time_point now = Clock::now();
  // A frozen clock makes the gap to last_note_starts exactly the chosen value.
  vm.now = [now] { return now; };
  // 179 ms counts as a repeat and 180 ms does not, so the window is strictly shorter than 180 ms.
  for (const auto& [ago, repeat] : {std::pair{179ms, true}, std::pair{180ms, false}}) {
    vm.last_note_starts[key] = now - ago;
    note_on_internal(vm, kTone, 60, 80, 0);
    // The source records the flag of its last middle-layer request, and that flag is what this
    // test reads as the repeat decision.
    ASSERT_TRUE(source->last_middle_layer_flag.has_value());
    EXPECT_EQ(*source->last_middle_layer_flag, repeat) << ago.count() << " ms";
  }
}

TEST_F(NoteEngine, ASecondStrikeDetachesTheFirstAndTheReleaseFindsOnlyTheSecond) {
  // Velocity 100 brightens the voice (a shelf): 3 ms; velocity 80 does not:
  // up to the signal's next zero crossing, at most 2 ms.
  note_on_internal(vm, kTone, 60, 100, 0);
  // 480 frames is 10 ms at 48 kHz, which lets the first voice sound before it is struck again.
  render(480);
  note_on_internal(vm, kTone, 60, 80, 0);
  // The replaced voice is moved to kDetachedNote, so a later note off for 60 cannot reach it.
  auto detached = sounding(kDetachedNote);
  ASSERT_EQ(detached.size(), 1u);
  // 144 frames is 3 ms at 48 kHz, the fixed fade of a bright voice.
  EXPECT_FLOAT_EQ(detached[0]->fade.total, 144.0f);
  render(480);
  note_on_internal(vm, kTone, 60, 80, 0);
  detached = sounding(kDetachedNote);
  ASSERT_EQ(detached.size(), 1u);
  const Voice& crossing = *detached[0];
  // 96 frames is the 2 ms cap on a fade that waits for the next zero crossing.
  EXPECT_LT(crossing.fade.total, 96.0f);
  // The sample position where the fade ends: current position plus fade frames times playback
  // rate; the signal there must be near zero.
  const double end = crossing.position + crossing.fade.total * crossing.rate;
  EXPECT_LT(std::abs(read_cubic(crossing.sample->left, end)), 0.02f);
  const Voice& second = only(60);
  EXPECT_FALSE(second.fade.running());
  note_off(vm, 60, false, false, 0);
  // Only the second strike is still on note 60, so the release fades it alone.
  EXPECT_TRUE(only(60).fade.running());
}

TEST_F(NoteEngine, APianoRestrikeHalvesTheOldVoiceAndStartsItsReleaseSample) {
  catalogue::InstrumentRecord piano;
  piano.piano_family = true;
  use({}, piano);
  note_on_internal(vm, kTone, 60, 100, 0);
  const float first_gain = only(60).gain;
  note_on_internal(vm, kTone, 60, 100, 0);
  const auto detached = sounding(kDetachedNote);
  ASSERT_EQ(detached.size(), 1u);
  // A piano restrike halves the old voice's gain and fades it over 0.35 s, that is 16800 frames.
  EXPECT_FLOAT_EQ(detached[0]->gain, first_gain * 0.5f);
  EXPECT_FLOAT_EQ(detached[0]->fade.total, 0.35f * 48000.0f);
  // Exactly one voice plays note 60's release sample, started by the restrike.
  const auto releases = std::count_if(vm.voices.begin(), vm.voices.end(),
                                      [&](const Voice& v) { return v.sample == source->release_of(60); });
  EXPECT_EQ(releases, 1);
}

TEST_F(NoteEngine, StealingTakesDistinctVoicesAndTheListShrinksBackAfterTheirFades) {
  // Seventy notes, 30 to 99, over a 64-voice limit: the last six entries are the fading victims.
  for (int i = 0; i < 70; ++i) note_on_internal(vm, kTone, static_cast<std::uint8_t>(30 + i), 100, 0);
  ASSERT_EQ(vm.voices.size(), 70u);
  std::set<std::uint8_t> stolen;
  for (std::size_t i = 64; i < 70; ++i) {
    EXPECT_TRUE(vm.voices[i].fade.running());
    // 240 frames is a 5 ms steal fade.
    EXPECT_FLOAT_EQ(vm.voices[i].fade.total, 240.0f);
    stolen.insert(vm.voices[i].note);
  }
  // The six victims are the six oldest notes, each taken once.
  EXPECT_EQ(stolen, (std::set<std::uint8_t>{30, 31, 32, 33, 34, 35}));
  // Once the 240-frame fades end, only the 64 live voices remain active.
  render(240);
  EXPECT_EQ(vm.active_voice_count(), 64u);
  note_on_internal(vm, kTone, 20, 100, 0);
  // The list compacts back to 64 entries and the new note steals again, adding one fading entry.
  EXPECT_EQ(vm.voices.size(), 65u);  // compacted back to 64, then one more steal
}

TEST_F(NoteEngine, AReleasedVoiceIsStolenBeforeAnOlderHeldOne) {
  // With four slots, the fifth note must steal; as above, the victim's fading copy lands at the
  // end of the list.
  vm.set_max_voices(4);
  for (std::uint8_t n : {60, 61, 62, 63}) note_on_internal(vm, kTone, n, 100, 0);
  vm.voices[2].released = true;  // released without a fade yet: the first choice
  note_on_internal(vm, kTone, 70, 100, 0);
  EXPECT_EQ(vm.voices.back().note, 62);
}

TEST_F(NoteEngine, ReleasesFadeIn50MillisecondsOr10BeforeAReleasePoint) {
  struct Case {
    bool releases;
    std::optional<std::uint32_t> release_point;
    float fade;
    bool release_point_voice;
  };
  // Release samples present: a 50 ms (2400-frame) fade and no release-point voice. No release
  // samples but a point at 24000: a 10 ms (480-frame) fade plus a voice from that point. Neither:
  // 50 ms.
  const Case cases[] = {{true, 24000, 2400.0f, false}, {false, 24000, 480.0f, true}, {false, std::nullopt, 2400.0f, false}};
  for (const Case& c : cases) {
    use({.release_point = c.release_point, .releases = c.releases}, {});
    VoiceManager fresh;
    fresh.sample_source = source;
    note_on_internal(fresh, kTone, 60, 100, 0);
    // The voice advances 256 frames before its release.
    fresh.render_block(256);
    note_off(fresh, 60, true, false, 0);
    // The original voice is the one not marked released; any release-point voice is marked
    // released.
    const auto it = std::find_if(fresh.voices.begin(), fresh.voices.end(),
                                 [](const Voice& v) { return !v.is_idle() && !v.released; });
    ASSERT_NE(it, fresh.voices.end());
    EXPECT_FLOAT_EQ(it->fade.total, c.fade);
    const bool from_point = std::any_of(fresh.voices.begin(), fresh.voices.end(), [&](const Voice& v) {
      return v.released && v.sample == it->sample && v.position == 24000.0;
    });
    EXPECT_EQ(from_point, c.release_point_voice);
    // 2560 frames outlast even the 2400-frame fade.
    for (int i = 0; i < 5; ++i) fresh.render_block(512);
    EXPECT_TRUE(it->is_idle() || it->released) << "still sounding after the fade";
  }
}

TEST_F(NoteEngine, APianoReleasePointStartsAtMost300MillisecondsBeforeTheEnd) {
  catalogue::InstrumentRecord piano;
  piano.piano_family = true;
  // 144000 frames is 3 s; a point at 48000 would leave 2 s, so the piano cap of 300 ms (14400
  // frames) moves the start to 129600.
  use({.frames = 144000, .release_point = 48000, .releases = false}, piano);  // 2 s before the end
  note_on_internal(vm, kTone, 60, 100, 0);
  note_off(vm, 60, true, false, 0);
  const auto it = std::find_if(vm.voices.begin(), vm.voices.end(), [](const Voice& v) { return v.released; });
  ASSERT_NE(it, vm.voices.end());
  EXPECT_EQ(it->position, 144000.0 - 14400.0);
}

TEST_F(NoteEngine, AReleaseSampleFollowsTheLevelOfTheNoteWhenReleased) {
  const Clock::time_point now = Clock::now();
  vm.now = [now] { return now; };
  note_on_internal(vm, kTone, 60, 40, 0);
  Voice& held = vm.voices[0];
  // Backdates the start by just over 1230 ms; the expectation reads window 24 of the held sample's
  // RMS envelope.
  held.started_at = now - 1230ms - 10us;
  const float voice_gain = held.gain;
  const auto held_sample = held.sample;
  note_off(vm, 60, true, false, 0);
  const auto release = std::find_if(vm.voices.begin(), vm.voices.end(),
                                    [&](const Voice& v) { return v.sample == source->release_of(60); });
  ASSERT_NE(release, vm.voices.end());
  // The release is scaled by the held sample's RMS at that moment over the release sample's
  // opening RMS.
  const float level = held_sample->rms_envelope[24] / source->release_of(60)->first_window_rms;
  EXPECT_FLOAT_EQ(release->gain, voice_gain * level);
  EXPECT_TRUE(release->released);
}

TEST_F(NoteEngine, AnExplicitFadeShortensARunningFadeWithoutRaisingIt) {
  note_on_internal(vm, kTone, 60, 100, 0);
  note_on_internal(vm, kTone, 63, 100, 0);
  Voice& fading = vm.voices[1];
  // A fade halfway through: 6000 of 12000 frames remain.
  fading.fade.active = 1;
  fading.fade.total = 12000.0f;
  fading.fade.remaining = 6000.0f;  // half level
  // An explicit 200 ms fade is 9600 frames.
  note_off(vm, 60, false, false, 0, 200.0f);
  note_off(vm, 63, false, false, 0, 200.0f);
  EXPECT_FLOAT_EQ(vm.voices[0].fade.total, 9600.0f);
  // The running fade keeps its half level and reaches silence within 9600 frames: remaining 0.5 ×
  // 9600 = 4800.
  EXPECT_FLOAT_EQ(fading.fade.remaining, 4800.0f);
  EXPECT_FLOAT_EQ(fading.fade.total, 9600.0f);
}

TEST_F(NoteEngine, OneShotVoicesIgnoreTheirRelease) {
  note_on_internal(vm, kTone, 60, 100, 0);
  note_on_internal(vm, kTone, 60, 100, 5);
  for (Voice& v : vm.voices) {
    // Only the group 5 copy becomes a one-shot; the group 0 note is left held.
    if (!v.is_idle() && v.group == 5) v.one_shot = true;
  }
  const auto stops = note_stops_total.load();
  note_off(vm, 60, true, false, 5);
  // The note off still counts as one stop, but no voice, including group 0's, starts fading.
  EXPECT_EQ(note_stops_total.load() - stops, 1u);
  for (const Voice& v : vm.voices) EXPECT_FALSE(v.fade.running());
}

TEST_F(NoteEngine, TheLooperExitFadesOnlyItsGroup) {
  note_on_internal(vm, kTone, 60, 100, 0);
  // The same note in group 4 sounds beside group 0's instead of detaching it.
  note_on_internal(vm, kTone, 60, 100, 4);  // the looper's replay does not retrigger the live note
  ASSERT_EQ(sounding(60).size(), 2u);
  fade_group_voices(vm, 4);
  for (const Voice* v : sounding(60)) EXPECT_EQ(v->fade.running(), v->group == 4);
}

TEST_F(NoteEngine, AMelodyNoteTunesTheMelodyReverbToItsInstrumentOnlyWhenItChanged) {
  catalogue::InstrumentRecord flute;
  // Decay 2 s, wet 0.3 and damping 1.5, which the reverb clamps to 1.
  flute.reverb = catalogue::InstrumentReverb{2.0f, 0.3f, 1.5f};  // damping beyond 1 plays as 1
  use({}, flute);
  note_on_internal(vm, kTone, 60, 90, 0);
  // Group 0 is a chord note; the melody notes here play in group 1.
  EXPECT_EQ(vm.stream1_reverb_on, 0u) << "chord notes leave the melody reverb alone";
  note_on_internal(vm, kTone, 60, 90, 1);
  EXPECT_EQ(vm.stream1_reverb_on, 1u);
  EXPECT_FLOAT_EQ(vm.stream1_reverb_wet, 0.3f);
  EXPECT_EQ(vm.stream1_reverb.damping, 1.0f);
  const auto& comb = vm.stream1_reverb.combs[0];
  // Comb feedback is derived from the comb's length, the sample rate and the 2 s decay.
  EXPECT_EQ(comb.feedback, synth::freeverb_comb_feedback(comb.buffer.size(), vm.sample_rate, 2.0f));

  // The same settings again leave the reverb's lines ringing.
  vm.stream1_reverb.combs[0].buffer[0] = 0.5f;
  note_on_internal(vm, kTone, 64, 90, 1);
  EXPECT_EQ(vm.stream1_reverb.combs[0].buffer[0], 0.5f);

  // New settings retune and clear them; an instrument without a reverb switches it off.
  flute.reverb->decay_secs = 1.0f;
  use({}, flute);
  note_on_internal(vm, kTone, 67, 90, 1);
  EXPECT_EQ(vm.stream1_reverb.combs[0].buffer[0], 0.0f);
  // The applied settings are kept, which is what lets unchanged settings skip the retune.
  EXPECT_EQ(vm.stream1_reverb_applied.decay, 1.0f);
  use({}, {});
  note_on_internal(vm, kTone, 69, 90, 1);
  EXPECT_EQ(vm.stream1_reverb_on, 0u);
}

// Every note on every layer holds two recordings, 30 cents apart: two tuning
// groups of one variant each.
class TwoTuningsSource : public GeneratedSource {
 public:
  // Minus and plus 15 cents: the two recordings sit 30 cents apart.
  static constexpr std::int32_t kFlat = -15;
  static constexpr std::int32_t kSharp = 15;

  // Every request builds two fresh copies of the layer's generated sample, one per tuning, so each
  // variant forms its own group.
  std::optional<std::vector<file_access::SharedSample>> variant_count_for_note(const ToneId&, std::uint8_t note,
                                                                  std::uint64_t layer, bool) override {
    std::vector<file_access::SharedSample> variants;
    for (const std::int32_t cents : {kFlat, kSharp}) {
      auto s = std::make_shared<file_access::LoadedSample>(*layer_sample(note, static_cast<int>(layer)));
      s->note = note;
      s->tune_cents = cents;
      variants.push_back(std::move(s));
    }
    return variants;
  }
};

// The tuning group a melody note plays: the low bit of one xorshift step from
// the note's variation seed (instrument, note and layer).
std::int32_t melody_group_cents(std::uint64_t instrument, std::uint8_t note, std::uint64_t layer) {
  // Unsigned arithmetic wraps modulo 2^64, so the mix never overflows.
  const std::uint64_t seed = layer + note * 0x100000001B3ull + instrument * 0x9E3779B97F4A7C15ull + 0xD1B54A32D192ED03ull;
  // Setting the low bit keeps the state nonzero, since a zero state would stay zero through the
  // shifts.
  std::uint64_t x = seed | 1;
  x ^= x >> 12;
  x ^= x << 25;
  x ^= x >> 27;
  // The low bit of the result picks sharp or flat.
  return (x & 1) != 0 ? TwoTuningsSource::kSharp : TwoTuningsSource::kFlat;
}

TEST_F(NoteEngine, AMelodyNoteKeepsTheTuningGroupItsNoteAndLayerDraw) {
  auto two = std::make_shared<TwoTuningsSource>();
  vm.sample_source = two;
  vm.accent_enabled = 0;
  Clock::time_point now = Clock::now();
  vm.now = [&now] { return now; };
  const std::uint64_t instrument = instrument_index(kTone);
  std::set<std::int32_t> heard_groups;
  // Fifteen notes at four velocities, three strikes each, all in melody group 1.
  for (std::uint8_t note = 50; note < 65; ++note) {
    for (const std::uint8_t velocity : {110, 80, 60, 30}) {
      const std::uint64_t layer = sample_store::velocity_layer(velocity);
      const std::int32_t expected = melody_group_cents(instrument, note, layer);
      heard_groups.insert(expected);
      // Strikes a second apart: no repeats, so no accents move the layer.
      for (int strike = 0; strike < 3; ++strike) {
        now += 1s;
        note_on_internal(vm, kTone, note, velocity, 1);
        const auto voices = sounding(note);
        // Released voices, such as release samples, may still sound; the held strike is the one
        // under test.
        const auto held = std::find_if(voices.begin(), voices.end(), [](const Voice* v) { return !v->released; });
        ASSERT_NE(held, voices.end());
        EXPECT_EQ((*held)->sample->tune_cents, expected)
            << "note " << int(note) << " layer " << layer << " strike " << strike;
        note_off(vm, note, false, false, 1);
        // 100 ms at 48 kHz after each release lets its voices clear before the next strike.
        render(4800);
      }
    }
  }
  // Both groups appear among the cases, so a constant choice could not pass.
  EXPECT_EQ(heard_groups.size(), 2u) << "the cases reach both groups";
}

TEST(NoteNames, LogsNameNotesWithOctaves) {
  // Octaves start at -1 for note 0 and sharps are written with "s", as 61 giving Cs4 shows.
  EXPECT_EQ(note_display(0), "C-1");
  EXPECT_EQ(note_display(61), "Cs4");
  EXPECT_EQ(note_display(127), "G9");
  EXPECT_EQ(sample_display_name("Piano/060_dyn1.wav"), "Piano/060_dyn1");
  // Only a lowercase ".wav" extension is stripped; ".WAV" stays.
  EXPECT_EQ(sample_display_name("Piano/060.WAV"), "Piano/060.WAV");
}

}  // namespace
}  // namespace quiravo::voice_manager
