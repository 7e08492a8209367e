// Opening and sorting the output connections: the name rules (LED ports,
// skipped controller ports, LUMI and Lightpad), cluster handling on and off,
// the BLOCKS index sweep on every connect until the Lightpad's index is known,
// the change log lines, and the failures of the layer.
#include <gtest/gtest.h>

#include "midi/output_ports.h"
#include "worker_fixture.h"

namespace quiravo::testing {
namespace {

// Gives the names of a connection list in list order, so a test can compare lists by name alone.
std::vector<std::string> names_of(const std::vector<midi::OutputConnection>& list) {
  std::vector<std::string> out;
  for (const auto& c : list) out.push_back(c.name);
  return out;
}

// The 64 sweep messages: start then keep-alive for each index 0..31.
std::vector<Bytes> index_sweep() {
  // Two messages per index, each with the index in byte 5, so indices 0 to 31 give the 64 entries
  // that sent_to must match in order.
  std::vector<Bytes> out;
  for (std::uint8_t i = 0; i < 32; ++i) {
    out.push_back({0xF0, 0x00, 0x21, 0x10, 0x77, i, 0x01, 0x00, 0x00, 0x5A, 0xF7});
    out.push_back({0xF0, 0x00, 0x21, 0x10, 0x77, i, 0x01, 0x03, 0x00, 0x63, 0xF7});
  }
  return out;
}

// The shared MIDI values, such as the stored block indices, live outside any one test, so they are
// reset before and after each test; an index left stored by one test would stop the next test's
// sweep.
class OutputPortsTest : public ::testing::Test {
 protected:
  OutputPortsTest() { reset_shared_midi_values(); }
  ~OutputPortsTest() override { reset_shared_midi_values(); }
  std::shared_ptr<platform::FakeMidiPlatform> fake = std::make_shared<platform::FakeMidiPlatform>();
  midi::OutputPorts ports;
};

// Two rules are pinned here: "lumi" anywhere in the name, in upper or lower case, matches (hence
// "Illuminate"); otherwise "piano", any run of whitespace, then an "m" that stands as its own
// word. A hyphen counts as a word edge but an underscore or a glued letter or digit does not, and
// a miss earlier in the name does not stop a later match.
TEST(LumiPortName, LumiOrAPianoMWord) {
  struct Case {
    const char* name;
    bool lumi;
  };
  const Case cases[] = {
      {"LUMI Keys BLOCK", true}, {"ROLI Piano M", true},     {"piano m", true},       {"Piano\t \nM", true},
      {"x-piano m-2", true},     {"Piano Music", false},     {"Grand Piano", false},  {"MyPiano M", false},
      {"piano_m", false},        {"Piano M2", false},        {"Piano", false},        {"Piano Mx / Piano M", true},
      {"Illuminate", true},      {"Seaboard RISE", false},
  };
  for (const Case& c : cases) EXPECT_EQ(midi::is_lumi_port_name(c.name), c.lumi) << c.name;
}

// Only the exact strings "1" and "true" turn cluster handling off; other spellings, surrounding
// spaces, an empty string and a null pointer all leave it on.
TEST(ClusterSwitch, OnlyExactlyTrueOrOneTurnsItOff) {
  EXPECT_TRUE(midi::no_blocks_cluster_from("1"));
  EXPECT_TRUE(midi::no_blocks_cluster_from("true"));
  for (const char* value : {"TRUE", "True", "yes", "0", "", " 1", "false"})
    EXPECT_FALSE(midi::no_blocks_cluster_from(value)) << value;
  EXPECT_FALSE(midi::no_blocks_cluster_from(nullptr));
}

TEST_F(OutputPortsTest, PortsAreSortedByName) {
  fake->set_destinations({"Launchpad X LPX DAW", "APC Key 25 mk2 Control", "Ableton Push 2 Live Port", "FL STUDIO FIRE",
                          "Launchpad X LPX MIDI", "APC Key 25 mk2 Keys", "APC Key 25", "FireWire Audio",
                          "Microsoft GS Wavetable Synth", "Push Control"});
  midi::connect_midi_outputs(*fake, ports, false);
  EXPECT_EQ(names_of(ports.led), (std::vector<std::string>{"Launchpad X LPX DAW", "APC Key 25 mk2 Control",
                                                           "Ableton Push 2 Live Port", "FL STUDIO FIRE"}));
  EXPECT_EQ(names_of(ports.audio), (std::vector<std::string>{"APC Key 25", "FireWire Audio",
                                                             "Microsoft GS Wavetable Synth", "Push Control"}));
  EXPECT_EQ(ports.names.size(), 10u);
  // The two skipped controller ports were opened and closed again.
  EXPECT_EQ(fake->opens(), 10u);
  // opens() counts every open ever made and open_ports() those still open: 10 opens minus the 2
  // skipped ports closed again leaves 8.
  EXPECT_EQ(fake->open_ports(), 8u);
  EXPECT_FALSE(ports.blocks || ports.lumi || ports.lightpad);
}

// With cluster handling on, both BLOCKS-type names compete for the single ports.blocks slot and
// the last one listed keeps it.
TEST_F(OutputPortsTest, ClusterOnSharesOneBlocksPortAndSweeps) {
  RecordingLogger logger;
  fake->set_destinations({"LUMI Keys BLOCK", "Synth", "Lightpad BLOCK"});
  // The third argument is the no-cluster switch, so false keeps cluster handling on.
  midi::connect_midi_outputs(*fake, ports, false);
  ASSERT_TRUE(ports.blocks);
  EXPECT_EQ(ports.blocks->name, "Lightpad BLOCK");  // the later one replaced the earlier
  EXPECT_FALSE(ports.lumi || ports.lightpad);
  // The sweep reaches only the port left in ports.blocks, which is why the port it replaced
  // receives nothing.
  EXPECT_EQ(fake->sent_to("Lightpad BLOCK"), index_sweep());
  EXPECT_TRUE(fake->sent_to("LUMI Keys BLOCK").empty());
  EXPECT_EQ(logger.count("[MIDI-OUT] BLOCKS connection open on 'LUMI Keys BLOCK' (r6 (2026-09-02, r17 DNA pacing))"), 1u);
  // "3 ports" counts every listed name, and this line is logged only when the set differs from the
  // previous connect, as the second connect below shows.
  EXPECT_EQ(logger.count("[MIDI-OUT] output port set changed: 3 ports (LUMI: yes)"), 1u);
  EXPECT_EQ(logger.count("[MIDI-OUT] BLOCKS port 'LUMI Keys BLOCK' \u2014 cluster support on (r6 (2026-09-02, r17 DNA pacing))"), 1u);
  EXPECT_EQ(logger.count("[MIDI-OUT] BLOCKS index sweep sent (32 indices, retrying until a block answers)"), 1u);

  // The same ports again: no change line, but the sweep again while no index is known.
  fake->take_sent();
  // Dropping the recorded lines makes the counts below see only the second connect.
  logger.clear();
  midi::connect_midi_outputs(*fake, ports, false);
  EXPECT_EQ(fake->sent_to("Lightpad BLOCK"), index_sweep());
  EXPECT_EQ(logger.count("output port set changed"), 0u);
  EXPECT_EQ(logger.count("BLOCKS index sweep sent"), 1u);

  // Once a block answered, connects stop sweeping.
  fake->take_sent();
  // Storing an index marks the block index as known, so this third connect sends nothing at all.
  midi::lightpad_block_index().store(2);
  midi::connect_midi_outputs(*fake, ports, false);
  EXPECT_TRUE(fake->sent().empty());
}

TEST_F(OutputPortsTest, ClusterOffKeepsOwnPortsAndNeverSweeps) {
  RecordingLogger logger;
  fake->set_destinations({"LUMI Keys BLOCK", "Lightpad BLOCK"});
  // true turns cluster handling off: each port keeps its own slot, ports.blocks stays empty and no
  // sweep is sent.
  midi::connect_midi_outputs(*fake, ports, true);
  ASSERT_TRUE(ports.lumi && ports.lightpad);
  EXPECT_EQ(ports.lumi->name, "LUMI Keys BLOCK");
  EXPECT_EQ(ports.lightpad->name, "Lightpad BLOCK");
  EXPECT_FALSE(ports.blocks);
  EXPECT_TRUE(fake->sent().empty());
  EXPECT_EQ(logger.count("[MIDI-OUT] BLOCKS port 'LUMI Keys BLOCK' \u2014 cluster support OFF (QUIRAVO_NO_BLOCKS_CLUSTER)"), 1u);
}

// First the layer cannot start, so no list is filled; then single ports fail to open while the
// rest connect.
TEST_F(OutputPortsTest, FailuresOfTheLayer) {
  RecordingLogger logger;
  fake->set_unavailable(true);
  fake->set_destinations({"Synth"});
  midi::connect_midi_outputs(*fake, ports, false);
  EXPECT_TRUE(ports.audio.empty());
  EXPECT_TRUE(ports.names.empty());
  EXPECT_EQ(logger.count("Failed to create MIDI output: InitError"), 1u);

  fake->set_unavailable(false);
  fake->set_destinations({"Synth", "Broken", "LUMI Keys BLOCK", "Microsoft GS Wavetable Synth"});
  fake->fail_open("Broken");
  fake->fail_open("LUMI Keys BLOCK");
  logger.clear();
  midi::connect_midi_outputs(*fake, ports, false);
  // The failed ports leave no connection behind, while the OS synth still lands in ports.audio
  // even though the log below keeps it off the "all ports" default.
  EXPECT_EQ(names_of(ports.audio), (std::vector<std::string>{"Synth", "Microsoft GS Wavetable Synth"}));
  // A port that did not open keeps its name in the list.
  EXPECT_EQ(ports.names, (std::vector<std::string>{"Synth", "Broken", "LUMI Keys BLOCK", "Microsoft GS Wavetable Synth"}));
  EXPECT_EQ(logger.count("Failed to connect to Broken: error creating MIDI output port"), 1u);
  // The BLOCKS-type name was listed but its open failed, so nothing is swept and sent() stays
  // empty.
  EXPECT_EQ(logger.count("[MIDI-OUT] BLOCKS port present but NO connection open - nothing can be swept"), 1u);
  EXPECT_EQ(logger.count("[MIDI-OUT] 'Microsoft GS Wavetable Synth' is the OS software GM synth \u2014 not played on the \"all ports\" default"), 1u);
  EXPECT_TRUE(fake->sent().empty());
}

// The name must match exactly, case included, and each way of failing gives its own message: no
// such name, an open error, or a layer that cannot start.
TEST_F(OutputPortsTest, OnDemandOpenByExactName) {
  fake->set_destinations({"Synth A"});
  auto opened = midi::open_output_by_name(*fake, "Synth A");
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->name, "Synth A");
  auto missing = midi::open_output_by_name(*fake, "synth a");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "no output port named 'synth a'");
  fake->fail_open("Synth A");
  EXPECT_EQ(midi::open_output_by_name(*fake, "Synth A").error().message, "error creating MIDI output port");
  fake->set_unavailable(true);
  EXPECT_EQ(midi::open_output_by_name(*fake, "Synth A").error().message, "MIDI support could not be initialized");
}

}  // namespace
}  // namespace quiravo::testing
