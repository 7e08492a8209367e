// The input handler fed message bytes as the MIDI layer delivers them: the
// "midi-input" payloads, the expression records (registered parameter 0 and the
// bend range, held notes, pressure, release velocity, controllers 74, 1, 120,
// 123), expression slots and the slot cap, "midi-expressive-port" once per
// connection, the BLOCKS roles, publication and cluster reports, the LUMI and
// Lightpad mode gates on a moved clock, cluster handling switched off, and two
// ports that learned different Lightpad indexes. Then the connect pass over
// the scripted layer: filters, failures and the input events of its ports.
#include "input_fixture.h"

#include "midi/output_ports.h"
#include "platform/midi_fake.h"
#include "support/scratch.h"

namespace quiravo::testing {
namespace {

using midi::InputPortState;

// Each case feeds one message stamped in microseconds; the payload shows the stamp in milliseconds
// (1500 µs gives 1.5), the status with its channel nibble moved to "channel" (0x93 gives 144 and
// 3), and for a controller "note" holds the controller number and "velocity" its value. Only
// note-on, note-off and controller statuses make an event; program change, bend, pressure, system
// bytes, a bare status and SysEx make none.
TEST_F(InputTest, NoteAndControllerMessagesBecomeMidiInputEvents) {
  auto keys = port("Keys");
  struct Case {
    Bytes message;
    std::uint64_t micros;
    const char* payload;  // null: no event
  };
  const Case cases[] = {
      {{0x90, 60, 100}, 1500, R"({"timestamp":1.5,"status":144,"note":60,"velocity":100,"port":"Keys","channel":0})"},
      {{0x93, 60, 0}, 2000, R"({"timestamp":2,"status":144,"note":60,"velocity":0,"port":"Keys","channel":3})"},
      {{0x8F, 61, 30}, 1, R"({"timestamp":0.001,"status":128,"note":61,"velocity":30,"port":"Keys","channel":15})"},
      {{0xB2, 64}, 0, R"({"timestamp":0,"status":176,"note":64,"velocity":0,"port":"Keys","channel":2})"},
      {{0xB0, 200 & 0x7F, 127}, 0, R"({"timestamp":0,"status":176,"note":72,"velocity":127,"port":"Keys","channel":0})"},
      {{0xC0, 5}, 0, nullptr},
      {{0xE0, 0, 64}, 0, nullptr},
      {{0xD0, 30}, 0, nullptr},
      {{0xA0, 60, 30}, 0, nullptr},
      {{0xF8}, 0, nullptr},
      {{0xFE}, 0, nullptr},
      {{0xF2, 1, 2}, 0, nullptr},
      {{0x90}, 0, nullptr},
      {{0xF0, 0x7E, 0xF7}, 0, nullptr},
  };
  for (const Case& c : cases) {
    // Cleared per case so named() sees only the events of this one message.
    sink.clear();
    send(*keys, c.message, c.micros);
    const auto seen = sink.named("midi-input");
    if (c.payload == nullptr) {
      // The status byte is streamed so a failing case can be told apart.
      EXPECT_TRUE(seen.empty()) << int(c.message[0]);
    } else {
      EXPECT_EQ(seen, (std::vector<SeenEvent>{{"midi-input", c.payload}}));
    }
  }
  // Names are JSON strings.
  auto quoted = port("Say \"hi\"");
  sink.clear();
  send(*quoted, {0x90, 1, 2});
  // Exactly one event of any name, so the quoted port name made no extra one.
  ASSERT_EQ(sink.events().size(), 1u);
  EXPECT_NE(sink.events()[0].payload.find(R"("port":"Say \"hi\"")"), std::string::npos);
}

TEST_F(InputTest, RegisteredParameterZeroSetsTheBendRange) {
  auto keys = port("Keys");
  // A fresh record selects 0x7F7F, the null parameter, so the data entry below leaves the range at
  // 0.
  EXPECT_EQ(record(*keys, 4).rpn.load(), 0x7F7F);
  send(*keys, {0xB4, 6, 5});  // data entry on the null parameter
  EXPECT_EQ(record(*keys, 4).bend_range_cents.load(), 0);
  // Controller 101 sets the parameter's high part and 100 its low part; both 0 select parameter 0,
  // the bend range.
  send(*keys, {0xB4, 101, 0});
  send(*keys, {0xB4, 100, 0});
  EXPECT_EQ(record(*keys, 4).rpn.load(), 0);
  // Coarse data entry (controller 6) is whole semitones: 2 gives 200 cents.
  send(*keys, {0xB4, 6, 2});
  EXPECT_EQ(record(*keys, 4).bend_range_cents.load(), 200);
  // Fine entry (controller 38) replaces the cents over the semitones; 120 lands at 299, so the
  // fine part stays under one semitone, and a later 5 gives 205, not 304.
  send(*keys, {0xB4, 38, 120});
  EXPECT_EQ(record(*keys, 4).bend_range_cents.load(), 299);
  send(*keys, {0xB4, 38, 5});
  EXPECT_EQ(record(*keys, 4).bend_range_cents.load(), 205);
  // Another parameter selected: data entry leaves the range alone.
  send(*keys, {0xB4, 100, 1});
  // Only the low part was sent; the high part kept from before is 0, giving 0x0001.
  EXPECT_EQ(record(*keys, 4).rpn.load(), 0x0001);
  send(*keys, {0xB4, 6, 12});
  EXPECT_EQ(record(*keys, 4).bend_range_cents.load(), 205);
  EXPECT_EQ(record(*keys, 5).bend_range_cents.load(), 0) << "one channel's range is its own";
}

TEST_F(InputTest, NotesPressureAndControllersUpdateTheChannelRecord) {
  auto keys = port("Keys");
  synth::ChannelExpression& e = record(*keys, 2);
  // The shared latest-value record mirrors bend, pressure and mod wheel from any channel.
  synth::LatestExpression& latest = synth::latest_expression();
  send(*keys, {0xB2, 74, 50});
  send(*keys, {0xE2, 0x00, 0x50});
  // Bend is the 14-bit value, high byte shifted by 7: 0x50 << 7 is 10240.
  EXPECT_EQ(e.bend.load(), 0x50 << 7);
  EXPECT_EQ(latest.bend.load(), 0x50 << 7);
  send(*keys, {0x92, 60, 100});
  send(*keys, {0x92, 70, 90});
  EXPECT_EQ(e.bend.load(), synth::kBendCentre) << "a sounding note-on recentres the bend";
  // Held notes are two 64-bit masks: notes 0..63 at their own bit in held_low, 64..127 at note-64
  // in held_high, so note 70 is bit 6.
  EXPECT_EQ(e.held_low.load(), std::uint64_t{1} << 60);
  EXPECT_EQ(e.held_high.load(), std::uint64_t{1} << (70 - 64));
  EXPECT_EQ(e.note_cc74.load(), 50);
  // With no note-off seen yet the release velocity reads 64.
  EXPECT_EQ(e.release_velocity.load(), 64);
  send(*keys, {0xD2, 90});
  EXPECT_EQ(e.pressure.load(), 90);
  EXPECT_EQ(latest.pressure.load(), 90);
  send(*keys, {0xB2, 74, 80});
  // A note-off stores its velocity (30) as the release velocity and clears its note's bit.
  send(*keys, {0x82, 60, 30});
  EXPECT_EQ(e.held_low.load(), 0u);
  EXPECT_EQ(e.release_velocity.load(), 30);
  EXPECT_EQ(e.note_cc74.load(), 80);
  EXPECT_EQ(e.pressure.load(), 90) << "note 70 still held";
  send(*keys, {0x92, 70, 0});  // note-on velocity 0 ends the last note
  EXPECT_EQ(e.held_high.load(), 0u);
  EXPECT_EQ(e.pressure.load(), 0);
  // A note-on of velocity 0 ends the note like a note-off but leaves the release velocity at 64.
  EXPECT_EQ(e.release_velocity.load(), 64);
  // Key pressure also lands in the channel's pressure field.
  send(*keys, {0xA2, 61, 40});
  EXPECT_EQ(e.pressure.load(), 40);
  send(*keys, {0xB2, 1, 99});
  EXPECT_EQ(e.mod_wheel.load(), 99);
  EXPECT_EQ(latest.mod_wheel.load(), 99);
  for (const std::uint8_t all_off : {std::uint8_t{120}, std::uint8_t{123}}) {
    // Notes 1 and 127 put one bit in each mask, so both masks are checked as cleared.
    send(*keys, {0x92, 1, 1});
    send(*keys, {0x92, 127, 1});
    ASSERT_NE(e.held_low.load() | e.held_high.load(), 0u);
    send(*keys, {0xB2, all_off, 0});
    EXPECT_EQ(e.held_low.load() | e.held_high.load(), 0u) << int(all_off);
  }
}

TEST_F(InputTest, SixteenNamesOwnSlotsForLifeAndTheSeventeenthGetsNone) {
  RecordingLogger logger;
  std::vector<std::unique_ptr<InputPortState>> ports;
  for (int i = 0; i < 16; ++i) ports.push_back(port("Port " + std::to_string(i)));
  for (int i = 0; i < 16; ++i) {
    // The first sixteen names get slots 0..15 in the order they were made.
    EXPECT_TRUE(ports[i]->has_slot);
    EXPECT_EQ(ports[i]->slot, i);
  }
  auto extra = port("Port 16");
  EXPECT_FALSE(extra->has_slot);
  EXPECT_EQ(logger.count("[mpe] no expression slot for 'Port 16' (slot cap reached)"), 1u);
  // Replugged (a new connection under the same name): the same slot, no warning.
  ports[7].reset();
  auto replugged = port("Port 7");
  EXPECT_TRUE(replugged->has_slot);
  EXPECT_EQ(replugged->slot, 7);
  // Every pass warns again for the port without a slot.
  auto again = port("Port 16");
  EXPECT_EQ(logger.count("no expression slot for 'Port 16'"), 2u);
  // Without a slot: events still flow, the table stays untouched, no announcement.
  send(*again, {0xE0, 0, 0});
  send(*again, {0xD0, 50});
  send(*again, {0x90, 60, 1});
  // The fixture reset the table, so every entry still at centre bend with no held notes shows the
  // slotless port wrote nowhere.
  for (const auto& slot : synth::expression_table().entries) {
    for (const auto& e : slot) {
      EXPECT_EQ(e.bend.load(), synth::kBendCentre);
      EXPECT_EQ(e.held_low.load(), 0u);
    }
  }
  EXPECT_TRUE(sink.named("midi-expressive-port").empty());
  EXPECT_EQ(sink.named("midi-input").size(), 1u);
}

TEST_F(InputTest, PressureAnnouncesAnExpressivePortOncePerConnection) {
  auto keys = port("Seaboard");
  send(*keys, {0xA0, 60, 10});
  send(*keys, {0xD1, 20});
  // Key pressure and then channel pressure on another channel give one announcement whose payload
  // is the name as a JSON string.
  EXPECT_EQ(sink.named("midi-expressive-port"), (std::vector<SeenEvent>{{"midi-expressive-port", "\"Seaboard\""}}));
  // A new state under the same name announces again: the once is per connection, not per name.
  auto reconnected = port("Seaboard");
  send(*reconnected, {0xD0, 5});
  EXPECT_EQ(sink.named("midi-expressive-port").size(), 2u);
}

TEST_F(InputTest, ALumiPortLearnsItsLumiThenItsLightpadAndReportsTheCluster) {
  RecordingLogger logger;
  auto lumi = port("LUMI Keys BLOCK");
  // A port named as a LUMI listens for BLOCKS frames from the start.
  ASSERT_TRUE(lumi->blocks_listening);
  // On this port the first index heard is taken as the LUMI and published to the shared LUMI
  // index.
  send(*lumi, blocks_frame(5));
  EXPECT_EQ(lumi->lumi_index, 5);
  EXPECT_EQ(midi::lumi_block_index().load(), 5);
  EXPECT_EQ(midi::lightpad_block_index().load(), midi::kUnknownBlockIndex);
  EXPECT_TRUE(sink.events().empty()) << "a LUMI alone is no cluster";
  // A second, different index becomes the Lightpad; with both roles known the cluster is reported
  // as [Lightpad, LUMI].
  send(*lumi, blocks_frame(7));
  EXPECT_EQ(lumi->lightpad_index, 7);
  EXPECT_EQ(midi::lightpad_block_index().load(), 7);
  EXPECT_EQ(sink.events(), (std::vector<SeenEvent>{{"lightpad-index-discovered", "7"},
                                                   {"blocks-cluster-changed", "[7,5]"}}));
  // Once both roles are set, further indexes, new or known, change neither role and emit nothing.
  send(*lumi, blocks_frame(12));
  send(*lumi, blocks_frame(7));
  EXPECT_EQ(lumi->lightpad_index, 7);
  EXPECT_EQ(lumi->lumi_index, 5);
  EXPECT_EQ(sink.events().size(), 2u);
  EXPECT_EQ(logger.count("[MIDI-IN] BLOCKS frame from device index 0x05 on 'LUMI Keys BLOCK'"), 1u);
  // Four frames above, but only three of these lines.
  EXPECT_EQ(logger.count("BLOCKS frame from device index"), 3u);
  EXPECT_EQ(logger.count("[MIDI-IN] LUMI index: 0x05"), 1u);
  EXPECT_EQ(logger.count("[MIDI-IN] Lightpad index: 0x07"), 1u);
  EXPECT_EQ(logger.count("[MIDI-IN] BLOCKS cluster on 'LUMI Keys BLOCK': Lightpad 0x07, LUMI 0x05"), 1u);
  // A SysEx that is no device frame is logged once per connection.
  send(*lumi, {0xF0, 0x7E, 0x7F, 0x06, 0x02, 0x00, 0x21, 0x10, 0x77, 0xF7});
  send(*lumi, {0xF0, 0x7E, 0xF7});
  EXPECT_EQ(logger.count("[MIDI-IN] SysEx on 'LUMI Keys BLOCK' that is NOT a device->host BLOCKS frame: "
                         "[F0, 7E, 7F, 06, 02, 00, 21, 10]"),
            1u);
  EXPECT_EQ(logger.count("NOT a device->host"), 1u);
}

TEST_F(InputTest, AProgramEventFrameTakesTheLightpadRoleFromTheLumi) {
  auto lumi = port("LUMI Keys BLOCK");
  send(*lumi, blocks_frame(19));
  ASSERT_EQ(lumi->lumi_index, 19);
  // A program-event frame marks its sender as the Lightpad, so index 19 leaves the LUMI role
  // empty.
  send(*lumi, lightpad_mode_frame(19, 2));
  EXPECT_EQ(lumi->lightpad_index, 19);
  EXPECT_FALSE(lumi->lumi_index.has_value());
  EXPECT_EQ(midi::lightpad_block_index().load(), 19);
  // The named index rules: 9 is a Lightpad, 19 a LUMI.
  auto other = port("ROLI Piano M");
  send(*other, blocks_frame(9));
  send(*other, blocks_frame(19));
  EXPECT_EQ(other->lightpad_index, 9);
  EXPECT_EQ(other->lumi_index, 19);
}

TEST_F(InputTest, AcknowledgementsAreCountedAndLoggedAtTheFirstAndEverySixteenth) {
  RecordingLogger logger;
  auto lumi = port("LUMI Keys BLOCK");
  // Bytes 10..12 = 20 00 00 make the frame an acknowledgement.
  const Bytes ack = blocks_frame(19, {0, 0, 0, 0, 0x20, 0x00, 0x00});
  for (int i = 0; i < 32; ++i) send(*lumi, ack);
  EXPECT_EQ(lumi->ack_counts[19], 32u);
  // 0x13 is index 19; lines come at counts 1, 16 and 32, three in all for 32 acknowledgements.
  EXPECT_EQ(logger.count("[MIDI-IN] packetACK #1 from device index 0x13 on 'LUMI Keys BLOCK'"), 1u);
  EXPECT_EQ(logger.count("packetACK #16 "), 1u);
  EXPECT_EQ(logger.count("packetACK #32 "), 1u);
  EXPECT_EQ(logger.count("packetACK"), 3u);
}

TEST_F(InputTest, ModeFramesPassTheirGatesAtMostEvery250Milliseconds) {
  auto lumi = port("LUMI Keys BLOCK");
  auto lightpad = port("Lightpad Block");
  using std::chrono::milliseconds;
  const midi::MidiClock::time_point start = now;
  // Frames at 0, 100 and 300 ms: each gate passes the 0 ms frame, refuses the one only 100 ms
  // later and passes 300 ms. The Lightpad modes sent are at/100, so 0, 1 and 3, and only 0 and 3
  // come through.
  for (const int at : {0, 100, 300}) {
    now = start + milliseconds(at);
    send(*lumi, lumi_button_frame(19));
    send(*lightpad, lightpad_mode_frame(3, static_cast<std::uint8_t>(at / 100)));
  }
  EXPECT_EQ(sink.named("lumi-mode-pressed"),
            (std::vector<SeenEvent>{{"lumi-mode-pressed", "null"}, {"lumi-mode-pressed", "null"}}));
  EXPECT_EQ(sink.named("lightpad-mode-changed"),
            (std::vector<SeenEvent>{{"lightpad-mode-changed", "0"}, {"lightpad-mode-changed", "3"}}));
  // A clock that went backwards counts no time: refused.
  now = start;
  send(*lumi, lumi_button_frame(19));
  EXPECT_EQ(sink.named("lumi-mode-pressed").size(), 2u);
  // The LUMI gate is the watcher's, shared by every connection of its passes.
  auto second = port("LUMI Keys BLOCK 2");
  // 400 ms is only 100 ms after the pass at 300 ms through the shared gate, so refused; 550 ms is
  // exactly 250 ms after it and passes.
  now = start + milliseconds(400);
  send(*second, lumi_button_frame(19));
  EXPECT_EQ(sink.named("lumi-mode-pressed").size(), 2u);
  now = start + milliseconds(550);
  send(*second, lumi_button_frame(19));
  EXPECT_EQ(sink.named("lumi-mode-pressed").size(), 3u);
}

TEST_F(InputTest, WithClusterHandlingOffALightpadPortPublishesEveryNewIndex) {
  // Only the exact texts "1" and "true" switch cluster handling off; the test is case-sensitive
  // and a null value leaves it on.
  EXPECT_TRUE(midi::no_blocks_cluster_from("1"));
  EXPECT_TRUE(midi::no_blocks_cluster_from("true"));
  EXPECT_FALSE(midi::no_blocks_cluster_from("TRUE"));
  EXPECT_FALSE(midi::no_blocks_cluster_from(nullptr));
  RecordingLogger logger;
  env.no_cluster = true;
  auto lightpad = port("Lightpad Block");
  // With cluster handling off even a Lightpad-named port does not listen for clusters.
  EXPECT_FALSE(lightpad->blocks_listening);
  // Acknowledgement frames from 3, 3, 4, 4: each new index is published once, repeats are not.
  for (const std::uint8_t index : {3, 3, 4, 4}) send(*lightpad, blocks_frame(index, {0, 0, 0, 0, 0x20, 0x00, 0x00}));
  EXPECT_EQ(sink.named("lightpad-index-discovered"),
            (std::vector<SeenEvent>{{"lightpad-index-discovered", "3"}, {"lightpad-index-discovered", "4"}}));
  EXPECT_EQ(midi::lightpad_block_index().load(), 4);
  EXPECT_EQ(logger.count("[MIDI-IN] Lightpad index: 0x04"), 1u);
  // With the cluster off none of the frame, acknowledgement, cluster or listening lines are
  // logged.
  for (const char* silent : {"BLOCKS frame from", "packetACK", "cluster", "NOT a device", "BLOCKS input listening"}) {
    EXPECT_EQ(logger.count(silent), 0u) << silent;
  }
}

TEST_F(InputTest, TwoPortsWithDifferentLightpadIndexesAnnounceOnceEach) {
  // The Lightpad reached through its own port as 3 and through the LUMI's as 9.
  auto lightpad = port("Lightpad Block");
  auto lumi = port("LUMI Keys BLOCK");
  // Five rounds, yet each port announces its own index once; the shared index keeps the later
  // published value, 9.
  for (int i = 0; i < 5; ++i) {
    send(*lightpad, blocks_frame(3));
    send(*lumi, blocks_frame(9));
  }
  EXPECT_EQ(sink.named("lightpad-index-discovered"),
            (std::vector<SeenEvent>{{"lightpad-index-discovered", "3"}, {"lightpad-index-discovered", "9"}}));
  EXPECT_EQ(midi::lightpad_block_index().load(), 9);
  // A port whose own learned index changes publishes again.
  send(*lightpad, lightpad_mode_frame(4, 1));
  EXPECT_EQ(sink.named("lightpad-index-discovered").back(), (SeenEvent{"lightpad-index-discovered", "4"}));
}

class ConnectPass : public InputTest {
 protected:
  // The connect pass gets a scripted platform of its own, next to the fixture's environment.
  std::shared_ptr<platform::FakeMidiPlatform> fake = std::make_shared<platform::FakeMidiPlatform>();
};

TEST_F(ConnectPass, ListensToEveryEligibleSourceAndLogsEachStep) {
  RecordingLogger logger;
  fake->set_sources({"Keys", "IAC Driver Bus 1", "Launchpad X LPX DAW In", "Launchpad X LPX MIDI In", "Broken",
                     "LUMI Keys BLOCK"});
  // The failing source stays in the eligible list but gets no connection.
  fake->fail_input_connect("Broken");
  midi::ConnectedInputs inputs = midi::connect_midi_inputs(*fake, env);
  // The virtual IAC port and the Launchpad DAW input are left out; the others keep their source
  // order.
  EXPECT_EQ(inputs.eligible,
            (std::vector<std::string>{"Keys", "Launchpad X LPX MIDI In", "Broken", "LUMI Keys BLOCK"}));
  EXPECT_EQ(inputs.connections.size(), 3u);
  EXPECT_EQ(fake->open_inputs(), 3u);
  for (const char* line : {"[MIDI-IN] Found 6 MIDI input ports", "[MIDI-IN] Skipping virtual port: IAC Driver Bus 1",
                           "[MIDI-IN] Skipping Launchpad DAW input (LED port): Launchpad X LPX DAW In",
                           "[MIDI-IN] Connecting to input: Keys", "[MIDI-IN] Connected to: Keys",
                           "[MIDI-IN] Failed to connect to Broken: error connecting MIDI input port",
                           "[MIDI-IN] BLOCKS input listening on 'LUMI Keys BLOCK'",
                           "[MIDI-IN] Listening on 3 input ports"}) {
    EXPECT_EQ(logger.count(line), 1u) << line;
  }
  // The sources' messages reach the handler, chunked SysEx joined.
  fake->feed("Keys", Bytes{0x90, 60, 100, 0xB0, 64, 127}, 3000);
  // The SysEx frame split across two deliveries is joined and teaches LUMI index 5.
  fake->feed("LUMI Keys BLOCK", Bytes{0xF0, 0x00, 0x21, 0x10}, 0);
  fake->feed("LUMI Keys BLOCK", Bytes{0x77, 0x40 | 5, 0x01, 0xF7}, 0);
  EXPECT_EQ(sink.named("midi-input").size(), 2u);
  EXPECT_EQ(midi::lumi_block_index().load(), 5);
  // Dropping the connections ends delivery.
  inputs.connections.clear();
  // With the connections gone the feed reaches no handler and reports 0.
  EXPECT_EQ(fake->feed("Keys", Bytes{0x90, 60, 100}), 0u);
  EXPECT_EQ(sink.named("midi-input").size(), 2u);
}

TEST_F(ConnectPass, TheSelectedVirtualPortIsEligibleByItsExactName) {
  fake->set_sources({"IAC Driver Bus 1", "Midi Through:Midi Through Port-0", "Keys"});
  // The guard port matches by exact name: the lower-case spelling leaves the IAC port out.
  midi::midi_loop_guard_port().set("iac driver bus 1");
  EXPECT_EQ(midi::connect_midi_inputs(*fake, env).eligible, (std::vector<std::string>{"Keys"}));
  // Selected by exact name, the otherwise skipped Midi Through port becomes eligible, in source
  // order.
  midi::midi_loop_guard_port().set("Midi Through:Midi Through Port-0");
  EXPECT_EQ(midi::connect_midi_inputs(*fake, env).eligible,
            (std::vector<std::string>{"Midi Through:Midi Through Port-0", "Keys"}));
}

TEST_F(ConnectPass, WithoutAMidiServiceThePassYieldsNothing) {
  RecordingLogger logger;
  // The platform reports MIDI as unavailable, so the pass logs the failure and returns empty
  // lists.
  fake->set_unavailable(true);
  midi::ConnectedInputs inputs = midi::connect_midi_inputs(*fake, env);
  EXPECT_TRUE(inputs.connections.empty());
  EXPECT_TRUE(inputs.eligible.empty());
  EXPECT_EQ(logger.count("[MIDI-IN] Failed to create MIDI input: MIDI support could not be initialized"), 1u);
}

}  // namespace
}  // namespace quiravo::testing
