// A scripted MidiPlatform for tests: ports that a test adds and removes, every
// send recorded with the port it went to, and injected failures (no MIDI
// service, ports that cannot be opened, sends that fail). Sends check their
// bytes as the real layer does. A send to a port that has left the listing is
// still recorded (the worker sweeps such ports before it lets them go).
// Inputs: a test feeds bytes to a source as the receive thread would (each
// open input of that source puts them together as the real layer does), fails
// input opens or subscriptions, and sends port announcements.
// Threads: any; one mutex guards the script, another the inputs, which
// `feed` holds while the handlers run (as the real receive thread does).
#pragma once

#include <functional>
#include <mutex>
#include <set>

#include "platform/midi_platform.h"

namespace quiravo::platform {

struct FakeMidiSend {
  std::string port;
  std::vector<std::uint8_t> bytes;
  bool operator==(const FakeMidiSend&) const = default;
};

class FakeMidiPlatform final : public MidiPlatform, public std::enable_shared_from_this<FakeMidiPlatform> {
 public:
  FakeMidiPlatform(std::vector<std::string> destinations = {}, std::vector<std::string> sources = {});

  void set_destinations(std::vector<std::string> names);
  void set_sources(std::vector<std::string> names);
  // No MIDI service: listings and opens fail with kMidiInitError.
  void set_unavailable(bool unavailable);
  // Opens of this destination fail with kMidiOutputPortError.
  void fail_open(const std::string& name);
  // Sends to this destination fail with kMidiSendError.
  void fail_send(const std::string& name, bool fail = true);

  // Every message that went out, in order; one entry per send call.
  std::vector<FakeMidiSend> sent() const;
  std::vector<std::vector<std::uint8_t>> sent_to(const std::string& port) const;
  std::vector<FakeMidiSend> take_sent();
  // Output ports open now, and opened so far.
  std::size_t open_ports() const;
  std::size_t opens() const;

  // Opens of an input for this source fail with kMidiInputPortError, or its
  // subscription with kMidiInputConnectError.
  void fail_input_port(const std::string& source);
  void fail_input_connect(const std::string& source);
  // Bytes that arrive from `source` as one chunk, stamped `micros`; answers how
  // many open inputs got them.
  std::size_t feed(const std::string& source, std::span<const std::uint8_t> chunk, std::uint64_t micros = 0);
  // Input ports open now, and opened so far.
  std::size_t open_inputs() const;
  std::size_t input_opens() const;
  // An announcement of another client's port: calls the change notifier.
  void announce();

  Result<std::vector<MidiEndpoint>> destinations() override;
  Result<std::vector<MidiEndpoint>> sources() override;
  Result<std::unique_ptr<MidiOutputPort>> open_output(const MidiEndpoint& destination) override;
  Result<std::unique_ptr<MidiInputPort>> open_input(const MidiEndpoint& source, MidiInputHandler handler) override;
  void set_change_notifier(std::function<void()> notify) override;

 private:
  friend class FakeMidiOutputPort;
  friend class FakeMidiInputPort;
  struct Input {
    std::uint64_t id;
    std::string source;
    MidiInputAssembler assembler;
    MidiInputHandler handler;
  };
  void close_input(std::uint64_t id);
  Result<void> send(const std::string& port, std::span<const std::uint8_t> bytes);
  void closed();

  mutable std::mutex mutex_;
  std::vector<std::string> destinations_;
  std::vector<std::string> sources_;
  bool unavailable_ = false;
  std::set<std::string> fail_open_;
  std::set<std::string> fail_send_;
  std::vector<FakeMidiSend> sent_;
  std::size_t open_ports_ = 0;
  std::size_t opens_ = 0;
  std::set<std::string> fail_input_port_;
  std::set<std::string> fail_input_connect_;
  std::function<void()> notify_;

  mutable std::mutex inputs_mutex_;
  std::vector<std::unique_ptr<Input>> inputs_;
  std::uint64_t next_input_ = 1;
  std::size_t input_opens_ = 0;
};

}  // namespace quiravo::platform
