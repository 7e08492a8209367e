/*
 * Sorts each MIDI destination into the worker's connection slots: played notes, LED data, or
 * BLOCKS packets. connect_midi_outputs resets the OutputPorts, lists the destinations, opens each
 * one and files it by sort_by_name; a destination that fails to open is still recorded in names.
 * When the name list differs from the one before the call, it logs the new set. While the
 * Lightpad's index is unknown, it sends the index sweep to the shared BLOCKS port.
 * is_lumi_port_name and the cluster switch decide whether LUMI and Lightpad ports share the blocks
 * slot or get their own.
 */
#include "midi/output_ports.h"

#include <array>
#include <cstdlib>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "common/log.h"
#include "common/unicode.h"
#include "midi/shared_ports.h"

namespace quiravo::midi {

namespace {

constexpr std::string_view kOutputPortsTarget = "quiravo::midi";

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// ASCII letters, digits and underscore only; any byte above 0x7F counts as a non-word byte.
bool is_word_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool is_ascii_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

enum class Kind { Blocks, Lumi, Lightpad, Led, Skipped, Audio };

// Tests run in order and the first match wins. For example, 'Launchpad X DAW' is Led, 'Launchpad X
// MIDI' is Skipped, 'Push 2 Control' and 'Firewire Synth' are Audio.
Kind sort_by_name(std::string_view name, bool no_cluster) {
  const std::string lower = unicode::to_lower(name);
  const bool lumi = is_lumi_port_name(name);
  const bool lightpad = contains(lower, "lightpad");
  // With cluster handling on, both kinds share one slot, and each open overwrites ports.blocks, so
  // the last such destination in the listing is kept; the lumi and lightpad slots behave the same
  // way.
  if ((lumi || lightpad) && !no_cluster) return Kind::Blocks;
  if (lumi) return Kind::Lumi;
  if (lightpad) return Kind::Lightpad;
  if ((contains(lower, "launchpad") && contains(lower, "daw")) || (contains(lower, "apc") && contains(lower, "control")) ||
      (contains(lower, "push") && !contains(lower, "control")) || (contains(lower, "fire") && !contains(lower, "firewire")))
    return Kind::Led;
  if (contains(lower, "launchpad") || (contains(lower, "apc") && contains(lower, "keys"))) return Kind::Skipped;
  return Kind::Audio;
}

std::vector<std::string> names_of(const std::vector<OutputConnection>& connections) {
  std::vector<std::string> out;
  for (const auto& c : connections) out.push_back(c.name);
  return out;
}

// Builds one eleven-byte packet with the index in byte 5, where readdress also writes it;
// keep_alive picks one of two fixed bodies.
std::array<std::uint8_t, 11> sweep_message(std::uint8_t index, bool keep_alive) {
  return keep_alive ? std::array<std::uint8_t, 11>{0xF0, 0x00, 0x21, 0x10, 0x77, index, 0x01, 0x03, 0x00, 0x63, 0xF7}
                    : std::array<std::uint8_t, 11>{0xF0, 0x00, 0x21, 0x10, 0x77, index, 0x01, 0x00, 0x00, 0x5A, 0xF7};
}

void send_index_sweep(const OutputConnection& blocks) {
  // Covers indices 0 through 31 with both packets each, 64 sends in all; send failures are
  // ignored.
  for (std::uint8_t i = 0; i < 32; ++i) {
    (void)blocks.send(sweep_message(i, false));
    (void)blocks.send(sweep_message(i, true));
  }
  log::info(kOutputPortsTarget, "[MIDI-OUT] BLOCKS index sweep sent ({} indices, retrying until a block answers)", 32);
}

// The Info lines for a changed port set; answers the first BLOCKS port's name.
std::optional<std::string> log_changed_port_set(const std::vector<std::string>& names, bool no_cluster) {
  bool any_lumi = false;
  for (const auto& name : names) any_lumi = any_lumi || is_lumi_port_name(name);
  log::info(kOutputPortsTarget, "[MIDI-OUT] output port set changed: {} ports (LUMI: {})", names.size(), any_lumi ? "yes" : "no");
  for (const auto& name : names) {
    if (contains(unicode::to_lower(name), "microsoft gs wavetable"))
      log::info(kOutputPortsTarget, "[MIDI-OUT] '{}' is the OS software GM synth \u2014 not played on the \"all ports\" default", name);
  }
  // Returns the first LUMI or Lightpad name in listing order, opened or not, so the caller can
  // warn when it has no connection.
  for (const auto& name : names) {
    if (is_lumi_port_name(name) || contains(unicode::to_lower(name), "lightpad")) {
      log::info(kOutputPortsTarget, "[MIDI-OUT] BLOCKS port '{}' \u2014 cluster support {} ({})", name,
                no_cluster ? "OFF (QUIRAVO_NO_BLOCKS_CLUSTER)" : "on", kBlocksBanner);
      return name;
    }
  }
  return std::nullopt;
}

}  // namespace

bool is_lumi_port_name(std::string_view name) {
  const std::string lower = unicode::to_lower(name);
  if (contains(lower, "lumi")) return true;
  // Each occurrence is tried in turn, so 'Grandpiano M' fails because 'd' comes before it and
  // 'Piano Mk2' fails because 'k' follows the m, while 'ROLI Piano M' matches.
  for (std::size_t at = lower.find("piano"); at != std::string::npos; at = lower.find("piano", at + 1)) {
    if (at > 0 && is_word_byte(lower[at - 1])) continue;
    std::size_t i = at + 5;
    while (i < lower.size() && is_ascii_blank(lower[i])) ++i;
    if (i >= lower.size() || lower[i] != 'm') continue;
    if (i + 1 < lower.size() && is_word_byte(lower[i + 1])) continue;
    return true;
  }
  return false;
}

bool no_blocks_cluster_from(const char* value) {
  if (value == nullptr) return false;
  const std::string_view text(value);
  // Exact and case-sensitive: 'TRUE', 'yes' or ' 1' leave cluster handling on.
  return text == "true" || text == "1";
}

bool no_blocks_cluster() {
  // A function-local static, so the first call reads the variable once in a thread-safe way and
  // later changes are ignored.
  static const bool value = no_blocks_cluster_from(std::getenv("QUIRAVO_NO_BLOCKS_CLUSTER"));
  return value;
}

void connect_midi_outputs(platform::MidiPlatform& platform, OutputPorts& ports, bool no_cluster) {
  // The old names are moved out before the reset so the change check below can compare them; the
  // reset destroys every old connection before new ones open.
  const std::vector<std::string> previous = std::move(ports.names);
  ports = OutputPorts{};
  auto destinations = platform.destinations();
  if (!destinations) {
    // Both ports and names stay empty, so the next successful listing with any ports counts as a
    // change.
    log::warn(kOutputPortsTarget, "Failed to create MIDI output: InitError");
    return;
  }
  log::debug(kOutputPortsTarget, "Found {} MIDI output ports", destinations->size());
  for (const auto& destination : *destinations) {
    log::debug(kOutputPortsTarget, "  - {}", destination.name);
    ports.names.push_back(destination.name);
    auto port = platform.open_output(destination);
    if (!port) {
      // The init-error text only changes the wording of the warning; either way the destination
      // stays in names without a connection.
      if (port.error().message == platform::kMidiInitError)
        log::warn(kOutputPortsTarget, "Failed to create MIDI client for {}: InitError", destination.name);
      else
        log::warn(kOutputPortsTarget, "Failed to connect to {}: {}", destination.name, port.error().message);
      continue;
    }
    OutputConnection connection{destination.name, std::move(*port)};
    switch (sort_by_name(destination.name, no_cluster)) {
      case Kind::Blocks:
        log::info(kOutputPortsTarget, "[MIDI-OUT] BLOCKS connection open on '{}' ({})", destination.name, kBlocksBanner);
        ports.blocks = std::move(connection);
        break;
      case Kind::Lumi:
        log::debug(kOutputPortsTarget, "Connected to ROLI LUMI port: {}", destination.name);
        ports.lumi = std::move(connection);
        break;
      case Kind::Lightpad:
        log::debug(kOutputPortsTarget, "Connected to ROLI Lightpad port: {}", destination.name);
        ports.lightpad = std::move(connection);
        break;
      case Kind::Led:
        log::debug(kOutputPortsTarget, "Connected to controller LED port: {}", destination.name);
        ports.led.push_back(std::move(connection));
        break;
      case Kind::Skipped:
        log::debug(kOutputPortsTarget, "Skipping controller port (no audio): {}", destination.name);
        break;
      case Kind::Audio:
        log::debug(kOutputPortsTarget, "Connected to audio MIDI port: {}", destination.name);
        ports.audio.push_back(std::move(connection));
        break;
    }
  }
  log::debug(kOutputPortsTarget, "Connected to {} audio MIDI ports, {} controller LED ports: {}", ports.audio.size(),
             ports.led.size(), names_of(ports.led));
  // Logging of the set runs only when the names differ from the previous call, so a rescan of the
  // same set stays quiet.
  if (ports.names != previous) {
    const auto blocks_name = log_changed_port_set(ports.names, no_cluster);
    // Returns before the sweep; with cluster handling off the blocks slot is never filled anyway.
    if (no_cluster) return;
    if (blocks_name && !ports.blocks)
      log::warn(kOutputPortsTarget, "[MIDI-OUT] BLOCKS port present but NO connection open - nothing can be swept");
  }
  // Repeats on every connect, changed set or not, until lightpad_block_index holds a known value.
  if (!no_cluster && lightpad_block_index().load(std::memory_order_relaxed) == kUnknownBlockIndex && ports.blocks)
    send_index_sweep(*ports.blocks);
}

Result<OutputConnection> open_output_by_name(platform::MidiPlatform& platform, const std::string& name) {
  auto destinations = platform.destinations();
  if (!destinations) return Error(std::string(platform::kMidiInitError));
  for (const auto& destination : *destinations) {
    if (destination.name != name) continue;
    auto port = platform.open_output(destination);
    // Opens the first destination with the exact name; if that open fails, the search ends without
    // trying later entries of the same name.
    if (!port) return std::move(port).error();
    return OutputConnection{name, std::move(*port)};
  }
  return Error(fmt::format("no output port named '{}'", name));
}

}  // namespace quiravo::midi
