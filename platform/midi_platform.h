// MidiPlatform: the MIDI port layer. One client of the system's MIDI service
// ("QUIRAVO") lists the ports of every other client by display name ("client
// name:port name", never the numbers, which change on replug) and opens output
// ports of its own that send to one destination each. The system's own client
// and ours are left out of every listing, so our ports never show up as ports
// to play to or to listen on.
//
// Sends never wait: a full buffer of the MIDI service fails the send. Bytes go
// out as complete messages only (split_midi_messages); a SysEx goes out whole as
// one message.
//
// Threads: any; an implementation serialises its calls itself.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace quiravo::platform {

// The error of a listing or an open when the MIDI service cannot be reached.
inline constexpr std::string_view kMidiInitError = "MIDI support could not be initialized";
// The error of an output port that cannot be made.
inline constexpr std::string_view kMidiOutputPortError = "error creating MIDI output port";
// The error of a send that the MIDI service refused.
inline constexpr std::string_view kMidiSendError = "error sending MIDI message to port";

// A port of another client. `client` and `port` address it for an open; they
// are only valid until the port world changes.
struct MidiEndpoint {
  std::string name;
  int client = 0;
  int port = 0;
};

// An output port of ours bound to one destination; closing it (the destructor)
// removes the port.
class MidiOutputPort {
 public:
  virtual ~MidiOutputPort() = default;
  // Sends complete messages, at once. Empty bytes send nothing and succeed;
  // bytes that are not complete messages send nothing and fail.
  virtual Result<void> send(std::span<const std::uint8_t> bytes) = 0;
};

class MidiPlatform {
 public:
  virtual ~MidiPlatform() = default;
  // Ports that accept messages from us (played notes go there), in the
  // service's order. kMidiInitError when the service cannot be reached.
  virtual Result<std::vector<MidiEndpoint>> destinations() = 0;
  // Ports that send messages (inputs), in the service's order.
  virtual Result<std::vector<MidiEndpoint>> sources() = 0;
  virtual Result<std::unique_ptr<MidiOutputPort>> open_output(const MidiEndpoint& destination) = 0;
};

// The messages of `bytes`, each a view into it. An error, naming the fault, when
// a data byte has no status byte in front of it, a message lacks data bytes, a
// SysEx has no closing F7 (or a status byte inside it), or a status is
// undefined (F4, F5, a lone F7).
Result<std::vector<std::span<const std::uint8_t>>> split_midi_messages(std::span<const std::uint8_t> bytes);

// The layer over the ALSA sequencer. Without a sequencer (no /dev/snd/seq)
// every listing and open answers kMidiInitError; nothing crashes.
std::shared_ptr<MidiPlatform> make_alsa_midi_platform();

}  // namespace quiravo::platform
