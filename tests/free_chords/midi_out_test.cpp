// The free-play MIDI mirror with a recording sink: note-ons with their
// velocities (0 raised to 1, above 127 cut, 80 where none was given), a held
// note ended before it starts again unless it is kept, note-offs only for held
// notes, nothing at all before a sink exists; channel settings and the flush
// on the old channel when it changes; installing a sink flushes the old one.
#include <gtest/gtest.h>

#include "free_chords/free_midi_out.h"
#include "support/free_play_fakes.h"

namespace quiravo::free_chords {
namespace {

constexpr std::uint32_t on(std::uint8_t ch, std::uint8_t note, std::uint8_t vel) {
  return pack_short_message(0x90 | ch, note, vel);
}
constexpr std::uint32_t off(std::uint8_t ch, std::uint8_t note) { return pack_short_message(0x80 | ch, note, 0); }

class MidiOut : public ::testing::Test {
 protected:
  void SetUp() override { testing::record_midi_out(out, sent); }
  void mirror(std::vector<FreeVoiceAction> actions, std::vector<std::uint8_t> kept = {}) {
    std::lock_guard lock(out.mutex);
    mirror_voice_actions(out.state, actions, kept);
  }
  LockedFreeMidiOut out;
  std::vector<std::uint32_t> sent;
};

TEST_F(MidiOut, StartsSendVelocitiesWithinOneTo127) {
  mirror({StartNotes{{60, 62, 64, 65}, {0, 200, 90}}});
  EXPECT_EQ(sent, (std::vector<std::uint32_t>{on(0, 60, 1), on(0, 62, 127), on(0, 64, 90), on(0, 65, 80)}));
  EXPECT_EQ(out.state.held, (std::set<std::uint8_t>{60, 62, 64, 65}));
  EXPECT_EQ(pack_short_message(0x93, 60, 100), 0x643C93u);
}

TEST_F(MidiOut, AHeldNoteRestartsUnlessKept) {
  mirror({StartNotes{{60, 64}, {100, 100}}});
  sent.clear();
  mirror({StartNotes{{60, 64}, {90, 90}}}, {64});
  EXPECT_EQ(sent, (std::vector<std::uint32_t>{off(0, 60), on(0, 60, 90)})) << "64 is kept and rings on";
  sent.clear();
  mirror({StopNotes{{64, 70}}, ChordChangeStop{{60}}, SynthChordChange{}});
  EXPECT_EQ(sent, (std::vector<std::uint32_t>{off(0, 64), off(0, 60)})) << "70 was never started";
  EXPECT_TRUE(out.state.held.empty());
}

TEST_F(MidiOut, ChannelSettingsAndTheFlushOnTheOldChannel) {
  const std::pair<int, int> settings[] = {{1, 0}, {16, 15}, {0, 0}, {17, 0}, {255, 0}};
  for (const auto& [setting, channel] : settings) EXPECT_EQ(midi_out_channel_for(setting), channel) << setting;

  set_midi_out_channel(out, 4);
  mirror({StartNotes{{64, 60}, {100, 100}}});
  sent.clear();
  set_midi_out_channel(out, 1);
  EXPECT_EQ(sent, (std::vector<std::uint32_t>{off(3, 60), off(3, 64)}));
  EXPECT_EQ(out.state.channel, 0);
  sent.clear();
  set_midi_out_channel(out, 1);
  mirror({StartNotes{{62}, {}}});
  set_midi_out_channel(out, 0);
  EXPECT_EQ(sent, (std::vector<std::uint32_t>{on(0, 62, 80)})) << "the same channel again flushes nothing";
}

TEST(MidiOutWithoutSink, SendsNothingAndHoldsNothing) {
  LockedFreeMidiOut out;
  {
    std::lock_guard lock(out.mutex);
    const std::vector<FreeVoiceAction> actions = {StartNotes{{60}, {100}}};
    mirror_voice_actions(out.state, actions, {});
    EXPECT_TRUE(out.state.held.empty());
  }
  std::vector<std::uint32_t> first;
  testing::record_midi_out(out, first);
  {
    std::lock_guard lock(out.mutex);
    const std::vector<FreeVoiceAction> actions = {StartNotes{{60}, {100}}};
    mirror_voice_actions(out.state, actions, {});
  }
  std::vector<std::uint32_t> second;
  testing::record_midi_out(out, second);
  EXPECT_EQ(first, (std::vector<std::uint32_t>{on(0, 60, 100), off(0, 60)})) << "the old sink ends its notes";
  EXPECT_TRUE(second.empty());
  EXPECT_TRUE(out.state.held.empty());
}

}  // namespace
}  // namespace quiravo::free_chords
