// The MIDI worker's message, `MidiCommand`, and `MidiHandle`, the sending end of
// its channel with the port names the worker saw last. Senders never wait: a
// message that does not fit the 4096-entry channel is dropped, and with it any
// reply channel inside, which ends the asker's wait at once. Questions carry a
// one-slot reply channel.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/channel.h"
#include "common/result.h"
#include "common/rwlock.h"

namespace quiravo::midi {

inline constexpr std::size_t kMidiCommandCapacity = 4096;

// The channel nibble of `channel` is used, the rest ignored.
struct NoteOn {
  std::uint8_t channel = 0;
  std::uint8_t note = 0;
  std::uint8_t velocity = 0;
};
struct NoteOff {
  std::uint8_t channel = 0;
  std::uint8_t note = 0;
};
struct AllNotesOff {
  std::uint8_t channel = 0;
};
struct LaunchpadSysex {
  std::vector<std::uint8_t> data;
};
struct LaunchpadConnected {
  Sender<bool> reply;
};
struct LumiSysex {
  std::vector<std::uint8_t> data;
};
struct LumiConnected {
  Sender<bool> reply;
};
struct LightpadSysex {
  std::vector<std::uint8_t> data;
};
struct SendToPort {
  Sender<Result<void>> reply;
  std::string port;
  std::vector<std::uint8_t> data;
};
struct RescanPorts {};
struct PortCount {
  Sender<std::uint32_t> reply;
};
// None: the default, every port.
struct SetSelectedOutput {
  std::optional<std::string> port;
};
// None: the first LED port.
struct SetLedPort {
  std::optional<std::string> port;
};

using MidiCommand = std::variant<NoteOn, NoteOff, AllNotesOff, LaunchpadSysex, LaunchpadConnected, LumiSysex,
                                 LumiConnected, LightpadSysex, SendToPort, RescanPorts, PortCount, SetSelectedOutput,
                                 SetLedPort>;

// The names of every output port the worker found at its last connect. Written
// by the worker only.
using MidiOutputNames = RwLocked<std::vector<std::string>>;

// Copied freely; the worker ends when the last copy is gone. A default handle
// has no worker: every send fails as Closed.
struct MidiHandle {
  Sender<MidiCommand> sender;
  std::shared_ptr<MidiOutputNames> names = std::make_shared<MidiOutputNames>();

  // Never waits. Any thread.
  SendStatus try_send(MidiCommand command) { return sender.try_send(std::move(command)); }
};

struct MidiChannel {
  MidiHandle handle;
  Receiver<MidiCommand> receiver;
};

// A fresh bounded channel and an empty name list.
inline MidiChannel make_midi_channel(std::size_t capacity = kMidiCommandCapacity) {
  auto [sender, receiver] = make_channel<MidiCommand>(capacity);
  return {MidiHandle{std::move(sender)}, std::move(receiver)};
}

}  // namespace quiravo::midi
