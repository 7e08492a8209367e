// The MIDI inputs: the connect pass that listens to every eligible source at
// once, and the receive handler that runs for each complete message of one.
// The handler turns note-off, note-on and control change into "midi-input"
// events for the page; feeds the expression table (bend, bend range through
// registered parameter 0, pressure, controllers 1 and 74, held notes, release
// velocity) and announces a port as expressive at its first pressure; and
// reads the SysEx frames of ROLI BLOCKS devices: which topology index is the
// Lightpad's and which the LUMI's (published for the output side), a LUMI and
// Lightpad sharing one port, the LUMI mode button and the Lightpad's mode.
//
// A message that makes no event only stores into the table: no allocation, no
// lock. The connect pass runs on the port watcher's thread; the handler on the
// MIDI layer's receive thread, each `InputPortState` touched by its own
// handler only.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "ipc/event_emitter.h"
#include "midi/dna_pacer.h"
#include "midi/expression_slots.h"
#include "platform/midi_platform.h"

namespace quiravo::midi {

using InputClockFn = std::function<MidiClock::time_point()>;

inline constexpr std::chrono::milliseconds kModeGateInterval{250};

// At most one emission per 250 ms: the time of the last one behind a mutex.
class EmissionGate {
 public:
  // True, recording `now`, when nothing was emitted yet or 250 ms or more have
  // passed; a recorded time after `now` counts as no time passed. Any thread.
  bool pass(MidiClock::time_point now);

 private:
  std::mutex mutex_;
  std::optional<MidiClock::time_point> last_;
};

// The gate of "lightpad-mode-changed", one per process.
EmissionGate& lightpad_mode_gate();

// What every connection of one pass shares.
struct InputEnvironment {
  ipc::EventEmitter* events = nullptr;
  // The watcher's gate of "lumi-mode-pressed", the same for all its passes.
  std::shared_ptr<EmissionGate> lumi_mode_gate = std::make_shared<EmissionGate>();
  EmissionGate* lightpad_mode_gate = &midi::lightpad_mode_gate();
  ExpressionSlots* slots = &expression_slots();
  InputClockFn clock = [] { return MidiClock::now(); };
  bool no_cluster = false;
};

struct InputPortState {
  bool has_slot = false;
  std::uint8_t slot = 0;
  std::uint64_t seen_devices = 0;
  bool foreign_sysex_logged = false;
  std::array<std::uint32_t, 64> ack_counts{};
  std::optional<std::uint8_t> lightpad_index;
  std::optional<std::uint8_t> lumi_index;
  // The (Lightpad, LUMI) pair last reported; none: never reported.
  std::optional<std::pair<std::optional<std::uint8_t>, std::optional<std::uint8_t>>> reported_cluster;
  bool blocks_listening = false;
  bool is_lumi_name = false;
  bool has_lightpad_name = false;
  bool expressive_announced = false;
  // The indexes this port last wrote to the shared block indexes: a port
  // publishes only when what it learned changes, so two ports that learned
  // different indexes do not flip the shared value (and the page's program
  // upload) with every frame.
  std::optional<std::uint8_t> published_lightpad;
  std::optional<std::uint8_t> published_lumi;
  std::string port_name;
  InputEnvironment env;
};

// The state of a port as the connect pass builds it for `name`: the name
// tests, BLOCKS listening, and the slot taken from ExpressionSlots (with its
// log lines). Watcher thread.
std::unique_ptr<InputPortState> make_input_port_state(const std::string& name, const InputEnvironment& env);

// One open input. The port goes first when it is dropped, so its handler is
// done with the state before the state goes.
struct InputConnection {
  std::unique_ptr<InputPortState> state;
  std::unique_ptr<platform::MidiInputPort> port;
};

struct ConnectedInputs {
  std::vector<InputConnection> connections;
  // Every source that passed the filters, in source order, opened or not.
  std::vector<std::string> eligible;
};

// Listens to every eligible source of `platform`, with the loop-guard name
// copied once at the start. Watcher thread.
ConnectedInputs connect_midi_inputs(platform::MidiPlatform& platform, const InputEnvironment& env);

// The receive handler: one complete message with its receipt time in
// microseconds. The receive thread.
void on_midi_input_message(InputPortState& state, std::uint64_t micros, std::span<const std::uint8_t> message);

// The payload of "midi-input".
std::string midi_input_event_json(std::uint64_t micros, std::uint8_t status, std::uint8_t note,
                                  std::uint8_t velocity, std::string_view port, std::uint8_t channel);

}  // namespace quiravo::midi
