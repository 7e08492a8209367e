// Free play's voice actions through play_notes over an instrument generated in
// memory: a chord sounds each note at its pitch from its velocity's layer, the
// take records starts and stops (velocity 80 where none was given) and an
// armed take starts the recording once; common tones of a chord change ring on
// only for swelling orchestral or legato sounds; stop_all_notes flushes the
// MIDI-out notes and fades every voice.
#include <gtest/gtest.h>

#include <cmath>

#include "catalogue/instrument_registry.h"
#include "free_chords/armed_take.h"
#include "free_chords/free_midi_out.h"
#include "free_chords/playback.h"
#include "support/frequency_probe.h"
#include "support/generated_source.h"

namespace quiravo::free_chords {
namespace {

using voice_manager::fixtures::GeneratedShape;
using voice_manager::fixtures::GeneratedSource;
using voice_manager::kDetachedNote;
using voice_manager::Voice;

// This tone id is the only record in the registry for each test.
const catalogue::ToneId kTone = catalogue::tone_from_id(300);

class Playback : public ::testing::Test {
 protected:
  void SetUp() override { use({}, {}); }
  // The registry and the take capture are global, so they are reset here to keep them from leaking
  // into other tests.
  void TearDown() override {
    catalogue::replace_registry({});
    install_take_capture({});
  }

  // Each call builds a one-record registry, a fresh generated source and a new voice manager, so
  // no voices carry over between cases. The write guard is released when the function returns.
  void use(GeneratedShape shape, catalogue::InstrumentRecord record) {
    record.folder = "Generated";
    catalogue::RecordMap records;
    records[kTone] = record;
    catalogue::replace_registry(records);
    source = std::make_shared<GeneratedSource>(shape);
    manager = voice_manager::new_voice_manager();
    auto vm = manager->write();
    vm->sample_source = source;
    vm->current_tone = kTone;
  }

  std::size_t voices_of(std::uint8_t note) {
    auto vm = manager->read();
    return static_cast<std::size_t>(std::count_if(vm->voices.begin(), vm->voices.end(),
                                                  [&](const Voice& v) { return !v.is_idle() && v.note == note; }));
  }

  std::shared_ptr<GeneratedSource> source;
  voice_manager::SharedVoiceManager manager;
  TakeRecorder recorder;
};

TEST_F(Playback, AChordSoundsEachNoteAtItsPitchFromItsVelocitysLayer) {
  play_notes(*manager, recorder, {StartNotes{{60, 64, 67}, {100, 80, 40}}});
  auto vm = manager->write();
  // Velocities 100, 80 and 40 pick layers 0, 1 and 3, so a lower velocity maps to a higher layer
  // index.
  const std::pair<std::uint8_t, int> expected[] = {{60, 0}, {64, 1}, {67, 3}};
  for (const auto& [note, layer] : expected) {
    const auto it = std::find_if(vm->voices.begin(), vm->voices.end(), [&](const Voice& v) { return v.note == note; });
    ASSERT_NE(it, vm->voices.end());
    EXPECT_EQ(it->sample, source->layer_sample(note, layer)) << int(note);
  }
  // Renders 60 blocks of 512 frames (30720 in all) and keeps the left channel from the interleaved
  // stereo buffer at index 2*i.
  std::vector<float> left;
  for (int block = 0; block < 60; ++block) {
    vm->render_block(512);
    for (std::size_t i = 0; i < 512; ++i) left.push_back(vm->stream_buffers[0][2 * i]);
  }
  // Skips the first 4800 frames, which is 0.1 s at 48 kHz, then analyses 16384 frames; 4800 +
  // 16384 = 21184 fits within the 30720 rendered.
  const std::span<const float> steady(left.data() + 4800, 16384);
  for (const auto& [note, layer] : expected) {
    // Equal temperament with A4 = 440 Hz at note 69, so note 60 is about 261.63 Hz. The peak is
    // searched within ±3% and must lie within 2 cents, where cents are 1200·log2 of the ratio.
    const double hz = 440.0 * std::pow(2.0, (note - 69) / 12.0);
    const double peak = test::peak_frequency(steady, 48000.0, hz * 0.97, hz * 1.03, 0.05);
    EXPECT_NEAR(1200.0 * std::log2(peak / hz), 0.0, 2.0) << int(note);
  }
}

TEST_F(Playback, TheTakeRecordsStartsAndStopsAndAnArmedTakeStartsTheRecordingOnce) {
  int captures = 0;
  install_take_capture({[&] { captures += 1; }});
  // The velocity list is shorter than the note list. Note 52 has no velocity, so it starts no
  // voice.
  play_notes(*manager, recorder, {StartNotes{{48, 52}, {90}}});
  EXPECT_TRUE(recorder.recorded.empty());  // no take runs
  EXPECT_EQ(voices_of(48), 1u);
  EXPECT_EQ(voices_of(52), 0u);  // no velocity: no start

  recorder.armed = true;
  // With the take armed, the note without a velocity still starts no voice, but it is recorded
  // with velocity 80.
  play_notes(*manager, recorder, {StartNotes{{60, 64, 67}, {100, 70}}});
  EXPECT_FALSE(recorder.armed);
  EXPECT_EQ(voices_of(60) + voices_of(64) + voices_of(67), 2u);
  ASSERT_EQ(recorder.recorded.size(), 3u);
  EXPECT_EQ(recorder.recorded[2].velocity, 80);
  for (const TakeEvent& e : recorder.recorded) {
    EXPECT_EQ(e.time_ms, 0.0);
    EXPECT_TRUE(e.on);
  }
  play_notes(*manager, recorder, {ChordChangeStop{{60}}, StartNotes{{62}, {90}}});
  // Arming was consumed by the earlier call, so the capture ran only once.
  EXPECT_EQ(captures, 1);
  ASSERT_EQ(recorder.recorded.size(), 5u);
  EXPECT_FALSE(recorder.recorded[3].on);
  EXPECT_EQ(recorder.recorded[3].velocity, 0);
  EXPECT_TRUE(recorder.recorded[4].on);
  EXPECT_GE(recorder.recorded[4].time_ms, recorder.recorded[3].time_ms);
}

TEST_F(Playback, CommonTonesRingOnOnlyForSwellingOrchestralOrLegatoSounds) {
  struct Case {
    const char* name;
    std::string category;
    bool swelling;
    bool legato;
    bool sustain_switch;
    bool rings_on;
  };
  // Common tones ring on for an orchestral swell, for a swell played legato, or whenever the
  // record's own switch is set.
  const Case cases[] = {
      {"orchestral swell", "orch", true, false, false, true},
      {"piano attack", "orch", false, false, false, false},
      {"swell of another category", "keys", true, false, false, false},
      {"swell played legato", "keys", true, true, false, true},
      {"the instrument's own switch", "keys", false, false, true, true},
  };
  for (const Case& c : cases) {
    catalogue::InstrumentRecord record;
    record.category = c.category;
    record.sustain_common_tones_on_chord_change = c.sustain_switch;
    use({.swelling = c.swelling}, record);
    play_notes(*manager, recorder, {StartNotes{{60, 64}, {80, 80}}});
    // Note 60 is common to both chords and always ends as one sounding voice. If it does not ring
    // on, its old voice is detached under kDetachedNote and a new one starts, so the count of
    // detached voices shows which case happened.
    play_notes(*manager, recorder, {ChordChangeStop{{64}}, StartNotes{{60, 65}, {80, 80}}},
               CommonToneContext{{60}, c.legato});
    EXPECT_EQ(voices_of(60), 1u) << c.name;
    EXPECT_EQ(voices_of(kDetachedNote) == 0, c.rings_on) << c.name;
  }
}

TEST_F(Playback, StopAllNotesFlushesTheMidiOutAndFadesEveryVoice) {
  std::vector<std::uint32_t> sent;
  {
    LockedFreeMidiOut& out = free_midi_out();
    std::lock_guard lock(out.mutex);
    out.state.sink = [&](std::uint32_t message) { sent.push_back(message); };
    out.state.channel = 2;
    // held is an ordered set, so the flush sends note-offs in ascending order, 60 before 64.
    out.state.held = {64, 60};
  }
  play_notes(*manager, recorder, {StartNotes{{60, 64}, {80, 80}}});
  stop_all_notes(*manager);
  // The low byte 0x82 is note-off on channel 2, the note is in the second byte, and the velocity
  // is 0. This is the same packing as pack_short_message.
  EXPECT_EQ(sent, (std::vector<std::uint32_t>{0x82 + 60 * 256, 0x82 + 64 * 256}));
  {
    LockedFreeMidiOut& out = free_midi_out();
    std::lock_guard lock(out.mutex);
    EXPECT_TRUE(out.state.held.empty());
    // The sink captures the local vector sent, so it must be cleared before sent goes out of
    // scope.
    out.state.sink = nullptr;
  }
  auto vm = manager->read();
  for (const Voice& v : vm->voices) {
    if (!v.is_idle()) {
      // Every voice still sounding gets the same fade length, 4800, which is 0.1 s at the 48000
      // rate the frequency check uses.
      EXPECT_FLOAT_EQ(v.fade.total, 4800.0f);
    }
  }
}

}  // namespace
}  // namespace quiravo::free_chords
