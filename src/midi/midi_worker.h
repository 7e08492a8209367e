// The MIDI worker: the one thread that owns every output connection. Everybody
// else reaches it through `MidiCommand` messages (midi_command.h). It sends
// played notes to the audible ports, LED data to the controller ports, routes,
// readdresses and paces BLOCKS packets, answers the connection and port
// questions, and rebuilds its connections on a rescan.
//
// `MidiWorker` is the thread's state and message handling, driven directly by
// tests with a fake layer and a fake clock; `run_midi_worker` is the thread body.
// Worker thread only, unless a function says otherwise.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "midi/dna_pacer.h"
#include "midi/midi_command.h"
#include "midi/output_ports.h"
#include "platform/midi_platform.h"

namespace quiravo::midi {

// With no selection every port but the operating system's software synth
// ("microsoft gs wavetable"); with one, only the port of exactly that name.
bool is_audible_port(std::string_view name, const std::optional<std::string>& selected);

class MidiWorker {
 public:
  using ClockFn = std::function<MidiClock::time_point()>;

  MidiWorker(std::shared_ptr<platform::MidiPlatform> platform, std::shared_ptr<MidiOutputNames> names,
             ClockFn clock = [] { return MidiClock::now(); }, bool no_cluster = no_blocks_cluster());
  ~MidiWorker();
  MidiWorker(const MidiWorker&) = delete;
  MidiWorker& operator=(const MidiWorker&) = delete;

  // Connects every output and publishes their names.
  void start();
  // Handles one message, then sends the BLOCKS packets that are due.
  void handle(MidiCommand command);
  // Sends the BLOCKS packets that are due.
  void pump();
  // How long the thread may wait for the next message: until the next packet
  // is due, or an hour when none waits.
  MidiClock::duration wait_limit();
  // Closes every connection.
  void close();

  const OutputPorts& ports() const { return ports_; }
  const DnaPacer& pacer() const { return pacer_; }
  std::size_t extra_ports() const { return extra_.size(); }

 private:
  void operator()(NoteOn& m);
  void operator()(NoteOff& m);
  void operator()(AllNotesOff& m);
  void operator()(LaunchpadSysex& m);
  void operator()(LaunchpadConnected& m);
  void operator()(LumiSysex& m);
  void operator()(LumiConnected& m);
  void operator()(LightpadSysex& m);
  void operator()(SendToPort& m);
  void operator()(RescanPorts& m);
  void operator()(PortCount& m);
  void operator()(SetSelectedOutput& m);
  void operator()(SetLedPort& m);

  void publish_names();
  Result<void> send_to_port(const std::string& port, std::span<const std::uint8_t> data);
  const OutputConnection* find_connection(const std::string& port) const;

  std::shared_ptr<platform::MidiPlatform> platform_;
  std::shared_ptr<MidiOutputNames> names_;
  ClockFn clock_;
  bool no_cluster_;
  OutputPorts ports_;
  std::vector<OutputConnection> extra_;
  std::optional<std::string> selected_;
  std::optional<std::string> led_port_;
  DnaPacer pacer_;
  BlocksFailureLog failures_;
  // The last LUMI addressing that was logged; none before the first.
  std::optional<std::string> lumi_route_;
};

// The thread body: connects, then handles messages until every sender is gone,
// and closes the connections. Catches everything; never throws.
void run_midi_worker(Receiver<MidiCommand> receiver, std::shared_ptr<MidiOutputNames> names,
                     std::shared_ptr<platform::MidiPlatform> platform);

}  // namespace quiravo::midi
