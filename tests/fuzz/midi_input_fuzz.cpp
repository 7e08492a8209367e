// Fuzz target for the MIDI input: bytes in arbitrary chunks through one
// input's assembler into the receive handler, over ports of every kind (plain,
// LUMI, Lightpad, cluster handling off). The recipe: a port kind, then steps
// that feed the next few bytes as one chunk, feed a long run of data bytes
// (to pass the SysEx cap), or start a new connection on the same name. Every
// message handed on must be well formed: a status byte first, a SysEx from F0
// to F7 within the cap, a channel message of its own length. A recipe that
// begins with 'h' is written in hexadecimal (the seeds are text).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <vector>

#include "midi/expression_slots.h"
#include "midi/input_connections.h"
#include "platform/midi_platform.h"

namespace qm = quiravo::midi;
namespace qp = quiravo::platform;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

void check_message(std::span<const std::uint8_t> m) {
  check(!m.empty() && m[0] >= 0x80);
  if (m[0] == 0xF0) {
    check(m.size() >= 2 && m.back() == 0xF7 && m.size() <= qp::kMaxInputSysex);
    for (std::size_t i = 1; i + 1 < m.size(); ++i) check(m[i] < 0x80);
    return;
  }
  for (std::size_t i = 1; i < m.size(); ++i) check(m[i] < 0x80);
  if (m[0] >= 0xF8) {
    check(m.size() == 1);
  } else if (m[0] < 0xF0) {
    const std::uint8_t kind = m[0] & 0xF0;
    check(m.size() == (kind == 0xC0 || kind == 0xD0 ? 2u : 3u));
  }
}

const char* const kNames[] = {"Keys", "LUMI Keys BLOCK", "Lightpad Block", "Lightpad LUMI"};

std::vector<std::uint8_t> from_hex(const std::uint8_t* data, std::size_t size) {
  const auto nibble = [](std::uint8_t c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  std::vector<std::uint8_t> out;
  for (std::size_t i = 1; i + 1 < size; i += 2) {
    const int hi = nibble(data[i]), lo = nibble(data[i + 1]);
    if (hi < 0 || lo < 0) break;
    out.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* raw, std::size_t raw_size) {
  std::vector<std::uint8_t> decoded;
  if (raw_size > 0 && raw[0] == 'h') decoded = from_hex(raw, raw_size);
  const std::uint8_t* data = decoded.empty() ? raw : decoded.data();
  const std::size_t size = decoded.empty() ? raw_size : decoded.size();
  if (size == 0) return 0;
  static qm::ExpressionSlots slots;
  static qm::EmissionGate lightpad_gate;
  static std::uint64_t clock_ms = 0;
  qm::InputEnvironment env;
  env.slots = &slots;
  env.lightpad_mode_gate = &lightpad_gate;
  env.clock = [] { return qm::MidiClock::time_point{} + std::chrono::milliseconds(clock_ms += 37); };
  env.no_cluster = (data[0] & 0x04) != 0;
  const char* name = kNames[data[0] & 0x03];
  auto state = qm::make_input_port_state(name, env);
  qp::MidiInputAssembler assembler(name);
  const qp::MidiInputHandler handler = [&state](std::uint64_t micros, std::span<const std::uint8_t> m) {
    check_message(m);
    qm::on_midi_input_message(*state, micros, m);
  };
  std::size_t pos = 1;
  std::uint64_t micros = 0;
  while (pos < size) {
    const std::uint8_t step = data[pos++];
    micros += step;
    switch (step % 8) {
      case 0: {
        const std::vector<std::uint8_t> run(8192, 0x11);
        assembler.feed(run, micros, handler);
        break;
      }
      case 1:
        state = qm::make_input_port_state(name, env);
        break;
      default: {
        const std::size_t n = std::min<std::size_t>(step / 8u + 1u, size - pos);
        assembler.feed(std::span<const std::uint8_t>(data + pos, n), micros, handler);
        pos += n;
        break;
      }
    }
  }
  // The raw handler, with messages the assembler would never form.
  qm::on_midi_input_message(*state, micros, std::span<const std::uint8_t>(data, size < 20 ? size : 20));
  return 0;
}
