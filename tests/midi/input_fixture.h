// Input handlers over a fresh slot list, a recording event sink, gates of the
// test's own and a clock the test moves; the expression table and the shared
// block indexes put back around each test.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ipc/event_emitter.h"
#include "midi/input_connections.h"
#include "midi/shared_ports.h"
#include "synth/expression_table.h"

namespace quiravo::testing {

using Bytes = std::vector<std::uint8_t>;

struct SeenEvent {
  std::string name;
  std::string payload;
  bool operator==(const SeenEvent&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const SeenEvent& e) { return out << e.name << " " << e.payload; }

class RecordingSink final : public ipc::EventSink {
 public:
  void deliver(std::string_view event, std::string payload_json) override {
    std::lock_guard lock(mutex_);
    events_.push_back({std::string(event), std::move(payload_json)});
  }
  std::vector<SeenEvent> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<SeenEvent> named(std::string_view name) const {
    std::vector<SeenEvent> out;
    for (auto& e : events()) {
      if (e.name == name) out.push_back(e);
    }
    return out;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<SeenEvent> events_;
};

inline void reset_midi_input_values() {
  synth::expression_table().reset();
  midi::midi_loop_guard_port().set(std::nullopt);
  midi::lumi_block_index().store(midi::kUnknownBlockIndex);
  midi::lightpad_block_index().store(midi::kUnknownBlockIndex);
}

class InputTest : public ::testing::Test {
 protected:
  InputTest() {
    reset_midi_input_values();
    events.set_sink(&sink);
    env.events = &events;
    env.lightpad_mode_gate = &lightpad_gate;
    env.clock = [this] { return now; };
    env.slots = &slots;
  }
  ~InputTest() override {
    events.set_sink(nullptr);
    reset_midi_input_values();
  }

  std::unique_ptr<midi::InputPortState> port(const std::string& name) {
    return midi::make_input_port_state(name, env);
  }
  static void send(midi::InputPortState& state, Bytes bytes, std::uint64_t micros = 0) {
    midi::on_midi_input_message(state, micros, bytes);
  }
  static synth::ChannelExpression& record(const midi::InputPortState& state, std::uint8_t channel) {
    return synth::expression_table().entries[state.slot][channel];
  }

  RecordingSink sink;
  ipc::EventEmitter events;
  midi::ExpressionSlots slots;
  midi::EmissionGate lightpad_gate;
  midi::MidiClock::time_point now = midi::MidiClock::time_point{} + std::chrono::hours(1);
  midi::InputEnvironment env;
};

// A device-to-host BLOCKS frame from `index` whose bytes 6.. are `body`, F7 last.
inline Bytes blocks_frame(std::uint8_t index, Bytes body = {0x01, 0x02}) {
  body.insert(body.begin(), {0xF0, 0x00, 0x21, 0x10, 0x77, static_cast<std::uint8_t>(0x40 | index)});
  body.push_back(0xF7);
  return body;
}

// A Lightpad program-event frame (byte 11 = 0x15) with `mode` at byte 16.
inline Bytes lightpad_mode_frame(std::uint8_t index, std::uint8_t mode) {
  return blocks_frame(index, {0, 0, 0, 0, 0, 0x15, 0, 0, 0, 0, mode});
}

// The LUMI mode button: bytes 10..12 = 00 04 00.
inline Bytes lumi_button_frame(std::uint8_t index) { return blocks_frame(index, {0, 0, 0, 0, 0x00, 0x04, 0x00}); }

}  // namespace quiravo::testing
