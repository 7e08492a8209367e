// The MIDI start-up pieces: the free-play sink's packed messages as worker
// messages, the installed sink releasing notes held through the old one, the
// worker thread answering and ending with its last handle, the status line, and
// the start-up over the ALSA layer where no sequencer exists.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "free_chords/free_midi_out.h"
#include "midi/midi_queries.h"
#include "midi/midi_start.h"
#include "midi/midi_worker.h"
#include "midi/port_lists.h"
#include "worker_fixture.h"

namespace quiravo::testing {
namespace {

// The packed word is status in the low byte, then note, then velocity: 0x643C95 is status 0x95, a
// note-on on channel 5, note 0x3C, velocity 0x64.
TEST(FreeMidiSink, PackedMessagesBecomeWorkerMessages) {
  midi::MidiChannel channel = midi::make_midi_channel();
  struct Case {
    std::uint32_t packed;
    bool note_on;
    std::uint8_t channel, note, velocity;
  };
  const Case cases[] = {
      {0x643C95, true, 5, 0x3C, 0x64},
      {0x003C95, true, 5, 0x3C, 0},  // a note-on of velocity 0 stays a note-on
      {0x403C8F, false, 15, 0x3C, 0},
      {0x7F3CA0, false, 0, 0x3C, 0},  // any other status is a note-off
  };
  for (const Case& c : cases) {
    midi::send_free_midi_message(channel.handle, c.packed);
    // Each send puts exactly one message on the channel.
    auto message = channel.receiver.try_recv();
    ASSERT_TRUE(message);
    if (c.note_on) {
      const auto* on = std::get_if<midi::NoteOn>(&*message);
      ASSERT_NE(on, nullptr) << std::hex << c.packed;
      EXPECT_EQ(on->channel, c.channel);
      EXPECT_EQ(on->note, c.note);
      EXPECT_EQ(on->velocity, c.velocity);
    } else {
      const auto* off = std::get_if<midi::NoteOff>(&*message);
      ASSERT_NE(off, nullptr) << std::hex << c.packed;
      EXPECT_EQ(off->channel, c.channel);
      EXPECT_EQ(off->note, c.note);
    }
  }
  // A full channel drops the message silently.
  midi::MidiChannel tiny = midi::make_midi_channel(1);
  midi::send_free_midi_message(tiny.handle, 0x643C90);
  midi::send_free_midi_message(tiny.handle, 0x643D90);
  EXPECT_EQ(tiny.receiver.size(), 1u);
}

TEST(FreeMidiSink, InstallingEndsTheNotesOfTheOldSink) {
  std::vector<std::uint32_t> old_sink;
  auto& out = free_chords::free_midi_out();
  {
    std::lock_guard lock(out.mutex);
    // An old sink still holding note 62 stands in place before the install.
    out.state.sink = [&](std::uint32_t m) { old_sink.push_back(m); };
    out.state.held = {62};
  }
  midi::MidiChannel channel = midi::make_midi_channel();
  midi::install_free_midi_sink(channel.handle);
  // Installing sends the old sink a note-off for each held note: 0x3E80 is status 0x80 with note
  // 62, velocity 0.
  EXPECT_EQ(old_sink, (std::vector<std::uint32_t>{0x3E80}));
  {
    std::lock_guard lock(out.mutex);
    ASSERT_TRUE(out.state.sink);
    // The installed sink forwards into the new channel; the state is then reset so other tests
    // start clean.
    out.state.sink(0x503E90);
    out.state = free_chords::FreeMidiOut{};
  }
  auto message = channel.receiver.try_recv();
  ASSERT_TRUE(message);
  EXPECT_TRUE(std::holds_alternative<midi::NoteOn>(*message));
}

TEST(MidiWorkerThread, AnswersAndEndsWithItsLastHandle) {
  RecordingLogger logger(log::Level::Info);
  reset_shared_midi_values();
  auto fake = std::make_shared<platform::FakeMidiPlatform>(std::vector<std::string>{"Synth A", "Launchpad X LPX DAW"});
  midi::MidiChannel channel = midi::make_midi_channel();
  // The worker owns the receiver and the shared name list; the test keeps only the handle.
  std::thread worker([receiver = std::move(channel.receiver), names = channel.handle.names, fake]() mutable {
    midi::run_midi_worker(std::move(receiver), std::move(names), fake);
  });
  // The count comes back from the worker thread through the handle.
  EXPECT_EQ(midi::query_midi_port_count(channel.handle), 2u);
  EXPECT_EQ(*channel.handle.names->read(), (std::vector<std::string>{"Synth A", "Launchpad X LPX DAW"}));
  midi::spawn_midi_status_report(channel.handle);
  // The status report runs on its own thread, so the test polls for its line for up to five
  // seconds.
  for (int i = 0; i < 500 && logger.count("MIDI handle initialized with") == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(logger.count("MIDI handle initialized with 2 ports"), 1u);
  // Dropping the test's handle removes the last sender, which ends the worker's loop.
  channel.handle = {};
  worker.join();  // every sender gone: the worker closes its ports and ends
  EXPECT_EQ(fake->open_ports(), 0u);
}

TEST(MidiStart, WithoutASequencerListingsAreEmpty) {
  // Only a machine without the ALSA sequencer device shows the failing start-up.
  if (std::filesystem::exists("/dev/snd/seq")) GTEST_SKIP() << "this machine has a sequencer";
  RecordingLogger logger;
  const midi::MidiHandle handle = midi::spawn_midi_worker(platform::make_alsa_midi_platform());
  EXPECT_EQ(midi::query_midi_port_count(handle), 0u);
  EXPECT_FALSE(midi::query_lumi_connected(handle));
  EXPECT_EQ(logger.count("Failed to create MIDI output: InitError"), 1u);
  EXPECT_TRUE(midi::list_inputs_now().empty());
  EXPECT_TRUE(midi::list_outputs_now().empty());
  // Any named port fails, since no outputs could be opened.
  const auto sent = midi::send_to_midi_port(handle, "Midi Through:Midi Through Port-0", {0x90, 60, 1});
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().message, "MIDI output port not found: Midi Through:Midi Through Port-0");
  EXPECT_EQ(logger.count("[MIDI-OUT] midi_send: unknown output port 'Midi Through:Midi Through Port-0': MIDI support could not be initialized"), 1u);
  // Clears the installed MIDI platform so later tests do not use this one.
  midi::install_midi_platform(nullptr);
}

}  // namespace
}  // namespace quiravo::testing
