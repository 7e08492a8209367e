// MidiPlatform: the MIDI port layer. One client of the system's MIDI service
// ("QUIRAVO") lists the ports of every other client by display name ("client
// name:port name", never the numbers, which change on replug) and opens output
// ports of its own that send to one destination each. The system's own client
// and ours are left out of every listing, so our ports never show up as ports
// to play to or to listen on.
//
// Sends never wait: a full buffer of the MIDI service fails the send. Bytes go
// out as complete messages only (split_midi_messages); a SysEx goes out whole as
// one message. An output is bound to the port it was opened for, not to its
// numbers: once that port has left, nothing it sends reaches a port that takes
// its numbers later, and its sends fail as soon as the departure is known.
// Names are UTF-8: bytes that are not are listed, and matched, as U+FFFD.
//
// Inputs: the same client opens one input port of its own per source it listens
// to; a receive thread of the layer hands each complete message of that source
// to the input's handler, with the CLOCK_MONOTONIC time of its receipt in
// microseconds. A SysEx arrives once, whole, from its F0 through its F7. When
// the MIDI service drops input it could not hold (an overrun), every input
// hands its handler a note-off for each note and a pedal-up for each sustain
// pedal that it holds, so that nothing sticks. The client also follows the system's port announcements and calls the change
// notifier for every client or port that comes, goes or changes (ours aside).
//
// Threads: any; an implementation serialises its calls itself.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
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
// The errors of an input that cannot be made or subscribed to its source.
inline constexpr std::string_view kMidiInputPortError = "error creating MIDI input port";
inline constexpr std::string_view kMidiInputConnectError = "error connecting MIDI input port";
// The longest SysEx an input puts together; a longer one is dropped.
inline constexpr std::size_t kMaxInputSysex = 64 * 1024;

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

// One complete message of an input: its receipt time (CLOCK_MONOTONIC, in
// microseconds) and its bytes, valid during the call only. Runs on the layer's
// receive thread; messages of one source arrive in order.
using MidiInputHandler = std::function<void(std::uint64_t micros, std::span<const std::uint8_t> message)>;

// An input port of ours subscribed to one source. Closing it (the destructor)
// ends the subscription; once the destructor has returned, its handler is
// never called again.
class MidiInputPort {
 public:
  virtual ~MidiInputPort() = default;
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
  // Listens to `source`: kMidiInputPortError when no port can be made,
  // kMidiInputConnectError when the source refuses the subscription.
  virtual Result<std::unique_ptr<MidiInputPort>> open_input(const MidiEndpoint& source, MidiInputHandler handler) = 0;
  // Called (on the receive thread) for every announcement of another client or
  // port coming, going or changing; replaces the one before. It must not wait.
  virtual void set_change_notifier(std::function<void()> notify) = 0;
};

// Turns the bytes one input receives into complete messages: channel and
// system messages as they stand (a data byte without a status byte in front
// of it ends the chunk: no running status), a SysEx gathered over any number
// of chunks and handed on once from F0 through F7, real-time bytes handed on
// at once even in the middle of a SysEx. A SysEx that grows past
// kMaxInputSysex, or that another status byte cuts short, is dropped with one
// Warn line naming `source`. Allocates only while a SysEx grows past the
// longest one before.
class MidiInputAssembler {
 public:
  explicit MidiInputAssembler(std::string source);
  // Feeds one chunk; `deliver` gets each complete message. The receive thread.
  void feed(std::span<const std::uint8_t> chunk, std::uint64_t micros, const MidiInputHandler& deliver);
  // A SysEx is being gathered.
  bool in_sysex() const { return state_ != Sysex::None; }
  // Input was lost: a SysEx being gathered is dropped with a Warn line naming `why`.
  void abandon(std::string_view why);

 private:
  enum class Sysex { None, Gathering, Overflowed };
  void drop_sysex(std::string_view why);
  std::string source_;
  Sysex state_ = Sysex::None;
  std::vector<std::uint8_t> sysex_;
};

// The notes and sustain pedals (controller 64 at 64 or above) that one input's
// messages hold down, by channel, so that they can be let go of when input was
// lost. A note-on with velocity 0 is a note-off. Allocates nothing. The
// receive thread.
class HeldInput {
 public:
  void track(std::span<const std::uint8_t> message);
  // Hands `deliver` a note-off (velocity 0) for every held note and a pedal-up
  // for every held pedal, channel by channel, and forgets them all.
  void release(std::uint64_t micros, const MidiInputHandler& deliver);

 private:
  std::array<std::array<std::uint64_t, 2>, 16> notes_{};
  std::uint16_t pedals_ = 0;
};

// CLOCK_MONOTONIC now, in microseconds. Any thread.
std::uint64_t monotonic_micros();

// The data bytes that follow a status byte (0 for F6 and the real-time bytes),
// or -1 for an undefined status (F4, F5) and a lone F7. F0 counts 0: a SysEx
// runs to its F7.
int midi_data_bytes_after(std::uint8_t status);

// The messages of `bytes`, each a view into it. An error, naming the fault, when
// a data byte has no status byte in front of it, a message lacks data bytes, a
// SysEx has no closing F7 (or a status byte inside it), or a status is
// undefined (F4, F5, a lone F7).
Result<std::vector<std::span<const std::uint8_t>>> split_midi_messages(std::span<const std::uint8_t> bytes);

// The layer over the ALSA sequencer. Without a sequencer (no /dev/snd/seq)
// every listing and open answers kMidiInitError; nothing crashes.
std::shared_ptr<MidiPlatform> make_alsa_midi_platform();

}  // namespace quiravo::platform
