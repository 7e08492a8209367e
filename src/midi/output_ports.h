// The worker's output connections: one open output per destination, sorted by
// name into the ports that receive played notes, the LED ports of pad
// controllers, and the ROLI LUMI and Lightpad ports; whether LUMI and Lightpad
// share one BLOCKS port (cluster handling); and the index sweep that makes a
// connected block reveal its topology index. Worker thread only, except the
// pure name tests.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "platform/midi_platform.h"

namespace quiravo::midi {

struct OutputConnection {
  std::string name;
  std::unique_ptr<platform::MidiOutputPort> port;

  Result<void> send(std::span<const std::uint8_t> bytes) const { return port->send(bytes); }
};

struct OutputPorts {
  std::vector<OutputConnection> audio;  // receive played notes
  std::vector<OutputConnection> led;    // Launchpad DAW, APC control, Push, Fire
  std::optional<OutputConnection> lumi;      // cluster handling off only
  std::optional<OutputConnection> lightpad;  // cluster handling off only
  std::optional<OutputConnection> blocks;    // the shared BLOCKS port, cluster handling on
  std::vector<std::string> names;       // every destination found, open or not
};

// The banner of the BLOCKS log lines.
inline constexpr std::string_view kBlocksBanner = "r6 (2026-09-02, r17 DNA pacing)";

// True for "lumi" anywhere in the lower-cased name, or "piano" standing alone
// before an "m" that ends a word, blanks allowed between ("ROLI Piano M").
bool is_lumi_port_name(std::string_view name);

// The cluster switch's value for the environment text: off only for exactly
// "true" or "1".
bool no_blocks_cluster_from(const char* value);
// QUIRAVO_NO_BLOCKS_CLUSTER, read once, at the first call. Any thread.
bool no_blocks_cluster();

// Closes every connection and opens one per destination of `platform`, sorted
// as above; sends the index sweep to the BLOCKS port while the Lightpad's index
// is unknown. `no_cluster` is the cluster switch. Worker thread.
void connect_midi_outputs(platform::MidiPlatform& platform, OutputPorts& ports, bool no_cluster);

// A connection to the destination named exactly `name`, opened on demand; the
// reason text when there is none or it cannot be opened. Worker thread.
Result<OutputConnection> open_output_by_name(platform::MidiPlatform& platform, const std::string& name);

}  // namespace quiravo::midi
