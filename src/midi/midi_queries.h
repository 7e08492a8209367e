// Questions to the MIDI worker and raw sends through it. Each sends one
// message with a one-slot reply channel and waits for the answer. A message
// that does not fit the channel, or a worker that has ended, answers at once
// with the empty-handed result (false, 0, an error text).
//
// The shell's main thread passes a wait limit (kMidiReplyLimit): a stalled
// worker must not freeze the window, so a reply that has not come within the
// limit counts as dropped, with one Warn line. Other threads may wait without
// a limit. Any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "common/result.h"
#include "midi/midi_command.h"

namespace quiravo::midi {

inline constexpr std::chrono::milliseconds kMidiReplyLimit{1000};
using ReplyLimit = std::optional<std::chrono::milliseconds>;

// The number of ports that receive played notes plus the controller LED ports.
std::uint32_t query_midi_port_count(MidiHandle handle, ReplyLimit limit = std::nullopt);
bool query_launchpad_connected(MidiHandle handle, ReplyLimit limit = std::nullopt);
bool query_lumi_connected(MidiHandle handle, ReplyLimit limit = std::nullopt);

// Sends `data` to the output port named `port`. Errors: "MIDI thread queue full"
// (not sent), "MIDI thread did not respond", or the worker's own text.
Result<void> send_to_midi_port(MidiHandle handle, std::string port, std::vector<std::uint8_t> data,
                               ReplyLimit limit = std::nullopt);

}  // namespace quiravo::midi
