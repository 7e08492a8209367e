// Synth notes through the voice engine: a note start builds a synth voice from
// its layer's patch (counter, harmony interval, tuning, legato memory), the
// block render plays it, and the note's release puts it into its release and
// lets it go once silent.
#include <gtest/gtest.h>

#include <cmath>

#include "catalogue/instrument_registry.h"
#include "synth/expression_table.h"
#include "voice_manager/note_release.h"
#include "voice_manager/note_start.h"
#include "voice_manager/voice_manager.h"

namespace quiravo::voice_manager {
namespace {

const ToneId kSynth{catalogue::ToneKind::SynthEngine, 0};

// Immediate attack, full sustain and a 0.05 s release keep notes audible and let them end within a
// few blocks.
synth::SynthParams short_patch() {
  synth::SynthParams p;
  p.analog_enabled = false;
  p.amp_attack = 0.0f;
  p.amp_sustain = 1.0f;
  p.amp_release = 0.05f;
  p.osc2_interval = false;
  return p;
}

// One block of frames is rendered, and squares are summed over both interleaved channels, which is
// 2 × frames samples.
double stream_energy(VoiceManager& vm, std::size_t stream, std::size_t frames) {
  double e = 0.0;
  vm.render_block(frames);
  for (std::size_t i = 0; i < 2 * frames; ++i) e += vm.stream_buffers[stream][i] * vm.stream_buffers[stream][i];
  return e;
}

// Returns the first non-idle voice playing note, or null when none is.
const Voice* voice_of(const VoiceManager& vm, std::uint8_t note) {
  for (const Voice& v : vm.voices)
    if (!v.is_idle() && v.note == note) return &v;
  return nullptr;
}

TEST(SynthNotes, StartPlayReleaseAndEnd) {
  synth::expression_table().reset();
  VoiceManager vm;
  vm.synth_params[0] = short_patch();
  note_on_internal(vm, kSynth, 57, 100, 0);
  const Voice* v = voice_of(vm, 57);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->mode, kModeSynthUnison);
  EXPECT_EQ(v->synth.active, 1);
  EXPECT_EQ(v->synth.role, 0);
  EXPECT_EQ(vm.synth_note_counter, 1u);
  EXPECT_FALSE(vm.legato_memory[0].has_note);  // chord notes are never legato
  // Note 57 sits an octave below 440 Hz, at 220 Hz.
  EXPECT_FLOAT_EQ(v->synth.osc1.base_freq, 220.0f);
  EXPECT_GT(stream_energy(vm, 0, 4800), 1.0);

  note_off(vm, 57, true, false, 0);
  EXPECT_EQ(voice_of(vm, 57)->synth.amp_env.stage, synth::EnvStage::Release);
  EXPECT_FLOAT_EQ(voice_of(vm, 57)->synth.amp_env.release_len, 0.05f * 48000.0f);
  // Ten blocks of 512 make 5120 frames, more than the 2400-frame release, so the voice must be
  // freed.
  for (int i = 0; i < 10; ++i) vm.render_block(512);
  EXPECT_EQ(voice_of(vm, 57), nullptr);
  EXPECT_EQ(vm.active_voice_count(), 0u);
}

TEST(SynthNotes, LayersTuningAndTheHarmonyInterval) {
  synth::expression_table().reset();
  VoiceManager vm;
  vm.synth_params[2] = short_patch();
  vm.synth_params[2].osc1_oct = -1;
  vm.master_tune_cents = 100.0f;
  note_on_internal(vm, kSynth, 60, 100, 3);  // groups above 2 play layer 2
  const Voice* bass = voice_of(vm, 60);
  ASSERT_NE(bass, nullptr);
  EXPECT_EQ(bass->synth.role, 2);
  // osc1_oct -1 drops note 60 to about 130.81 Hz. The 100-cent master tune is kept as tune_cents
  // and as a glide ratio of one semitone, 2^(1/12).
  EXPECT_NEAR(bass->synth.osc1.base_freq, 130.8128f, 1e-3f);
  EXPECT_FLOAT_EQ(bass->synth.tune_cents, 100.0f);
  EXPECT_NEAR(bass->synth.osc1.glide_ratio, std::exp2(1.0f / 12.0f), 1e-6f);

  // A major third above C moves to the minor third when only E-flat is in the chord.
  vm.master_tune_cents = 0.0f;
  synth::SynthParams follow = short_patch();
  follow.osc2_interval = true;
  follow.osc2_semi = 4;
  vm.synth_params[0] = follow;
  // Bit 3 is pitch class 3 (E-flat), so the interval of 4 semitones set on osc2 becomes 3 and
  // osc2a lands near 311.13 Hz.
  vm.chord_pc_mask = 1u << 3;  // E-flat
  note_on_internal(vm, kSynth, 60, 100, 0);
  const Voice* chord = nullptr;
  for (const Voice& v : vm.voices)
    if (!v.is_idle() && v.note == 60 && v.synth.role == 0) chord = &v;
  ASSERT_NE(chord, nullptr);
  EXPECT_NEAR(chord->synth.osc2a.base_freq, 261.6256f * std::exp2(3.0f / 12.0f), 1e-2f);

  // The second effects chain follows the melody layer it plays.
  vm.fx_b_layer = 2;
  note_on_internal(vm, kSynth, 72, 100, 1);
  EXPECT_EQ(vm.fx_b_layer, 1);
}

TEST(SynthNotes, PatchEditsGlideIntoSoundingVoicesOfTheirLayer) {
  synth::expression_table().reset();
  VoiceManager vm;
  vm.synth_params[0] = short_patch();
  vm.synth_params[1] = short_patch();
  note_on_internal(vm, kSynth, 60, 100, 0);
  note_on_internal(vm, kSynth, 64, 100, 1);
  synth::SynthParams edit = short_patch();
  edit.filter_cutoff = 2000.0f;
  edit.filter_type = synth::SynthFilterType::Hp12;
  edit.lfo1_to_pitch = 0.5f;
  edit.amp_sustain = 0.5f;
  // The edit goes to layer 0 only. Targets change at once while current values glide, and the
  // filter-type switch starts a crossfade at full length. The layer-1 voice keeps Lp24 and static
  // routes.
  vm.apply_synth_fx_params(0, edit);
  const Voice* chords = voice_of(vm, 60);
  const Voice* melody = voice_of(vm, 64);
  EXPECT_FLOAT_EQ(chords->synth.cutoff_log2.target, std::log2(2000.0f));
  EXPECT_NE(chords->synth.cutoff_log2.current, chords->synth.cutoff_log2.target);  // glides there
  EXPECT_EQ(chords->synth.ladder.filter_type, synth::SynthFilterType::Hp12);
  EXPECT_EQ(chords->synth.ladder.xfade_left, chords->synth.ladder.xfade_len);
  EXPECT_TRUE(chords->synth.modulation.routes_moving);
  EXPECT_FLOAT_EQ(chords->synth.amp_env.sustain.target, 0.5f);
  EXPECT_FALSE(melody->synth.modulation.routes_moving);  // another layer
  EXPECT_EQ(melody->synth.ladder.filter_type, synth::SynthFilterType::Lp24);
  // Twenty blocks of 512 make 10240 frames, enough for the cutoff and the LFO-to-pitch route to
  // reach their targets and stop moving.
  for (int i = 0; i < 20; ++i) vm.render_block(512);
  EXPECT_FLOAT_EQ(voice_of(vm, 60)->synth.cutoff_log2.current, std::log2(2000.0f));
  EXPECT_FLOAT_EQ(voice_of(vm, 60)->synth.modulation.routes[0].current, 0.5f);
  EXPECT_FALSE(voice_of(vm, 60)->synth.modulation.routes_moving);
}

}  // namespace
}  // namespace quiravo::voice_manager
