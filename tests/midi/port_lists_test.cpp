// Port-name tests and listings: which names are virtual, which are Launchpad
// DAW ports, the eligible and virtual input filters with the loop-guard name,
// the listings through the MIDI layer (empty when it cannot list) and the JSON
// of the two lists.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "midi/port_lists.h"
#include "midi/shared_ports.h"
#include "platform/midi_fake.h"
#include "worker_fixture.h"

namespace quiravo::testing {
namespace {

// The virtual markers match in any case and at any position, and the two tests are independent: a
// controller's DAW port is not virtual, and the same controller's MIDI port is neither.
TEST(MidiPortNames, VirtualAndLaunchpadDawNames) {
  struct Case {
    const char* name;
    bool is_virtual;
    bool launchpad_daw;
  };
  const Case cases[] = {
      {"IAC Driver Bus 1", true, false},
      {"USB Bus Controller", true, false},
      {"Internal Synth", true, false},
      {"Midi Through:Midi Through Port-0", true, false},
      {"loopMIDI Port", true, false},
      {"My VIRTUAL keys", true, false},
      {"Launchpad X LPX DAW In", false, true},
      {"Launchpad X LPX MIDI In", false, false},
      {"Keystation 49", false, false},
      {"ÏAC", false, false},  // no "iac" once lower-cased
  };
  for (const Case& c : cases) {
    EXPECT_EQ(midi::is_virtual_port_name(c.name), c.is_virtual) << c.name;
    EXPECT_EQ(midi::is_launchpad_daw_port_name(c.name), c.launchpad_daw) << c.name;
  }
}

// A virtual name is refused unless it equals the loop-guard name exactly, case included; a DAW
// port stays refused even when it is the guard.
TEST(MidiPortNames, EligibleInputsFollowTheGuardExactly) {
  const std::optional<std::string> none;
  const std::optional<std::string> iac = "IAC Driver Bus 1";
  EXPECT_TRUE(midi::is_eligible_input("Keystation 49", none));
  EXPECT_FALSE(midi::is_eligible_input("IAC Driver Bus 1", none));
  EXPECT_TRUE(midi::is_eligible_input("IAC Driver Bus 1", iac));
  EXPECT_FALSE(midi::is_eligible_input("iac driver bus 1", iac));
  EXPECT_FALSE(midi::is_eligible_input("IAC Driver Bus 2", iac));
  const std::optional<std::string> daw = "Launchpad X LPX DAW In";
  EXPECT_FALSE(midi::is_eligible_input("Launchpad X LPX DAW In", daw));
  EXPECT_TRUE(midi::is_eligible_input("Launchpad X LPX MIDI In", none));
  // is_virtual_input takes no guard, so it answers from the name alone.
  EXPECT_TRUE(midi::is_virtual_input("IAC Driver Bus 1"));
  EXPECT_FALSE(midi::is_virtual_input("Launchpad Bus DAW"));
  EXPECT_FALSE(midi::is_virtual_input("Keystation 49"));
}

TEST(MidiPortNames, ListingsThroughTheLayer) {
  // The guard set below would otherwise leak into later tests, so the shared values are reset at
  // both ends.
  reset_shared_midi_values();
  // The first list holds the destinations and the second the sources, as list_output_names below
  // shows.
  auto fake = std::make_shared<platform::FakeMidiPlatform>(
      std::vector<std::string>{"Synth A", "Midi Through:Midi Through Port-0"},
      std::vector<std::string>{"Keystation 49", "IAC Driver Bus 1", "Launchpad X LPX DAW In", "Launchpad X LPX MIDI In"});
  EXPECT_EQ(midi::list_eligible_inputs(*fake), (std::vector<std::string>{"Keystation 49", "Launchpad X LPX MIDI In"}));
  midi::midi_loop_guard_port().set("IAC Driver Bus 1");
  // Once the guard names it, the virtual input comes back at its place in the listing order.
  EXPECT_EQ(midi::list_eligible_inputs(*fake),
            (std::vector<std::string>{"Keystation 49", "IAC Driver Bus 1", "Launchpad X LPX MIDI In"}));
  EXPECT_EQ(midi::list_virtual_inputs(*fake), (std::vector<std::string>{"IAC Driver Bus 1"}));
  // Outputs are listed unfiltered, so the virtual-looking through port stays in.
  EXPECT_EQ(midi::list_output_names(*fake), (std::vector<std::string>{"Synth A", "Midi Through:Midi Through Port-0"}));

  // When the layer cannot list, the listings come back empty instead of failing.
  fake->set_unavailable(true);
  EXPECT_TRUE(midi::list_eligible_inputs(*fake).empty());
  EXPECT_TRUE(midi::list_output_names(*fake).empty());
  reset_shared_midi_values();
}

TEST(MidiPortNames, ListingsNowUseTheInstalledLayer) {
  // The *_now listings read whichever layer is installed; with none installed they are empty, and
  // the layer is removed again at the end so later tests see none.
  midi::install_midi_platform(nullptr);
  EXPECT_TRUE(midi::list_inputs_now().empty());
  EXPECT_TRUE(midi::list_outputs_now().empty());
  auto fake = std::make_shared<platform::FakeMidiPlatform>(std::vector<std::string>{"Synth A"},
                                                           std::vector<std::string>{"Keys", "IAC Bus"});
  midi::install_midi_platform(fake);
  EXPECT_EQ(midi::list_inputs_now(), (std::vector<std::string>{"Keys"}));
  EXPECT_EQ(midi::list_virtual_inputs_now(), (std::vector<std::string>{"IAC Bus"}));
  EXPECT_EQ(midi::list_outputs_now(), (std::vector<std::string>{"Synth A"}));
  midi::install_midi_platform(nullptr);
}

// Keys come out as inputs then outputs, quotes and backslashes are escaped, and empty lists still
// give both keys with empty arrays.
TEST(MidiPortNames, PortListsJsonKeepsItsKeyOrderAndEscapes) {
  const auto json = midi::midi_port_lists_json({"Keys \"49\""}, {"Synth\\A", "B"});
  EXPECT_EQ(json.text, R"({"inputs":["Keys \"49\""],"outputs":["Synth\\A","B"]})");
  EXPECT_EQ(midi::midi_port_lists_json({}, {}).text, R"({"inputs":[],"outputs":[]})");
}

}  // namespace
}  // namespace quiravo::testing
