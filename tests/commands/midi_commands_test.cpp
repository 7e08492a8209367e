// The MIDI commands through the dispatcher, with a worker thread over the
// scripted MIDI layer: note commands always on channel 1, midi_send's channel
// rewrite and answers, a full queue, a worker that never answers (the
// one-second limit), a missing worker, and free play's held notes released on
// the old ports before the output selection changes. The input and port
// commands: the listings, the virtual input selection and its rescan requests,
// the port count after a rescan, and rescan requests to a watcher that never
// takes them.
#include <chrono>
#include <thread>

#include "command_fixture.h"
#include "commands/app_state.h"
#include "free_chords/free_midi_out.h"
#include "midi/midi_start.h"
#include "midi/midi_worker.h"
#include "midi/port_lists.h"
#include "midi/port_watcher.h"
#include "midi/shared_ports.h"
#include "platform/midi_fake.h"
#include "support/scratch.h"

namespace quiravo::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

// Runs the MIDI commands against a worker thread over the fake MIDI platform. Each test starts
// with no worker until start_worker() is called.
class MidiCommands : public CommandTest {
 protected:
  // An empty handle, so commands sent before start_worker() find no worker.
  MidiCommands() { app().install_midi_handle({}); }
  // The worker ends once the last handle is gone: free play's sink holds one.
  ~MidiCommands() override {
    {
      // Resets free play's output state under its mutex, which drops the handle that free play's
      // sink holds.
      auto& out = free_chords::free_midi_out();
      std::lock_guard lock(out.mutex);
      out.state = free_chords::FreeMidiOut{};
    }
    // The join can only return once both the free-play handle and the app's handle are gone, so
    // both are replaced first.
    app().install_midi_handle({});
    if (worker.joinable()) worker.join();
  }
  commands::AppState& app() { return core->states.get<commands::AppState>(); }

  // A worker thread over the fake, as start-up runs it.
  void start_worker(std::vector<std::string> ports) {
    // The destinations are set before the worker starts, so its first connect sees them.
    fake->set_destinations(std::move(ports));
    midi::MidiChannel channel = midi::make_midi_channel();
    // The thread owns the receiver, a copy of the handle's names and its own reference to the
    // fake. The lambda is mutable so it can move them into run_midi_worker.
    worker = std::thread([receiver = std::move(channel.receiver), names = channel.handle.names, fake = fake]() mutable {
      midi::run_midi_worker(std::move(receiver), std::move(names), fake);
    });
    // The handle is installed only after the worker exists to read what it sends.
    app().install_midi_handle(std::move(channel.handle));
  }
  // The worker answers after everything queued before, so this waits for it.
  void settle() { EXPECT_TRUE(call("is_launchpad_connected").ok); }

  std::shared_ptr<platform::FakeMidiPlatform> fake = std::make_shared<platform::FakeMidiPlatform>();
  std::thread worker;
};

// The channel given to the note commands is ignored: every message goes out on channel 1.
TEST_F(MidiCommands, NoteCommandsGoOutOnChannelOne) {
  start_worker({"Synth A"});
  // Channel 9 goes out as status 0x90, that is, note on for channel 1.
  EXPECT_EQ(call("midi_note_on", {{"channel", 9}, {"note", 60}, {"velocity", 100}}).text, "null");
  EXPECT_EQ(call("midi_note_off", {{"channel", 9}, {"note", 60}}).text, "null");
  // All notes off goes out as controller 123 on channel 1 (0xB0, 123, 0).
  EXPECT_EQ(call("midi_all_notes_off", {{"channel", 15}}).text, "null");
  // The channel argument is still required, even though its value is not used.
  const Answer missing = call("midi_note_on", {{"note", 61}, {"velocity", 100}});
  EXPECT_FALSE(missing.ok);
  EXPECT_NE(missing.text.find("channel"), std::string::npos) << missing.text;
  // Waits for the worker to handle the queued notes before reading what was sent.
  settle();
  EXPECT_EQ(fake->sent_to("Synth A"), (std::vector<Bytes>{{0x90, 60, 100}, {0x80, 60, 0}, {0xB0, 123, 0}}));
}

TEST_F(MidiCommands, MidiSendMovesChannelMessagesToChannelOne) {
  start_worker({"Synth A"});
  struct Case {
    Bytes given;
    Bytes sent;  // empty: nothing goes out
  };
  // Channel messages have their low status nibble cleared (0x93 to 0x90, 0xB5 to 0xB0). A
  // system-exclusive message goes out unchanged, and empty data sends nothing.
  const Case cases[] = {
      {{0x93, 0x3C, 0x64}, {0x90, 0x3C, 0x64}},
      {{0xB5, 0x7B, 0x00}, {0xB0, 0x7B, 0x00}},
      {{0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7}, {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7}},
      {{}, {}},
  };
  for (const Case& c : cases) {
    // Clears what was sent before, so each case checks only its own bytes.
    fake->take_sent();
    const Answer answer = call("midi_send", {{"port", "Synth A"}, {"data", c.given}});
    EXPECT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(answer.text, "null");
    // No settle is needed: midi_send waits for the worker's reply, so the bytes have already been
    // sent.
    const auto sent = fake->sent_to("Synth A");
    if (c.sent.empty()) EXPECT_TRUE(sent.empty());
    else EXPECT_EQ(sent, std::vector<Bytes>{c.sent});
  }
  const Answer unknown = call("midi_send", {{"port", "Nowhere"}, {"data", {0x90, 60, 1}}});
  EXPECT_FALSE(unknown.ok);
  EXPECT_EQ(unknown.text, "MIDI output port not found: Nowhere");
  // A data byte with no status byte before it is refused, and the answer names the port.
  const Answer broken = call("midi_send", {{"port", "Synth A"}, {"data", {0x3C, 0x64}}});
  EXPECT_FALSE(broken.ok);
  EXPECT_EQ(broken.text, "MIDI send to 'Synth A' failed: MIDI data byte 0x3C without a status byte");
}

TEST_F(MidiCommands, ConnectionQuestionsAndLedPackets) {
  // The port names are chosen so the worker finds both the Launchpad and the LUMI.
  start_worker({"Synth A", "Launchpad X LPX DAW", "LUMI Keys BLOCK"});
  EXPECT_EQ(call("is_launchpad_connected").text, "true");
  EXPECT_EQ(call("is_lumi_connected").text, "true");
  EXPECT_EQ(call("launchpad_send_sysex", {{"data", {0xF0, 0x00, 0x20, 0x29, 0xF7}}}).text, "null");
  // A null port does not stop the LUMI packet from reaching its port, as the check below shows.
  EXPECT_EQ(call("set_led_output_port", {{"port", nullptr}}).text, "null");
  const Bytes lumi{0xF0, 0x00, 0x21, 0x10, 0x77, 0x00, 0x01, 0xF7};
  EXPECT_EQ(call("lumi_send_sysex", {{"data", lumi}}).text, "null");
  settle();
  EXPECT_EQ(fake->sent_to("Launchpad X LPX DAW"), (std::vector<Bytes>{{0xF0, 0x00, 0x20, 0x29, 0xF7}}));
  EXPECT_EQ(fake->sent_to("LUMI Keys BLOCK").back(), lumi);  // after the index sweep, on its own port at once
}

TEST_F(MidiCommands, AFullQueueDropsAndAnswersAtOnce) {
  RecordingLogger logger;
  // A queue of capacity 1, filled at once by a rescan that no worker will take.
  midi::MidiChannel channel = midi::make_midi_channel(1);
  ASSERT_EQ(channel.handle.try_send(midi::RescanPorts{}), SendStatus::Sent);
  // The test keeps the receiver, so the queue stays open but full.
  app().install_midi_handle(channel.handle);
  const auto start = Clock::now();
  // Packets that cannot be queued are dropped: the answer is still null and a log line records the
  // drop.
  EXPECT_EQ(call("lumi_send_sysex", {{"data", {0xF0, 0xF7}}}).text, "null");
  EXPECT_EQ(call("lightpad_send_sysex", {{"data", {0xF0, 0xF7}}}).text, "null");
  EXPECT_EQ(call("midi_note_on", {{"channel", 0}, {"note", 60}, {"velocity", 1}}).text, "null");
  // Unlike the packets, midi_send reports the full queue as an error.
  const Answer send = call("midi_send", {{"port", "Synth A"}, {"data", {0x90, 60, 1}}});
  EXPECT_FALSE(send.ok);
  EXPECT_EQ(send.text, "MIDI thread queue full");
  // The questions answer false instead of waiting for a worker.
  EXPECT_EQ(call("is_lumi_connected").text, "false");
  EXPECT_EQ(call("is_launchpad_connected").text, "false");
  // Well inside the reply limit: nothing waited for an answer.
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(900));
  EXPECT_EQ(logger.count("[MIDI-OUT] LUMI packet DROPPED - command queue full"), 1u);
  EXPECT_EQ(logger.count("[MIDI-OUT] Lightpad packet DROPPED - command queue full"), 1u);
  // Only the rescan is left in the queue; every later command was dropped.
  EXPECT_EQ(channel.receiver.size(), 1u);
}

TEST_F(MidiCommands, AWorkerThatNeverAnswersCostsAtMostASecond) {
  RecordingLogger logger;
  // The receiver is kept but never read, so each question waits until its one-second limit.
  midi::MidiChannel channel = midi::make_midi_channel();  // nobody reads it
  app().install_midi_handle(channel.handle);
  const auto start = Clock::now();
  const Answer send = call("midi_send", {{"port", "Synth A"}, {"data", {0x90, 60, 1}}});
  const auto waited = Clock::now() - start;
  EXPECT_FALSE(send.ok);
  EXPECT_EQ(send.text, "MIDI thread did not respond");
  // 950 ms leaves some slack below the 1000 ms limit for the clock.
  EXPECT_GE(waited, std::chrono::milliseconds(950));
  EXPECT_LT(waited, std::chrono::seconds(5));
  // The LUMI question waits out its own limit too and then answers false.
  EXPECT_EQ(call("is_lumi_connected").text, "false");
  EXPECT_EQ(logger.count("[MIDI-OUT] MIDI thread did not respond within 1000 ms to midi_send"), 1u);
  EXPECT_EQ(logger.count("[MIDI-OUT] MIDI thread did not respond within 1000 ms to the LUMI question"), 1u);
}

// The fixture's empty handle leaves no worker, so sends find the queue closed.
TEST_F(MidiCommands, WithoutAWorkerTheQueueIsClosed) {
  EXPECT_EQ(call("is_lumi_connected").text, "false");
  EXPECT_EQ(call("midi_send", {{"port", "Synth A"}, {"data", {0x90, 60, 1}}}).text, "MIDI thread queue full");
  // Changing the output selection still answers null with no worker.
  EXPECT_EQ(call("set_midi_output_port", {{"port", "Synth A"}}).text, "null");
}

TEST_F(MidiCommands, OutputSelectionReleasesFreePlayNotesOnTheOldPortsFirst) {
  start_worker({"Synth A", "Synth B"});
  // Gives free play a sink holding a copy of the worker's handle.
  midi::install_free_midi_sink(app().midi_handle());
  {
    auto& out = free_chords::free_midi_out();
    std::lock_guard lock(out.mutex);
    // Channel index 2, so the releases go out with status 0x82.
    out.state.channel = 2;
    // Two notes held by free play; the release order the test expects is 60 and then 64.
    out.state.held = {64, 60};
  }
  EXPECT_EQ(call("set_midi_output_port", {{"port", "Synth B"}}).text, "null");
  EXPECT_EQ(call("midi_note_on", {{"channel", 0}, {"note", 67}, {"velocity", 90}}).text, "null");
  settle();
  // Both old ports get the releases, because before this call every port was selected.
  const std::vector<Bytes> offs{{0x82, 60, 0}, {0x82, 64, 0}};
  auto with_sweep = offs;
  // Synth A, which leaves the selection, also gets all notes off on all 16 channels.
  for (std::uint8_t ch = 0; ch < 16; ++ch) with_sweep.push_back({static_cast<std::uint8_t>(0xB0 | ch), 123, 0});
  EXPECT_EQ(fake->sent_to("Synth A"), with_sweep);  // it leaves the selection
  auto b = offs;
  // The note after the change goes only to Synth B.
  b.push_back({0x90, 67, 90});
  EXPECT_EQ(fake->sent_to("Synth B"), b);
  {
    auto& out = free_chords::free_midi_out();
    std::lock_guard lock(out.mutex);
    // Free play no longer lists any held note after the releases.
    EXPECT_TRUE(out.state.held.empty());
  }
  // Back to every port.
  fake->take_sent();
  // A null port selects every port again.
  EXPECT_EQ(call("set_midi_output_port", {{"port", nullptr}}).text, "null");
  EXPECT_EQ(call("midi_note_on", {{"channel", 0}, {"note", 67}, {"velocity", 90}}).text, "null");
  settle();
  EXPECT_EQ(fake->sent_to("Synth A"), (std::vector<Bytes>{{0x90, 67, 90}}));
}

class MidiInputCommands : public MidiCommands {
 protected:
  // Clears the stored virtual input, then installs the fake as the MIDI platform and the inbox as
  // the watcher's, so the input commands reach both.
  MidiInputCommands() {
    midi::midi_loop_guard_port().set(std::nullopt);
    midi::install_midi_platform(fake);
    midi::install_watcher_inbox(inbox);
  }
  ~MidiInputCommands() override {
    // Closes the inbox and uninstalls the platform, so the next test starts with neither.
    inbox->close();
    midi::install_midi_platform(nullptr);
    midi::midi_loop_guard_port().set(std::nullopt);
  }
  std::shared_ptr<midi::WatcherInbox> inbox = std::make_shared<midi::WatcherInbox>();
};

TEST_F(MidiInputCommands, ListingsAnswerThePortsPresentNow) {
  // The IAC, Midi Through and Launchpad DAW sources are left out of the plain input listing below.
  fake->set_sources({"Keys", "IAC Driver Bus 1", "Launchpad X LPX DAW In", "Midi Through:Port-0"});
  fake->set_destinations({"Synth A", "IAC Driver Bus 1"});
  // Outputs are listed from the worker's last connect, and no worker has connected yet.
  EXPECT_EQ(call("get_midi_ports").text, "[]") << "before the worker's first connect";
  EXPECT_EQ(call("get_midi_input_ports").json(), nlohmann::json({"Keys"}));
  // Only the IAC and Midi Through sources are listed as virtual inputs.
  EXPECT_EQ(call("get_midi_virtual_input_ports").json(), nlohmann::json({"IAC Driver Bus 1", "Midi Through:Port-0"}));
  EXPECT_EQ(call("midi_list_ports").text, R"({"inputs":["Keys"],"outputs":["Synth A","IAC Driver Bus 1"]})");
  EXPECT_EQ(call("set_midi_input_port", {{"port", "IAC Driver Bus 1"}}).text, "null");
  // Once selected, the virtual port is listed among the inputs too.
  EXPECT_EQ(call("get_midi_input_ports").json(), nlohmann::json({"Keys", "IAC Driver Bus 1"}));
  // With the platform unavailable, every listing is empty instead of failing.
  fake->set_unavailable(true);
  EXPECT_EQ(call("midi_list_ports").text, R"({"inputs":[],"outputs":[]})");
  EXPECT_EQ(call("get_midi_virtual_input_ports").text, "[]");
}

TEST_F(MidiInputCommands, SelectingAVirtualInputRequestsARescanOnlyWhenTheSelectionChanges) {
  struct Case {
    nlohmann::json port;
    std::optional<std::string> stored;
    std::size_t requests;  // pending after the call
  };
  // Nothing drains the inbox, so the pending count only grows, by one for each change of the
  // stored selection.
  const Case cases[] = {
      {nullptr, std::nullopt, 0},                       // nothing selected before: no change
      {"IAC Driver Bus 1", "IAC Driver Bus 1", 1},      // a virtual port is remembered
      {"IAC Driver Bus 1", "IAC Driver Bus 1", 1},      // the same again: nothing asked
      {"Keystation 49", std::nullopt, 2},               // a hardware port clears the selection
      {"Keystation 49", std::nullopt, 2},
      {"loopMIDI Port", "loopMIDI Port", 3},
      {nullptr, std::nullopt, 4},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(call("set_midi_input_port", {{"port", c.port}}).text, "null") << c.port;
    EXPECT_EQ(midi::midi_loop_guard_port().get(), c.stored) << c.port;
    EXPECT_EQ(inbox->pending_rescans(), c.requests) << c.port;
  }
  // A port that is neither a string nor null is refused.
  EXPECT_FALSE(call("set_midi_input_port", {{"port", 5}}).ok);
}

TEST_F(MidiInputCommands, RequestsToAWatcherThatNeverDrainsReturnAtOnce) {
  // Ten refreshes plus three selection changes ask for more rescans than the inbox holds.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(call("refresh_midi_input").text, "null");
  for (const char* port : {"IAC Driver Bus 1", "IAC Driver Bus 2", "Virtual Keys"}) {
    EXPECT_EQ(call("set_midi_input_port", {{"port", port}}).text, "null");
  }
  // Requests beyond its capacity are not added, and the calls still answer null at once.
  EXPECT_EQ(inbox->pending_rescans(), midi::kRescanCapacity);
  EXPECT_EQ(midi::midi_loop_guard_port().get(), "Virtual Keys") << "the selection is stored all the same";
}

TEST_F(MidiInputCommands, RefreshMidiPortsCountsThePortsAfterItsRescan) {
  // The settle lets the worker's first connect record its port list.
  start_worker({"Synth A"});
  settle();
  EXPECT_EQ(call("get_midi_ports").json(), nlohmann::json({"Synth A"}));
  fake->set_destinations({"Synth A", "Synth B", "Launchpad X LPX DAW"});
  // The answer is the number of output ports after the worker's rescan: three here.
  EXPECT_EQ(call("refresh_midi_ports").text, "3");
  EXPECT_EQ(call("get_midi_ports").json(), nlohmann::json({"Synth A", "Synth B", "Launchpad X LPX DAW"}));
  // Refreshing the output ports asks the watcher for no input rescan.
  EXPECT_EQ(inbox->pending_rescans(), 0u) << "the inputs are not rescanned";
}

TEST_F(MidiCommands, WithoutAWatcherOrWorkerTheInputCommandsStillAnswer) {
  // With no worker and no watcher, the refresh counts no ports and the listing is empty.
  EXPECT_EQ(call("refresh_midi_ports").text, "0");
  EXPECT_EQ(call("get_midi_ports").text, "[]");
}

}  // namespace
}  // namespace quiravo::testing
