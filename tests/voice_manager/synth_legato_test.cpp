// Synth notes beyond one note start: legato notes of a group handed to the
// voice still playing (with and without glide), the glide of a new voice, the
// per-note expression source a note held on a MIDI input gives its voice, and
// the fade of synth voices when the output rate changes. Pitches are measured
// on the rendered stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <vector>

#include "support/frequency_probe.h"
#include "synth/expression_table.h"
#include "voice_manager/engine_hooks.h"
#include "voice_manager/note_release.h"
#include "voice_manager/note_start.h"
#include "voice_manager/voice_fixtures.h"
#include "voice_manager/voice_manager.h"

namespace quiravo::voice_manager {
namespace {

const ToneId kSynth{catalogue::ToneKind::SynthEngine, 0};
// kRate matches the 48000 frames per second that the release lengths and frame counts below
// assume.
constexpr double kRate = 48000.0;

// Equal-tempered pitch with note 69 at 440 Hz: note 60 gives about 261.63 Hz and note 64 about
// 329.63 Hz.
double note_hz(double note) { return 440.0 * std::exp2((note - 69.0) / 12.0); }

// One sine oscillator, no filter, no drift: the stream's pitch is the voice's.
synth::SynthParams sine_patch() {
  synth::SynthParams p;
  p.analog_enabled = false;
  p.osc1_waveform = synth::SynthWaveform::Sine;
  p.osc2_enabled = false;
  p.sub_enabled = false;
  p.noise_enabled = false;
  p.filter_enabled = false;
  // Zero attack and full sustain put the voice at full level at once. The 0.05 s release lasts
  // 2400 frames at 48 kHz.
  p.amp_attack = 0.0f;
  p.amp_sustain = 1.0f;
  p.amp_release = 0.05f;
  p.osc2_interval = false;
  p.reverb_enabled = false;
  return p;
}

// The left channel of stream 0 over the next `frames` frames.
std::vector<float> render_left(VoiceManager& vm, std::size_t frames) {
  // The stream is rendered in blocks of at most 512 frames, so 1200 frames become 512, 512 and
  // 176. Stream buffers are interleaved stereo, so the left channel is every even sample.
  std::vector<float> out;
  while (out.size() < frames) {
    const std::size_t n = std::min<std::size_t>(512, frames - out.size());
    vm.render_block(n);
    for (std::size_t i = 0; i < n; ++i) out.push_back(vm.stream_buffers[0][2 * i]);
  }
  return out;
}

double measured_hz(const std::vector<float>& x) {
  // A coarse scan from 50 to 2000 Hz in 1 Hz steps finds the peak, then a scan within ±1 Hz of it
  // in 0.01 Hz steps refines it.
  const double coarse = test::peak_frequency(x, kRate, 50.0, 2000.0, 1.0);
  return test::peak_frequency(x, kRate, coarse - 1.0, coarse + 1.0, 0.01);
}

double energy(const std::vector<float>& x) {
  double e = 0.0;
  for (const float s : x) e += static_cast<double>(s) * s;
  return e;
}

std::size_t sounding(const VoiceManager& vm) {
  std::size_t n = 0;
  for (const Voice& v : vm.voices) n += v.is_idle() ? 0 : 1;
  return n;
}

TEST(SynthLegato, AHeldOrJustReleasedNoteHandsItsVoiceToTheNext) {
  struct Case {
    const char* name;
    std::optional<int> released_ms_ago;  // none: still held
    bool retrig;
    std::size_t voices;
  };
  // A voice held, or released 29 ms earlier, is reused: one voice sounds and the note counter
  // stays put. At 31 ms, or when retriggering is on, a second voice is built. The reuse window
  // therefore closes between 29 and 31 ms.
  const Case cases[] = {
      {"held", std::nullopt, false, 1},
      {"released 29 ms before", 29, false, 1},
      {"released 31 ms before", 31, false, 2},
      {"held, retriggering", std::nullopt, true, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    synth::expression_table().reset();
    VoiceManager vm;
    synth::SynthParams p = sine_patch();
    p.glide_enabled = true;
    p.glide_time = 0.02f;
    p.glide_retrig = c.retrig;
    vm.synth_params[1] = p;
    fixtures::dry_synth_chains(vm);
    note_on_internal(vm, kSynth, 60, 100, 1);
    render_left(vm, 1024);
    if (c.released_ms_ago) {
      note_off(vm, 60, true, false, 1);
      // The release time is backdated instead of sleeping, so the window is tested without waiting
      // in real time.
      vm.legato_memory[1].released_at = Clock::now() - std::chrono::milliseconds(*c.released_ms_ago);
    }
    // The counter advances only when a new voice is built, which is why it is compared against the
    // voice count.
    const std::uint64_t counter = vm.synth_note_counter;
    note_on_internal(vm, kSynth, 64, 100, 1);
    EXPECT_EQ(sounding(vm), c.voices);
    EXPECT_EQ(vm.synth_note_counter, counter + (c.voices == 1 ? 0 : 1));
    EXPECT_EQ(vm.legato_memory[1].last_note, 64);
    EXPECT_FALSE(vm.legato_memory[1].released_at.has_value());
    if (c.voices != 1) continue;
    // The voice left its release, took the new note and glided there.
    const Voice& v = *std::find_if(vm.voices.begin(), vm.voices.end(), [](const Voice& x) { return !x.is_idle(); });
    EXPECT_EQ(v.note, 64);
    EXPECT_FALSE(v.synth.amp_env.releasing_or_done());
    // Half a second (24000 frames) lets the 0.02 s glide settle. The next 0.1 s must sound and sit
    // within 0.3 Hz of 329.63 Hz.
    render_left(vm, 24000);
    const std::vector<float> late = render_left(vm, 4800);
    EXPECT_GT(energy(late), 1.0);
    EXPECT_NEAR(measured_hz(late), note_hz(64), 0.3);
    note_off(vm, 64, true, false, 1);  // the moved voice answers its new note
    EXPECT_EQ(v.synth.amp_env.stage, synth::EnvStage::Release);
  }
}

TEST(SynthLegato, ANewVoiceGlidesFromTheLastNoteUnlessGlideWantsLegato) {
  struct Case {
    bool glide_legato;
    bool glides;
  };
  // With glide_legato off, a fresh voice glides from the last note, 48, up to 60. After 1200
  // frames (25 ms) it is still below note 55 (about 196 Hz). With it on, the voice starts within 1
  // Hz of 261.63 Hz.
  for (const Case c : {Case{false, true}, Case{true, false}}) {
    SCOPED_TRACE(c.glide_legato);
    synth::expression_table().reset();
    VoiceManager vm;
    synth::SynthParams p = sine_patch();
    p.glide_enabled = true;
    p.glide_time = 0.4f;  // time constant 0.1 s
    p.glide_legato = c.glide_legato;
    vm.synth_params[2] = p;
    fixtures::dry_synth_chains(vm);
    note_on_internal(vm, kSynth, 48, 100, 2);
    render_left(vm, 1024);
    note_off(vm, 48, true, false, 2);
    // 9600 frames (0.2 s) outlast the 0.05 s release, so the first voice is idle and the second
    // note needs a new one.
    render_left(vm, 9600);  // the first voice has ended
    ASSERT_EQ(sounding(vm), 0u);
    vm.legato_memory[2].released_at = Clock::now() - std::chrono::seconds(1);
    note_on_internal(vm, kSynth, 60, 100, 2);
    const double start = measured_hz(render_left(vm, 1200));
    if (c.glides) {
      EXPECT_LT(start, note_hz(55));  // still near the octave below
    } else {
      EXPECT_NEAR(start, note_hz(60), 1.0);
    }
    // A further second settles any glide before the final pitch check.
    render_left(vm, 48000);
    EXPECT_NEAR(measured_hz(render_left(vm, 4800)), note_hz(60), 0.3);
  }
}

TEST(SynthLegato, AHeldNoteWhoseVoiceDiedAwayLetsTheNextNoteSound) {
  synth::expression_table().reset();
  VoiceManager vm;
  synth::SynthParams p = sine_patch();
  // With sustain at 0 and a 0.01 s decay, the voice falls silent within 4800 frames. Legato memory
  // still marks the key as held, yet the next note must get a fresh, audible voice.
  p.amp_sustain = 0.0f;  // a pluck: the voice ends while the key is held
  p.amp_decay = 0.01f;
  vm.synth_params[1] = p;
  fixtures::dry_synth_chains(vm);
  note_on_internal(vm, kSynth, 60, 100, 1);
  render_left(vm, 4800);
  ASSERT_EQ(sounding(vm), 0u);
  ASSERT_FALSE(vm.legato_memory[1].released_at.has_value());  // still held
  note_on_internal(vm, kSynth, 62, 100, 1);
  EXPECT_EQ(sounding(vm), 1u);
  EXPECT_GT(energy(render_left(vm, 256)), 0.1);
}

TEST(SynthLegato, ChordAndLooperNotesKeepNoLegatoMemory) {
  synth::expression_table().reset();
  VoiceManager vm;
  synth::SynthParams p = sine_patch();
  p.glide_enabled = true;
  // Glide is enabled on every layer, yet notes from groups 0 and 4 record no legato memory, and
  // each voice's glide already sits on its own note.
  for (auto& patch : vm.synth_params) patch = p;
  note_on_internal(vm, kSynth, 60, 100, 0);
  note_on_internal(vm, kSynth, 64, 100, 4);
  EXPECT_EQ(sounding(vm), 2u);
  for (const LegatoMemory& m : vm.legato_memory) EXPECT_FALSE(m.has_note);
  for (const Voice& v : vm.voices) {
    if (v.is_idle()) continue;
    EXPECT_EQ(v.synth.role, 0);  // the looper plays the chords layer
    EXPECT_EQ(v.synth.glide_semis.current, static_cast<float>(v.note));
  }
}

TEST(SynthExpression, ANoteHeldOnAnInputBendsWithItsChannel) {
  struct Case {
    bool held;
    std::uint16_t bend_range;  // hundredths of a semitone
    float patch_range;
    double semitones;
  };
  const Case cases[] = {
      {true, 4800, 1.0f, 24.0}, {true, 4800, 0.5f, 12.0}, {true, 0, 1.0f, 0.5},
      {true, 0, 0.5f, 0.25},    {false, 4800, 1.0f, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.held << " " << c.bend_range << " " << c.patch_range);
    synth::ExpressionTable& table = synth::expression_table();
    table.reset();
    synth::ChannelExpression& e = table.entries[2][3];
    // Bit 60 of held_low marks note 60 as held on slot 2, channel 3. A bend of 12288 is half of
    // the full upward bend from the centre, 8192. The expected shift is 0.5 × 48 semitones × 1.0 =
    // 24 with a channel range of 4800. With no channel range it is 0.5 × the patch range. With no
    // held note, bend_mode is 2 and the pitch stays at note 60.
    if (c.held) e.held_low.store(std::uint64_t{1} << 60);
    e.bend.store(12288);
    e.bend_range_cents.store(c.bend_range);
    VoiceManager vm;
    synth::SynthParams p = sine_patch();
    p.vib_range_semis = c.patch_range;
    vm.synth_params[0] = p;
    fixtures::dry_synth_chains(vm);
    note_on_internal(vm, kSynth, 60, 100, 0);
    const synth::SynthExprSource& source = vm.voices.front().synth.modulation.expr;
    EXPECT_EQ(source.bend_mode, c.held ? (c.bend_range != 0 ? 1 : 0) : 2);
    if (c.held) {
      EXPECT_EQ(source.slot, 2u);
      EXPECT_EQ(source.channel, 3);
    }
    render_left(vm, 2400);
    EXPECT_NEAR(measured_hz(render_left(vm, 4800)), note_hz(60.0 + c.semitones), 0.3);
  }
  // The expression table is shared, so it is cleared to keep held notes and bends out of later
  // tests.
  synth::expression_table().reset();
}

TEST(SynthExpression, TheReleaseReadsTheLiftOfTheNotesChannel) {
  for (const std::uint8_t lift : {std::uint8_t{127}, std::uint8_t{64}}) {
    SCOPED_TRACE(static_cast<int>(lift));
    synth::ExpressionTable& table = synth::expression_table();
    table.reset();
    // Bit 8 of held_high marks note 72, since the upper word starts at note 64.
    table.entries[0][5].held_high.store(std::uint64_t{1} << (72 - 64));
    VoiceManager vm;
    synth::SynthParams p = sine_patch();
    p.amp_release = 0.2f;
    p.lift_to_release = 1.0f;
    vm.synth_params[0] = p;
    fixtures::dry_synth_chains(vm);
    note_on_internal(vm, kSynth, 72, 100, 0);
    // The lift is stored between note-on and note-off, so it is read when the release begins. At
    // lift 127 and lift_to_release 1, the release becomes 0.05 s (2400 frames), a quarter of the
    // 0.2 s set. At 64 it stays 9600 frames.
    table.entries[0][5].release_velocity.store(lift);
    note_off(vm, 72, true, false, 0);
    const float expected = lift == 127 ? 0.05f : 0.2f;  // a full-speed lift shortens four times
    EXPECT_NEAR(vm.voices.front().synth.amp_env.release_len, expected * 48000.0f, 1.0f);
  }
  synth::expression_table().reset();
}

TEST(SynthNotes, ANewOutputRateFadesSoundingSynthVoices) {
  synth::expression_table().reset();
  SharedVoiceManager shared = new_voice_manager();
  set_output_sample_rate(*shared, 48000);
  {
    auto vm = shared->write();
    synth::SynthParams p = sine_patch();
    p.amp_release = 3.0f;
    vm->synth_params[0] = p;
    fixtures::dry_synth_chains(*vm);
    note_on_internal(*vm, kSynth, 60, 100, 0);
    render_left(*vm, 2048);
  }
  // Repeating the current rate must leave the voice sounding. Switching to 44100 must fade it over
  // 4800 frames, after which the next 4410 frames are silent and no voice remains.
  set_output_sample_rate(*shared, 48000);  // the same rate leaves the voice alone
  {
    auto vm = shared->write();
    EXPECT_GT(energy(render_left(*vm, 4800)), 1.0);
  }
  set_output_sample_rate(*shared, 44100);
  {
    auto vm = shared->write();
    const std::vector<float> fade = render_left(*vm, 4800);  // 0.1 s at the rate the voice was built for
    EXPECT_GT(energy(fade), 0.1);  // fades rather than cuts
    const std::vector<float> after = render_left(*vm, 4410);
    EXPECT_EQ(energy(after), 0.0);
    EXPECT_EQ(sounding(*vm), 0u);
  }
  // The rate lives in a global, so it is restored to 48000 for the tests that follow.
  engine_sample_rate.store(48000);
}

}  // namespace
}  // namespace quiravo::voice_manager
