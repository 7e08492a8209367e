// The MIDI worker's handling of each message over the scripted layer and a
// clock the test moves: which ports played notes reach (selection, the OS
// synth, the loop guard), All Notes Off, the sweeps on a selection change and
// on a rescan, raw sends to a named port, the LED and connection questions,
// and the routing, readdressing and pacing of LUMI and Lightpad packets,
// including a rescan while packets wait.
#include <gtest/gtest.h>

#include <algorithm>

#include "worker_fixture.h"

namespace quiravo::testing {
namespace {

const std::vector<std::string> kPorts = {"Synth A", "Synth B", "Microsoft GS Wavetable Synth", "DAW Bus",
                                         "Launchpad X LPX DAW", "Launchpad Pro DAW"};

std::vector<std::string> receivers(const std::vector<platform::FakeMidiSend>& sent) {
  std::vector<std::string> out;
  for (const auto& s : sent) out.push_back(s.port);
  return out;
}

using MidiWorkerTest = WorkerTest;

TEST_F(MidiWorkerTest, NotesReachTheAudiblePortsBesideTheGuard) {
  struct Case {
    std::optional<std::string> selection;
    std::optional<std::string> guard;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, {"Synth A", "Synth B", "DAW Bus"}},
      {std::nullopt, "DAW Bus", {"Synth A", "Synth B"}},
      {std::nullopt, "daw bus", {"Synth A", "Synth B", "DAW Bus"}},  // the guard matches exactly
      {"Synth B", std::nullopt, {"Synth B"}},
      {"Microsoft GS Wavetable Synth", std::nullopt, {"Microsoft GS Wavetable Synth"}},
      {"Nothing Here", std::nullopt, {}},
      {"DAW Bus", "DAW Bus", {}},
  };
  start(kPorts);
  for (const Case& c : cases) {
    worker->handle(midi::SetSelectedOutput{c.selection});
    midi::midi_loop_guard_port().set(c.guard);
    fake->take_sent();
    worker->handle(midi::NoteOn{0x19, 60, 100});
    const auto sent = fake->take_sent();
    EXPECT_EQ(receivers(sent), c.expected) << c.selection.value_or("none") << " / " << c.guard.value_or("none");
    for (const auto& s : sent) EXPECT_EQ(s.bytes, (Bytes{0x99, 60, 100}));
    worker->handle(midi::NoteOff{0x03, 60});
    const auto offs = fake->take_sent();
    EXPECT_EQ(receivers(offs), c.expected);
    for (const auto& s : offs) EXPECT_EQ(s.bytes, (Bytes{0x83, 60, 0}));
  }
}

TEST_F(MidiWorkerTest, AllNotesOffReachesEveryPortButTheGuard) {
  start(kPorts);
  worker->handle(midi::SetSelectedOutput{"Synth A"});
  midi::midi_loop_guard_port().set("DAW Bus");
  fake->take_sent();
  worker->handle(midi::AllNotesOff{0x12});
  const auto sent = fake->take_sent();
  EXPECT_EQ(receivers(sent), (std::vector<std::string>{"Synth A", "Synth B", "Microsoft GS Wavetable Synth"}));
  for (const auto& s : sent) EXPECT_EQ(s.bytes, (Bytes{0xB2, 123, 0}));
}

TEST_F(MidiWorkerTest, SelectionChangeSweepsThePortsThatLeaveIt) {
  RecordingLogger logger;
  start({"Synth A", "Synth B", "Microsoft GS Wavetable Synth"});
  worker->handle(midi::SetSelectedOutput{"Synth A"});
  EXPECT_EQ(fake->sent_to("Synth B"), all_notes_off_sweep());
  EXPECT_TRUE(fake->sent_to("Synth A").empty());
  EXPECT_TRUE(fake->sent_to("Microsoft GS Wavetable Synth").empty());  // it was not audible before
  EXPECT_EQ(logger.count("[MIDI-OUT] Selected port set to: Synth A"), 1u);
  EXPECT_EQ(logger.count("[MIDI-OUT] All Notes Off swept to 1 port(s) leaving the selection"), 1u);
  fake->take_sent();
  worker->handle(midi::SetSelectedOutput{std::nullopt});
  EXPECT_TRUE(fake->sent().empty());
  EXPECT_EQ(logger.count("[MIDI-OUT] Selected port set to: none"), 1u);
  EXPECT_EQ(logger.count("leaving the selection"), 1u);
}

TEST_F(MidiWorkerTest, RescanSweepsPortsThatLeftAndRebuilds) {
  RecordingLogger logger;
  start({"Synth A", "Synth B"});
  fake->set_destinations({"Synth A", "Synth C"});
  worker->handle(midi::RescanPorts{});
  EXPECT_EQ(fake->sent_to("Synth B"), all_notes_off_sweep());
  EXPECT_TRUE(fake->sent_to("Synth A").empty());
  EXPECT_EQ(logger.count("[MIDI-OUT] All Notes Off swept to 1 port(s) leaving the system"), 1u);
  EXPECT_EQ(*names->read(), (std::vector<std::string>{"Synth A", "Synth C"}));
  EXPECT_EQ(fake->open_ports(), 2u);

  // The last output gone: the listing is empty, nothing is swept.
  fake->take_sent();
  fake->set_destinations({});
  worker->handle(midi::RescanPorts{});
  EXPECT_TRUE(fake->sent().empty());
  EXPECT_TRUE(names->read()->empty());
  EXPECT_EQ(fake->open_ports(), 0u);
}

TEST_F(MidiWorkerTest, SendToPortFindsOpensAndAnswers) {
  RecordingLogger logger;
  start({"Synth A", "Launchpad X LPX DAW", "Launchpad X LPX MIDI", "Lightpad BLOCK"});
  const std::size_t opened_at_start = fake->opens();
  const auto send = [&](const std::string& port, Bytes data) {
    return ask<Result<void>>([&](Sender<Result<void>> reply) {
      return midi::SendToPort{std::move(reply), port, std::move(data)};
    });
  };
  // Connections of every kind are found without opening anything.
  for (const std::string port : {"Synth A", "Launchpad X LPX DAW", "Lightpad BLOCK"}) {
    EXPECT_TRUE(send(port, {0x90, 60, 1})) << port;
    EXPECT_EQ(fake->sent_to(port).back(), (Bytes{0x90, 60, 1}));
  }
  EXPECT_EQ(fake->opens(), opened_at_start);
  // A port closed at connect is opened on demand and kept until the next rescan.
  EXPECT_TRUE(send("Launchpad X LPX MIDI", {0xF0, 0x7E, 0xF7}));
  EXPECT_TRUE(send("Launchpad X LPX MIDI", {0xB0, 1, 2}));
  EXPECT_EQ(fake->opens(), opened_at_start + 1);
  EXPECT_EQ(worker->extra_ports(), 1u);
  // No such destination.
  const auto missing = send("Nowhere", {0x90, 60, 1});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "MIDI output port not found: Nowhere");
  EXPECT_EQ(logger.count("[MIDI-OUT] midi_send: unknown output port 'Nowhere': no output port named 'Nowhere'"), 1u);
  // A refused send and bytes that are no complete message.
  fake->fail_send("Synth A");
  EXPECT_EQ(send("Synth A", {0x90, 60, 1}).error().message,
            "MIDI send to 'Synth A' failed: error sending MIDI message to port");
  fake->fail_send("Synth A", false);
  EXPECT_EQ(send("Synth A", {0x90, 60}).error().message,
            "MIDI send to 'Synth A' failed: MIDI message 0x90 is missing data bytes");
  // Empty data succeeds and sends nothing.
  fake->take_sent();
  EXPECT_TRUE(send("Synth A", {}));
  EXPECT_TRUE(fake->sent().empty());
  worker->handle(midi::RescanPorts{});
  EXPECT_EQ(worker->extra_ports(), 0u);
}

TEST_F(MidiWorkerTest, LedPortsAndQuestions) {
  RecordingLogger logger;
  start({"Synth A", "Launchpad X LPX DAW", "Launchpad Pro DAW", "LUMI Keys BLOCK"});
  EXPECT_EQ(ask<std::uint32_t>([](auto reply) { return midi::PortCount{std::move(reply)}; }), 3u);
  EXPECT_TRUE(ask<bool>([](auto reply) { return midi::LaunchpadConnected{std::move(reply)}; }));
  EXPECT_TRUE(ask<bool>([](auto reply) { return midi::LumiConnected{std::move(reply)}; }));
  const Bytes sysex{0xF0, 0x00, 0x20, 0x29, 0xF7};
  worker->handle(midi::LaunchpadSysex{sysex});
  worker->handle(midi::SetLedPort{"Launchpad Pro DAW"});
  worker->handle(midi::LaunchpadSysex{sysex});
  worker->handle(midi::SetLedPort{"Not Connected"});
  worker->handle(midi::LaunchpadSysex{sysex});
  EXPECT_EQ(receivers(fake->take_sent()),
            (std::vector<std::string>{"Launchpad X LPX DAW", "Launchpad Pro DAW", "Launchpad X LPX DAW"}));
  EXPECT_EQ(logger.count("[MIDI-OUT] Controller LED port set to: Launchpad Pro DAW"), 1u);

  start({"Synth A", "Lightpad BLOCK"});
  EXPECT_FALSE(ask<bool>([](auto reply) { return midi::LaunchpadConnected{std::move(reply)}; }));
  EXPECT_FALSE(ask<bool>([](auto reply) { return midi::LumiConnected{std::move(reply)}; }));
  midi::lumi_block_index().store(3);  // the LUMI answered behind the Lightpad
  EXPECT_TRUE(ask<bool>([](auto reply) { return midi::LumiConnected{std::move(reply)}; }));
  worker->handle(midi::LaunchpadSysex{sysex});
  EXPECT_TRUE(fake->sent().empty());
}

// A BLOCKS packet of `length` bytes addressed to index 0, as the page writes them.
Bytes blocks_packet(std::size_t length, std::uint8_t fill = 0x10) {
  Bytes bytes(length, fill);
  const Bytes head{0xF0, 0x00, 0x21, 0x10, 0x77, 0x00};
  std::copy(head.begin(), head.end(), bytes.begin());
  bytes.back() = 0xF7;
  return bytes;
}

TEST_F(MidiWorkerTest, BlocksPacketRoutingAndAddressByte) {
  struct Case {
    std::vector<std::string> ports;
    bool no_cluster;
    bool lumi;  // a LUMI packet, else a Lightpad packet
    std::uint8_t lumi_index;
    std::uint8_t lightpad_index;
    const char* expect_port;  // nullptr: dropped
    bool paced;
    std::uint8_t sixth;
  };
  const Case cases[] = {
      // The Lightpad's own port, the LUMI behind it: LUMI paced, readdressed once known and not 0.
      {{"Lightpad BLOCK"}, false, true, 0xFF, 0xFF, "Lightpad BLOCK", true, 0x00},
      {{"Lightpad BLOCK"}, false, true, 0x00, 0xFF, "Lightpad BLOCK", true, 0x00},
      {{"Lightpad BLOCK"}, false, true, 0x05, 0xFF, "Lightpad BLOCK", true, 0x05},
      {{"Lightpad BLOCK"}, false, false, 0x05, 0xFF, "Lightpad BLOCK", false, 0x00},
      {{"Lightpad BLOCK"}, false, false, 0x05, 0x02, "Lightpad BLOCK", false, 0x02},
      // The LUMI's own port, the Lightpad behind it: Lightpad paced; LUMI at once, never readdressed.
      {{"LUMI Keys BLOCK"}, false, false, 0x05, 0x01, "LUMI Keys BLOCK", true, 0x01},
      {{"LUMI Keys BLOCK"}, false, true, 0x05, 0x01, "LUMI Keys BLOCK", false, 0x00},
      // Cluster handling off: each to its own port at once; only the Lightpad's readdressed.
      {{"LUMI Keys BLOCK", "Lightpad BLOCK"}, true, true, 0x05, 0x02, "LUMI Keys BLOCK", false, 0x00},
      {{"LUMI Keys BLOCK", "Lightpad BLOCK"}, true, false, 0x05, 0x02, "Lightpad BLOCK", false, 0x02},
      // No port for the packet.
      {{"Synth A"}, false, true, 0x05, 0x02, nullptr, false, 0x00},
      {{"LUMI Keys BLOCK"}, true, false, 0x05, 0x02, nullptr, false, 0x00},
  };
  for (const Case& c : cases) {
    reset_shared_midi_values();
    midi::lightpad_block_index().store(0x7E);  // no sweep at start
    start(c.ports, c.no_cluster);
    midi::lumi_block_index().store(c.lumi_index);
    midi::lightpad_block_index().store(c.lightpad_index);
    // A program chunk first, so that a paced packet must wait.
    const Bytes first = blocks_packet(200);
    const Bytes second = blocks_packet(23, 0x33);
    if (c.lumi) {
      worker->handle(midi::LumiSysex{first});
      worker->handle(midi::LumiSysex{second});
    } else {
      worker->handle(midi::LightpadSysex{first});
      worker->handle(midi::LightpadSysex{second});
    }
    const std::string label = std::string(c.lumi ? "LUMI via " : "Lightpad via ") + c.ports.front();
    auto sent = fake->take_sent();
    if (c.expect_port == nullptr) {
      EXPECT_TRUE(sent.empty()) << label;
      continue;
    }
    ASSERT_EQ(sent.size(), c.paced ? 1u : 2u) << label;
    if (c.paced) {
      EXPECT_EQ(worker->pacer().queue.size(), 1u) << label;
      now += std::chrono::milliseconds(300);
      worker->pump();
      auto later = fake->take_sent();
      ASSERT_EQ(later.size(), 1u) << label;
      sent.push_back(later.front());
    }
    for (const auto& s : sent) {
      EXPECT_EQ(s.port, c.expect_port) << label;
      EXPECT_EQ(s.bytes[5], c.sixth) << label;
    }
    EXPECT_EQ(sent[1].bytes[6], 0x33) << label;  // order kept
  }
}

TEST_F(MidiWorkerTest, LumiAddressingIsLoggedWhenItChanges) {
  RecordingLogger logger;
  midi::lightpad_block_index().store(0x01);
  start({"Lightpad BLOCK"});
  for (int i = 0; i < 3; ++i) worker->handle(midi::LumiSysex{blocks_packet(23)});
  midi::lumi_block_index().store(4);
  worker->handle(midi::LumiSysex{blocks_packet(23)});
  EXPECT_EQ(logger.count("[MIDI-OUT] LUMI packets addressed to [] (shared BLOCKS port: true, its index: none, paced over DNA: true)"), 1u);
  EXPECT_EQ(logger.count("[MIDI-OUT] LUMI packets addressed to [0x04] (shared BLOCKS port: true, its index: 0x04, paced over DNA: true)"), 1u);
}

TEST_F(MidiWorkerTest, WaitLimitFollowsThePacer) {
  midi::lightpad_block_index().store(0x01);
  start({"Lightpad BLOCK"});
  EXPECT_EQ(worker->wait_limit(), std::chrono::hours(1));
  worker->handle(midi::LumiSysex{blocks_packet(200)});
  worker->handle(midi::LumiSysex{blocks_packet(200)});
  EXPECT_EQ(worker->wait_limit(), std::chrono::microseconds(29'999));
  now += std::chrono::milliseconds(50);
  EXPECT_EQ(worker->wait_limit(), midi::MidiClock::duration::zero());
}

TEST_F(MidiWorkerTest, RescanKeepsWaitingPacketsForTheSameBlocksPort) {
  RecordingLogger logger;
  midi::lightpad_block_index().store(0x01);
  start({"Lightpad BLOCK", "Synth A"});
  for (int i = 0; i < 4; ++i) worker->handle(midi::LumiSysex{blocks_packet(200, static_cast<std::uint8_t>(i))});
  ASSERT_EQ(fake->take_sent().size(), 1u);
  ASSERT_EQ(worker->pacer().queue.size(), 3u);

  // A hot-plug elsewhere: the BLOCKS port comes back under the same name.
  fake->set_destinations({"Lightpad BLOCK", "Synth A", "Synth B"});
  worker->handle(midi::RescanPorts{});
  EXPECT_EQ(worker->pacer().queue.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    now += std::chrono::milliseconds(30);
    worker->pump();
  }
  const auto sent = fake->take_sent();
  ASSERT_EQ(sent.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(sent[i].bytes[6], i + 1);  // the rest of the upload, in order
  // The first packet went alone at once; the other three are one burst across the rescan.
  EXPECT_EQ(logger.count("[MIDI-OUT] DNA-paced burst written: 3 packets (3 program chunks)"), 1u);

  // Another BLOCKS port after the rescan: the waiting packets are dropped.
  for (int i = 0; i < 3; ++i) worker->handle(midi::LumiSysex{blocks_packet(200)});
  fake->take_sent();
  ASSERT_FALSE(worker->pacer().queue.empty());
  fake->set_destinations({"Synth A", "Lightpad BLOCK 2"});
  worker->handle(midi::RescanPorts{});
  EXPECT_TRUE(worker->pacer().queue.empty());
  EXPECT_FALSE(worker->pacer().in_burst);
  // And with no BLOCKS port left.
  fake->set_destinations({"Lightpad BLOCK"});
  worker->handle(midi::RescanPorts{});
  worker->handle(midi::LumiSysex{blocks_packet(200)});
  worker->handle(midi::LumiSysex{blocks_packet(200)});
  fake->set_destinations({"Synth A"});
  worker->handle(midi::RescanPorts{});
  EXPECT_TRUE(worker->pacer().queue.empty());
}

}  // namespace
}  // namespace quiravo::testing
