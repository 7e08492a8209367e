/*
 * Implements the input side. connect_midi_inputs filters the platform's sources, builds an
 * InputPortState for each one and opens it with a callback bound to that state's raw pointer.
 * on_midi_input_message sends SysEx down the BLOCKS path and channel messages down the expression
 * path. The BLOCKS path learns per-port Lightpad and LUMI indexes and publishes them to the shared
 * block indexes only when they change. It then reports the cluster and passes mode events through
 * EmissionGate. The expression path writes relaxed atomics in the table row chosen by the port's
 * slot and the message's channel.
 */
#include "midi/input_connections.h"

#include <fmt/format.h>

#include "common/log.h"
#include "common/unicode.h"
#include "ipc/json_text.h"
#include "midi/expression_slots.h"
#include "midi/output_ports.h"
#include "midi/port_lists.h"
#include "midi/shared_ports.h"
#include "synth/expression_table.h"

namespace quiravo::midi {

namespace {

constexpr std::string_view kInputConnectionsTarget = "quiravo::midi";
// These are the four bytes after F0 that mark a BLOCKS frame; they are compared against m[1..4].
constexpr std::uint8_t kBlocksHeader[] = {0x00, 0x21, 0x10, 0x77};

using Index = std::optional<std::uint8_t>;

// Emits nothing when the environment has no emitter, and the emitter's result is discarded.
void emit(const InputPortState& state, std::string_view event, std::string payload) {
  if (state.env.events != nullptr) (void)state.env.events->emit(event, std::move(payload));
}

// Renders an index for the blocks-cluster-changed payload: 9 gives "9", none gives "null".
std::string index_json(Index index) { return index ? std::to_string(*index) : std::string("null"); }

// 0xFF stands for an unknown index in the cluster log line.
std::uint8_t index_or_ff(Index index) { return index.value_or(0xFF); }

// ---- Channel messages

void store_latest(std::atomic<std::uint8_t>& field, std::atomic<std::uint8_t>& latest, std::uint8_t value) {
  // Writes the per-channel field and the process-wide latest value together, so the latest value
  // follows whichever port and channel spoke last.
  field.store(value, std::memory_order_relaxed);
  latest.store(value, std::memory_order_relaxed);
}

void update_controller(synth::ChannelExpression& e, std::uint8_t controller, std::uint8_t value) {
  synth::LatestExpression& latest = synth::latest_expression();
  // The RPN is read once before the switch. CC 101 sets its high byte and CC 100 its low byte, so
  // 101=0 then 100=0 selects parameter 0. Data entry (6, 38) acts only while the RPN is 0.
  const std::uint16_t rpn = e.rpn.load(std::memory_order_relaxed);
  switch (controller) {
    case 1:
      store_latest(e.mod_wheel, latest.mod_wheel, value);
      break;
    case 6:
      // Data entry MSB sets the bend range in whole semitones as cents and drops any cents set
      // earlier: value 2 gives 200.
      if (rpn == 0) e.bend_range_cents.store(static_cast<std::uint16_t>(value * 100), std::memory_order_relaxed);
      break;
    case 38:
      if (rpn == 0) {
        const std::uint16_t range = e.bend_range_cents.load(std::memory_order_relaxed);
        // Data entry LSB keeps the semitone hundreds and replaces the cents part, clamped to 99.
        // With range 200, value 30 gives 230 and value 120 gives 299.
        const auto cents = static_cast<std::uint16_t>(range - range % 100 + std::min<std::uint8_t>(value, 99));
        e.bend_range_cents.store(cents, std::memory_order_relaxed);
      }
      break;
    case 100:
      e.rpn.store(static_cast<std::uint16_t>((rpn & 0xFF00) | value), std::memory_order_relaxed);
      break;
    case 101:
      // value << 8 promotes to int, so the MSB lands in the high byte: rpn 0x0005 with value 1
      // gives 0x0105.
      e.rpn.store(static_cast<std::uint16_t>((rpn & 0x00FF) | (value << 8)), std::memory_order_relaxed);
      break;
    case 74:
      e.cc74.store(value, std::memory_order_relaxed);
      break;
    case 120:
    case 123:
      // Controllers 120 and 123 clear every held-note bit for the channel; pressure and bend are
      // left as they are.
      e.held_low.store(0, std::memory_order_relaxed);
      e.held_high.store(0, std::memory_order_relaxed);
      break;
    default:
      break;
  }
}

void update_note(synth::ChannelExpression& e, bool note_on, std::uint8_t note, std::uint8_t velocity) {
  // A note-on with velocity 0 counts as a release here.
  const bool sounding = note_on && velocity > 0;
  // Each sounding note resets the channel bend to the centre.
  if (sounding) e.bend.store(synth::kBendCentre, std::memory_order_relaxed);
  // The current CC74 is latched as the note's value on both note-on and note-off.
  e.note_cc74.store(e.cc74.load(std::memory_order_relaxed), std::memory_order_relaxed);
  const std::uint8_t key = note & 0x7F;
  std::atomic<std::uint64_t>& mask = e.held_mask(key);
  const std::uint64_t bit = synth::ChannelExpression::held_bit(key);
  if (sounding) {
    mask.fetch_or(bit, std::memory_order_relaxed);
  } else {
    mask.fetch_and(~bit, std::memory_order_relaxed);
    // Pressure drops to zero only once neither held word has any key left, checked after this
    // key's bit is cleared.
    if (e.held_low.load(std::memory_order_relaxed) == 0 && e.held_high.load(std::memory_order_relaxed) == 0)
      e.pressure.store(0, std::memory_order_relaxed);
  }
  // Any 0x90 message, including one with velocity 0, stores the neutral release velocity; only a
  // real note-off stores its own velocity.
  e.release_velocity.store(note_on ? synth::kNeutralReleaseVelocity : static_cast<std::uint8_t>(velocity & 0x7F),
                           std::memory_order_relaxed);
}

void update_expression(InputPortState& state, std::uint8_t cmd, std::uint8_t channel, std::uint8_t d1,
                       std::uint8_t d2) {
  // The first channel pressure or poly aftertouch announces the port, once per port state.
  if (!state.expressive_announced && (cmd == 0xA0 || cmd == 0xD0)) {
    state.expressive_announced = true;
    emit(state, "midi-expressive-port", ipc::json_string(state.port_name));
  }
  // This runs only when has_slot is set, so slot came from ExpressionSlots; channel is the low
  // nibble, 0..15.
  synth::ChannelExpression& e = synth::expression_table().entries[state.slot][channel];
  synth::LatestExpression& latest = synth::latest_expression();
  switch (cmd) {
    case 0xD0:
      // Channel pressure carries its value in the first data byte and poly aftertouch in the
      // second. Both land in the one per-channel pressure, with no per-key tracking.
      store_latest(e.pressure, latest.pressure, d1 & 0x7F);
      break;
    case 0xA0:
      store_latest(e.pressure, latest.pressure, d2 & 0x7F);
      break;
    case 0xE0: {
      // Joins the two 7-bit halves, LSB first: d1 0x00 and d2 0x40 give 0x2000 (8192).
      const auto bend = static_cast<std::uint16_t>((d1 & 0x7F) | ((d2 & 0x7F) << 7));
      e.bend.store(bend, std::memory_order_relaxed);
      latest.bend.store(bend, std::memory_order_relaxed);
      break;
    }
    case 0xB0:
      update_controller(e, d1, d2 & 0x7F);
      break;
    case 0x80:
    case 0x90:
      update_note(e, cmd == 0x90, d1, d2);
      break;
    default:
      break;
  }
}

void on_channel_message(InputPortState& state, std::uint64_t micros, std::span<const std::uint8_t> message) {
  // The caller has already dropped messages under two bytes. A two-byte message such as channel
  // pressure reads d2 as 0.
  const std::uint8_t cmd = message[0] & 0xF0;
  const std::uint8_t channel = message[0] & 0x0F;
  const std::uint8_t d1 = message[1];
  const std::uint8_t d2 = message.size() > 2 ? message[2] : 0;
  // A port without a slot still produces midi-input events; only the table update is skipped.
  if (state.has_slot) update_expression(state, cmd, channel, d1, d2);
  // Only note-off, note-on and control change reach the page. Pressure, bend and the rest only
  // update the table.
  if (cmd == 0x80 || cmd == 0x90 || cmd == 0xB0) {
    emit(state, "midi-input", midi_input_event_json(micros, cmd, d1, d2, state.port_name, channel));
  }
}

// ---- BLOCKS frames

bool has_blocks_header(std::span<const std::uint8_t> m) {
  // Requires six bytes so that m[5], the device byte, exists.
  return m.size() >= 6 && std::equal(std::begin(kBlocksHeader), std::end(kBlocksHeader), m.begin() + 1);
}

// The device index of a device-to-host frame.
Index device_index(std::span<const std::uint8_t> m) {
  // Bit 6 of byte 5 marks a device-to-host frame. The low six bits, 0..63, keep the 1 << index
  // shift and the ack_counts index in range.
  if (!has_blocks_header(m) || (m[5] & 0x40) == 0) return std::nullopt;
  return static_cast<std::uint8_t>(m[5] & 0x3F);
}

std::string first_bytes_hex(std::span<const std::uint8_t> m) {
  std::string out = "[";
  // Shows at most the first eight bytes: three bytes 1, 2, 3 give "[01, 02, 03]".
  for (std::size_t i = 0; i < m.size() && i < 8; ++i) out += fmt::format("{}{:02X}", i == 0 ? "" : ", ", m[i]);
  return out + "]";
}

void log_frame(InputPortState& state, Index index, std::span<const std::uint8_t> m) {
  if (index) {
    const std::uint64_t bit = std::uint64_t{1} << *index;
    // Each device index is logged once per port state, and non-BLOCKS SysEx is logged once per
    // port.
    if ((state.seen_devices & bit) != 0) return;
    state.seen_devices |= bit;
    log::info(kInputConnectionsTarget, "[MIDI-IN] BLOCKS frame from device index 0x{:02X} on '{}'", *index, state.port_name);
  } else if (!state.foreign_sysex_logged) {
    state.foreign_sysex_logged = true;
    log::info(kInputConnectionsTarget, "[MIDI-IN] SysEx on '{}' that is NOT a device->host BLOCKS frame: {}", state.port_name,
              first_bytes_hex(m));
  }
}

// Assigns roles in priority order. For example, a LUMI-named port hearing index 3 and then index 5
// sets LUMI=3 at the last branch, then Lightpad=5 because a LUMI is already known.
void learn_roles(InputPortState& state, std::uint8_t index, std::span<const std::uint8_t> m) {
  // A frame of 17 or more bytes with 0x15 at byte 11 makes its sender the Lightpad, taking the
  // role away from LUMI if it held it.
  if (m.size() >= 17 && m[11] == 0x15) {
    state.lightpad_index = index;
    if (state.lumi_index == index) state.lumi_index.reset();
  } else if (state.lightpad_index == index || state.lumi_index == index) {
  } else if (index == 9) {
    state.lightpad_index = 9;
  } else if (index == 19) {
    state.lumi_index = 19;
  } else if (state.lightpad_index) {
    if (!state.lumi_index) state.lumi_index = index;
  } else if (state.lumi_index || state.has_lightpad_name) {
    state.lightpad_index = index;
  } else if (state.is_lumi_name) {
    state.lumi_index = index;
  }
}

void count_ack(InputPortState& state, std::uint8_t index, std::span<const std::uint8_t> m) {
  if (m.size() < 13) return;
  // The message type is split across two bytes: bits 4-6 of byte 10 give its low three bits, and
  // the low nibble of byte 11 gives its high four. For example, m[10]=0x20 and m[11]=0x00 give
  // type 2, which is counted.
  const int type = ((m[10] >> 4) & 7) | ((m[11] & 0x0F) << 3);
  if (type != 2) return;
  const std::uint32_t count = ++state.ack_counts[index];
  // Logs the first ack from each index and every 16th after it: counts 1, 16, 32 and so on.
  if (count == 1 || count % 16 == 0) {
    log::info(kInputConnectionsTarget, "[MIDI-IN] packetACK #{} from device index 0x{:02X} on '{}'", count, index, state.port_name);
  }
}

void publish_lightpad(InputPortState& state, std::uint8_t index) {
  // Skips when this port already published the same index.
  if (state.published_lightpad == index) return;
  state.published_lightpad = index;
  // exchange returns the previous shared value, so no log or event is produced when another port
  // had already set this index.
  if (lightpad_block_index().exchange(index) == index) return;
  log::info(kInputConnectionsTarget, "[MIDI-IN] Lightpad index: 0x{:02X}", index);
  emit(state, "lightpad-index-discovered", std::to_string(index));
}

void publish_lumi(InputPortState& state, std::uint8_t index) {
  if (state.published_lumi == index) return;
  state.published_lumi = index;
  if (lumi_block_index().exchange(index) == index) return;
  log::info(kInputConnectionsTarget, "[MIDI-IN] LUMI index: 0x{:02X}", index);
}

// A cluster is reported either when a port not named Lightpad has a Lightpad index plus a LUMI
// (learned or by name), or when a Lightpad-named port that is not LUMI-named has learned a LUMI.
void report_cluster(InputPortState& state) {
  const bool qualifies =
      (state.lightpad_index && !state.has_lightpad_name && (state.lumi_index || state.is_lumi_name)) ||
      (state.has_lightpad_name && state.lumi_index && !state.is_lumi_name);
  if (!qualifies) return;
  const auto pair = std::make_pair(state.lightpad_index, state.lumi_index);
  // Each pair is reported once; a changed pair is reported again.
  if (state.reported_cluster == pair) return;
  state.reported_cluster = pair;
  log::info(kInputConnectionsTarget, "[MIDI-IN] BLOCKS cluster on '{}': Lightpad 0x{:02X}, LUMI 0x{:02X}", state.port_name,
            index_or_ff(state.lightpad_index), index_or_ff(state.lumi_index));
  emit(state, "blocks-cluster-changed",
       "[" + index_json(state.lightpad_index) + "," + index_json(state.lumi_index) + "]");
}

void mode_frames(InputPortState& state, bool from_lumi, bool from_lightpad, std::span<const std::uint8_t> m) {
  const bool header = m.size() >= 6 && std::equal(std::begin(kBlocksHeader), std::end(kBlocksHeader), m.begin() + 1);
  // Bytes 10..12 equal to 00 04 00 from the LUMI is the mode-button press. The gate is shared by
  // every port built from the same environment.
  if (from_lumi && header && m.size() >= 13 && m[10] == 0x00 && m[11] == 0x04 && m[12] == 0x00) {
    if (state.env.lumi_mode_gate && state.env.lumi_mode_gate->pass(state.env.clock())) {
      emit(state, "lumi-mode-pressed", "null");
    }
  }
  if (from_lightpad && header && m.size() >= 17 && m[11] == 0x15) {
    if (state.env.lightpad_mode_gate != nullptr && state.env.lightpad_mode_gate->pass(state.env.clock())) {
      // The Lightpad's mode is byte 16 of the same frame shape that learn_roles uses.
      emit(state, "lightpad-mode-changed", std::to_string(m[16]));
    }
  }
}

void on_sysex(InputPortState& state, std::span<const std::uint8_t> m) {
  const Index index = device_index(m);
  // Without listening, the roles come from the port name alone.
  bool from_lumi = state.is_lumi_name;
  bool from_lightpad = state.has_lightpad_name;
  if (state.blocks_listening) {
    log_frame(state, index, m);
    if (index) {
      learn_roles(state, *index, m);
      count_ack(state, *index, m);
    }
    if (state.lightpad_index) publish_lightpad(state, *state.lightpad_index);
    if (state.lumi_index) publish_lumi(state, *state.lumi_index);
    report_cluster(state);
    if (index) {
      // With a known index, a frame counts as LUMI if it comes from the learned LUMI, or if the
      // port is LUMI-named and the frame is not from the learned Lightpad. The Lightpad test
      // mirrors this, so one port can carry both devices.
      from_lumi = (state.lumi_index == index) || (state.is_lumi_name && state.lightpad_index != index);
      from_lightpad = (state.lightpad_index == index) || (state.has_lightpad_name && state.lumi_index != index);
    }
    if (m.size() < 6) return;
  } else if (state.has_lightpad_name && index) {
    publish_lightpad(state, *index);
  }
  mode_frames(state, from_lumi, from_lightpad, m);
}

}  // namespace

bool EmissionGate::pass(MidiClock::time_point now) {
  std::lock_guard lock(mutex_);
  // With the last emission at 1.000 s, a call at 1.200 s is refused and one at 1.250 s passes.
  if (last_ && (*last_ > now || now - *last_ < kModeGateInterval)) return false;
  last_ = now;
  return true;
}

EmissionGate& lightpad_mode_gate() {
  static EmissionGate gate;
  return gate;
}

std::string midi_input_event_json(std::uint64_t micros, std::uint8_t status, std::uint8_t note, std::uint8_t velocity,
                                  std::string_view port, std::uint8_t channel) {
  // Microseconds become fractional milliseconds: 1500 gives 1.5.
  const double millis = static_cast<double>(micros) / 1000.0;
  return fmt::format(R"({{"timestamp":{},"status":{},"note":{},"velocity":{},"port":{},"channel":{}}})",
                     millis, status, note, velocity, ipc::json_string(port), channel);
}

void on_midi_input_message(InputPortState& state, std::uint64_t micros, std::span<const std::uint8_t> message) {
  // Dropping anything under two bytes lets on_channel_message read message[1] without a check.
  if (message.size() < 2) return;
  if (message[0] == 0xF0) {
    on_sysex(state, message);
  } else if (message[0] >= 0x80 && message[0] < 0xF0) {
    on_channel_message(state, micros, message);
  }
}

std::unique_ptr<InputPortState> make_input_port_state(const std::string& name, const InputEnvironment& env) {
  auto state = std::make_unique<InputPortState>();
  state->port_name = name;
  state->env = env;
  state->is_lumi_name = is_lumi_port_name(name);
  // The match ignores case because the name is lowercased first.
  state->has_lightpad_name = unicode::to_lower(name).find("lightpad") != std::string::npos;
  // no_cluster turns off role learning and cluster reports, but not the non-listening Lightpad
  // publish in on_sysex.
  state->blocks_listening = (state->is_lumi_name || state->has_lightpad_name) && !env.no_cluster;
  if (state->blocks_listening) log::info(kInputConnectionsTarget, "[MIDI-IN] BLOCKS input listening on '{}'", name);
  // Every port asks for a slot, BLOCKS or not. If there is no slot list or 16 names are already
  // held, the port runs without expression tracking.
  if (const auto slot = env.slots != nullptr ? env.slots->slot_for(name) : std::nullopt) {
    state->has_slot = true;
    state->slot = static_cast<std::uint8_t>(*slot);
  } else {
    log::warn(kInputConnectionsTarget, "[mpe] no expression slot for '{}' (slot cap reached) - per-note expression untracked", name);
  }
  return state;
}

ConnectedInputs connect_midi_inputs(platform::MidiPlatform& platform, const InputEnvironment& env) {
  ConnectedInputs out;
  auto sources = platform.sources();
  if (!sources) {
    log::warn(kInputConnectionsTarget, "[MIDI-IN] Failed to create MIDI input: {}", sources.error().message);
    return out;
  }
  log::info(kInputConnectionsTarget, "[MIDI-IN] Found {} MIDI input ports", sources->size());
  const std::optional<std::string> guard = midi_loop_guard_port().get();
  for (const platform::MidiEndpoint& source : *sources) {
    const std::string& name = source.name;
    if (name.empty()) continue;
    // A virtual port is kept only when it is the loop-guard port.
    if (is_virtual_port_name(name) && guard != name) {
      log::info(kInputConnectionsTarget, "[MIDI-IN] Skipping virtual port: {}", name);
      continue;
    }
    if (is_launchpad_daw_port_name(name)) {
      log::info(kInputConnectionsTarget, "[MIDI-IN] Skipping Launchpad DAW input (LED port): {}", name);
      continue;
    }
    // The name is recorded before opening, so eligible also lists ports that fail to open.
    out.eligible.push_back(name);
    log::info(kInputConnectionsTarget, "[MIDI-IN] Connecting to input: {}", name);
    // The state lives on the heap, so the raw pointer captured by the callback stays valid when
    // the connection moves into the vector.
    InputConnection connection{make_input_port_state(name, env), nullptr};
    InputPortState* state = connection.state.get();
    auto port = platform.open_input(source, [state](std::uint64_t micros, std::span<const std::uint8_t> message) {
      on_midi_input_message(*state, micros, message);
    });
    if (!port) {
      log::warn(kInputConnectionsTarget, "[MIDI-IN] Failed to connect to {}: {}", name, port.error().message);
      // On a failed open, the state is freed with the connection.
      continue;
    }
    connection.port = std::move(*port);
    log::info(kInputConnectionsTarget, "[MIDI-IN] Connected to: {}", name);
    out.connections.push_back(std::move(connection));
  }
  log::info(kInputConnectionsTarget, "[MIDI-IN] Listening on {} input ports", out.connections.size());
  return out;
}

}  // namespace quiravo::midi
