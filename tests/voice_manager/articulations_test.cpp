// Articulation sounds over an instrument generated in memory: the one-shot
// voice and its gain, the slap mute's velocity from the last two seconds, the
// pedal-down round robin, and held loops released without a fade.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "catalogue/instrument_registry.h"
#include "support/generated_source.h"
#include "voice_manager/articulations.h"
#include "voice_manager/note_release.h"
#include "voice_manager/note_start.h"

namespace quiravo::voice_manager {
namespace {

using namespace std::chrono_literals;
using fixtures::GeneratedSource;

// The one tone every test plays; SetUp registers an instrument record under it, so gains and
// sample lookups resolve to the generated source.
const ToneId kTone = catalogue::tone_from_id(300);

class Articulations : public ::testing::Test {
 protected:
  // The registry is replaced as a whole with this single record, and TearDown empties it again so
  // the record does not reach other tests. The -6 dB instrument gain and +3 dB mute gain are the
  // figures the muted-string test builds its expected gain from.
  void SetUp() override {
    catalogue::InstrumentRecord record;
    record.folder = "Generated";
    record.gain = -6.0f;
    record.mute_gain = 3.0f;
    catalogue::RecordMap records;
    records[kTone] = record;
    catalogue::replace_registry(records);
    vm.sample_source = source;
    vm.current_tone = kTone;
  }
  void TearDown() override { catalogue::replace_registry({}); }

  // Articulation sounds are the voices marked one_shot, so this answers the first of them, or null
  // when none is sounding.
  const Voice* articulation() const {
    const auto it = std::find_if(vm.voices.begin(), vm.voices.end(), [](const Voice& v) { return v.one_shot; });
    return it == vm.voices.end() ? nullptr : &*it;
  }

  VoiceManager vm;
  // The same source object is handed to vm, so tests can read what the voice manager asked of it
  // (slap velocities, pedal indexes).
  std::shared_ptr<GeneratedSource> source = std::make_shared<GeneratedSource>();
};

TEST_F(Articulations, AMutedStringPlaysOneShotAtTheInstrumentsGains) {
  vm.tone_gains[kTone].mute = 0.5f;
  play_muted_string(vm, kTone, 2, 80);
  const Voice* v = articulation();
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->note, 1);
  EXPECT_TRUE(v->loop_released);
  EXPECT_EQ(v->sample, source->layer_sample(48, 2));
  // Velocity scale times both decibel gains times the tone's mute gain: 80/127 ≈ 0.630, × 0.501
  // (-6 dB) × 1.413 (+3 dB) × 0.5 ≈ 0.223.
  const double expected = 80.0 / 127.0 * std::pow(10.0, -6.0 / 20.0) * std::pow(10.0, 3.0 / 20.0) * 0.5;
  EXPECT_NEAR(v->gain, expected, 1e-5);
  // A normal note off for note 1 must leave the one-shot untouched: its fade stays stopped.
  note_off(vm, 1, true, false, 0);  // no note release reaches it
  EXPECT_FALSE(articulation()->fade.running());
  // The Off tone adds no voice, so the count stays at the one articulation.
  play_muted_string(vm, ToneId{catalogue::ToneKind::Off, 0}, 2, 80);
  EXPECT_EQ(vm.active_voice_count(), 1u);
}

TEST_F(Articulations, ASlapMutePlaysAtTheSoftestVelocityOfTheLastTwoSeconds) {
  // Each note on records its velocity, so the recent list holds 100, 72 and 88, all younger than
  // two seconds.
  for (const std::uint8_t velocity : {100, 72, 88}) note_on_internal(vm, kTone, 60, velocity, 0);
  // At 2100 ms old this entry of 20 falls outside the window, so the slap takes 72, the softest of
  // the three.
  vm.recent_velocities.emplace_back(Clock::now() - 2100ms, 20);  // too old to count
  play_slap_mute(vm, kTone);
  vm.recent_velocities.clear();
  // With no recent velocities at all, the slap falls back to velocity 90.
  play_slap_mute(vm, kTone);
  EXPECT_EQ(source->slap_velocities, (std::vector<std::uint8_t>{72, 90}));
}

TEST_F(Articulations, PedalDownWalksItsSamplesAtMinus20Decibels) {
  play_pedal_down(vm);
  // While the source reports no pedal samples, nothing is requested and no voice starts.
  EXPECT_TRUE(source->pedal_indexes.empty());  // no pedal samples: not even asked
  EXPECT_FALSE(current_tone_has_pedal_down(vm));
  source->pedal = true;
  play_pedal_down(vm);
  play_pedal_down(vm);
  // Two plays ask for indexes 0 and then 1: the round robin advances one sample per press.
  EXPECT_EQ(source->pedal_indexes, (std::vector<std::uint64_t>{0, 1}));
  EXPECT_TRUE(current_tone_has_pedal_down(vm));
  const auto pedal = std::count_if(vm.voices.begin(), vm.voices.end(), [](const Voice& v) {
    // Gain 0.1 is -20 dB (20·log10 0.1); pedal voices start already released and carry note 0.
    return !v.is_idle() && v.released && v.note == 0 && v.gain == 0.1f;
  });
  EXPECT_EQ(pedal, 2);
}

TEST_F(Articulations, ReleasingLoopsMarksOnlyTheHeldSampledVoicesOfTheGroup) {
  note_on_internal(vm, kTone, 60, 80, 0);
  note_on_internal(vm, kTone, 60, 80, 1);
  note_on_internal(vm, kTone, 63, 80, 0);
  const std::uint8_t notes[] = {60};
  // Only note 60 in group 0 is listed, so the group 1 copy of note 60 and note 63 must stay
  // unmarked, and no voice may start a fade.
  release_note_loops(vm, notes, 0);
  for (const Voice& v : vm.voices) {
    if (v.is_idle()) continue;
    EXPECT_EQ(v.loop_released, v.note == 60 && v.group == 0) << int(v.note) << "/" << int(v.group);
    EXPECT_FALSE(v.fade.running());
  }
}

}  // namespace
}  // namespace quiravo::voice_manager
