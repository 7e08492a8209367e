/*
 * Carries out every message the MIDI worker thread receives. run_midi_worker builds a MidiWorker,
 * connects its outputs through start, then loops on the channel, passing each message to handle,
 * which dispatches by std::visit to the matching operator() overload and then calls pump. BLOCKS
 * packets that must be paced wait in pacer_.queue and leave through dna_pump, either after a
 * message or when recv_timeout runs out after wait_limit. Played notes go to ports_.audio,
 * filtered by the selection and the loop-guard port; LED data goes to ports_.led; ad-hoc sends
 * open extra connections that stay in extra_ until the next rescan.
 */
#include "midi/midi_worker.h"

#include <algorithm>
#include <array>
#include <exception>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "common/log.h"
#include "common/unicode.h"
#include "midi/port_lists.h"
#include "midi/shared_ports.h"

namespace quiravo::midi {

namespace {

constexpr std::string_view kMidiWorkerTarget = "quiravo::midi";
// Only packets that start with these five bytes are rewritten by readdress; any other packet
// passes unchanged.
constexpr std::array<std::uint8_t, 5> kBlocksPrefix{0xF0, 0x00, 0x21, 0x10, 0x77};

// Puts the message kind in the high nibble and the channel in the low one, with the channel
// masked: status(0x90, 17) gives 0x91.
std::uint8_t status(std::uint8_t kind, std::uint8_t channel) { return static_cast<std::uint8_t>(kind | (channel & 0x0F)); }

// All Notes Off on the sixteen channels, in channel order; failures ignored.
void sweep_all_notes_off(const OutputConnection& connection) {
  // Controller 123 with value 0 is the standard MIDI All Notes Off, sent on channels 0 through 15
  // in turn.
  for (std::uint8_t channel = 0; channel < 16; ++channel) {
    const std::array<std::uint8_t, 3> bytes{status(0xB0, channel), 123, 0};
    (void)connection.send(bytes);
  }
}

// Puts `index` into the address byte of a BLOCKS packet.
void readdress(std::vector<std::uint8_t>& packet, std::uint8_t index) {
  // The address is byte 5, right after the prefix; a packet shorter than six bytes or with another
  // prefix is left as it is.
  if (packet.size() >= 6 && std::equal(kBlocksPrefix.begin(), kBlocksPrefix.end(), packet.begin())) packet[5] = index;
}

std::string index_text(std::uint8_t index) {
  // kUnknownBlockIndex prints as none, any other index as two upper-case hex digits, so 5 gives
  // 0x05.
  return index == kUnknownBlockIndex ? std::string("none") : fmt::format("0x{:02X}", index);
}

std::string value_text(const std::optional<std::string>& port) { return port ? *port : std::string("none"); }

bool contains_lightpad(std::string_view name) {
  return unicode::to_lower(name).find("lightpad") != std::string::npos;
}

}  // namespace

// A selection matches only by exact equality; without one, the lower-cased name is tested by
// substring, so that phrase in any case leaves the port out.
bool is_audible_port(std::string_view name, const std::optional<std::string>& selected) {
  if (selected) return name == *selected;
  return unicode::to_lower(name).find("microsoft gs wavetable") == std::string::npos;
}

MidiWorker::MidiWorker(std::shared_ptr<platform::MidiPlatform> platform, std::shared_ptr<MidiOutputNames> names,
                       ClockFn clock, bool no_cluster)
    : platform_(std::move(platform)), names_(std::move(names)), clock_(std::move(clock)), no_cluster_(no_cluster) {}

MidiWorker::~MidiWorker() { close(); }

void MidiWorker::start() {
  // Without a platform nothing is connected, but the (empty) name list is still published.
  if (platform_) connect_midi_outputs(*platform_, ports_, no_cluster_);
  publish_names();
}

void MidiWorker::close() {
  ports_ = OutputPorts{};
  extra_.clear();
}

// Readers see every destination found, including those that failed to open.
void MidiWorker::publish_names() { *names_->write() = ports_.names; }

void MidiWorker::handle(MidiCommand command) {
  // Pumping after every message keeps a due packet from waiting for a timeout while messages keep
  // arriving.
  std::visit([this](auto& message) { (*this)(message); }, command);
  pump();
}

void MidiWorker::pump() { dna_pump(pacer_, ports_.blocks, failures_, clock_); }

// Feeds recv_timeout. An overdue packet clamps to zero, so a packet due 3 ms ago makes the loop
// pump at once; with nothing queued the wait is an hour.
MidiClock::duration MidiWorker::wait_limit() {
  const auto now = clock_();
  const auto due = dna_next_due(pacer_, now);
  if (!due) return std::chrono::hours(1);
  return std::max<MidiClock::duration>(*due - now, MidiClock::duration::zero());
}

void MidiWorker::operator()(NoteOn& m) {
  const std::array<std::uint8_t, 3> bytes{status(0x90, m.channel), m.note, m.velocity};
  // Names of the ports actually written, used only by the Debug line below.
  std::vector<std::string_view> reached;
  for (const auto& port : ports_.audio) {
    // The loop-guard port is never written, even when it is the selected port.
    if (!is_audible_port(port.name, selected_) || midi_loop_guard_port().matches(port.name)) continue;
    (void)port.send(bytes);
    reached.push_back(port.name);
  }
  log::debug(kMidiWorkerTarget, "midi-out note-on ch={} note={} vel={} ports={}", m.channel, m.note, m.velocity, reached);
}

void MidiWorker::operator()(NoteOff& m) {
  // Note-off goes to the same ports as note-on as long as the selection has not changed between
  // them, and SetSelectedOutput sweeps the ports that leave the selection.
  const std::array<std::uint8_t, 3> bytes{status(0x80, m.channel), m.note, 0};
  for (const auto& port : ports_.audio) {
    if (is_audible_port(port.name, selected_) && !midi_loop_guard_port().matches(port.name)) (void)port.send(bytes);
  }
}

void MidiWorker::operator()(AllNotesOff& m) {
  // Unlike notes, All Notes Off ignores the selection and reaches every audio port except the
  // loop-guard one.
  const std::array<std::uint8_t, 3> bytes{status(0xB0, m.channel), 123, 0};
  for (const auto& port : ports_.audio) {
    if (!midi_loop_guard_port().matches(port.name)) (void)port.send(bytes);
  }
}

void MidiWorker::operator()(LaunchpadSysex& m) {
  // Without LED ports the data is dropped; a chosen LED port that is no longer connected falls
  // back to the first one.
  if (ports_.led.empty()) return;
  const OutputConnection* target = &ports_.led.front();
  if (led_port_) {
    for (const auto& port : ports_.led) {
      if (port.name == *led_port_) {
        target = &port;
        break;
      }
    }
  }
  (void)target->send(m.data);
}

// The result of the reply is ignored.
void MidiWorker::operator()(LaunchpadConnected& m) { m.reply.try_send(!ports_.led.empty()); }

void MidiWorker::operator()(LumiSysex& m) {
  const std::uint8_t index = lumi_block_index().load(std::memory_order_relaxed);
  const bool shared = ports_.blocks.has_value();
  const bool paced = shared && !is_lumi_port_name(ports_.blocks->name);
  // Rewrite needs a shared BLOCKS port whose name is not a LUMI name and a known nonzero index;
  // for example, a port named for the Lightpad with index 2 gives the route [0x02], while a port
  // named LUMI gives [].
  const bool rewrite = index != kUnknownBlockIndex && index != 0 && paced;
  std::string target = rewrite ? fmt::format("[0x{:02X}]", index) : std::string("[]");
  // Logs only when the route text changes, so a stream of packets gives one Info line per change.
  if (lumi_route_ != target) {
    log::info(kMidiWorkerTarget, "[MIDI-OUT] LUMI packets addressed to {} (shared BLOCKS port: {}, its index: {}, paced over DNA: {})",
              target, shared, index_text(index), paced);
    lumi_route_ = std::move(target);
  }
  // The shared BLOCKS port wins over a separate LUMI port; with neither, the packet is dropped
  // after the route is logged.
  const OutputConnection* connection = shared ? &*ports_.blocks : ports_.lumi ? &*ports_.lumi : nullptr;
  if (connection == nullptr) return;
  std::vector<std::uint8_t> packet = std::move(m.data);
  if (rewrite) readdress(packet, index);
  // Paced packets leave later through pump; the others are sent now, with failures recorded in
  // failures_.
  if (paced) pacer_.queue.push_back(std::move(packet));
  else send_blocks_packet(*connection, packet, failures_, clock_());
}

void MidiWorker::operator()(LumiConnected& m) {
  // Reachable through its own port, through a shared port named for it, or through any shared port
  // once a LUMI block index is known.
  const bool reachable =
      ports_.lumi.has_value() ||
      (ports_.blocks && (is_lumi_port_name(ports_.blocks->name) ||
                         lumi_block_index().load(std::memory_order_relaxed) != kUnknownBlockIndex));
  m.reply.try_send(reachable);
}

void MidiWorker::operator()(LightpadSysex& m) {
  std::vector<std::uint8_t> packet = std::move(m.data);
  const std::uint8_t index = lightpad_block_index().load(std::memory_order_relaxed);
  // An unknown index leaves the packet's address byte untouched.
  if (index != kUnknownBlockIndex) readdress(packet, index);
  if (ports_.blocks) {
    // A shared port named for the Lightpad is written directly; any other shared port gets the
    // packet through the pacer queue. Without a shared port the separate Lightpad port is used,
    // and with neither the packet is dropped.
    if (contains_lightpad(ports_.blocks->name)) send_blocks_packet(*ports_.blocks, packet, failures_, clock_());
    else pacer_.queue.push_back(std::move(packet));
  } else if (ports_.lightpad) {
    send_blocks_packet(*ports_.lightpad, packet, failures_, clock_());
  }
}

// Searches audio, then the three single slots, then LED, then extra ports; the first exact match
// wins.
const OutputConnection* MidiWorker::find_connection(const std::string& port) const {
  for (const auto& c : ports_.audio) {
    if (c.name == port) return &c;
  }
  for (const auto* slot : {&ports_.blocks, &ports_.lumi, &ports_.lightpad}) {
    if (*slot && (*slot)->name == port) return &**slot;
  }
  for (const auto* list : {&ports_.led, &extra_}) {
    for (const auto& c : *list) {
      if (c.name == port) return &c;
    }
  }
  return nullptr;
}

// Unknown names are opened on demand and kept in extra_, so later sends to the same name reuse
// that connection until a rescan or close clears extra_.
Result<void> MidiWorker::send_to_port(const std::string& port, std::span<const std::uint8_t> data) {
  const OutputConnection* connection = find_connection(port);
  if (connection == nullptr) {
    auto opened = platform_ ? open_output_by_name(*platform_, port) : Result<OutputConnection>(Error(std::string(platform::kMidiInitError)));
    if (!opened) {
      log::warn(kMidiWorkerTarget, "[MIDI-OUT] midi_send: unknown output port '{}': {}", port, opened.error().message);
      return Error("MIDI output port not found: " + port);
    }
    extra_.push_back(std::move(*opened));
    // Taken after push_back, because the push may move the earlier elements.
    connection = &extra_.back();
  }
  const auto sent = connection->send(data);
  if (!sent) return Error(fmt::format("MIDI send to '{}' failed: {}", port, sent.error().message));
  return {};
}

void MidiWorker::operator()(SendToPort& m) { m.reply.try_send(send_to_port(m.port, m.data)); }

void MidiWorker::operator()(RescanPorts&) {
  // An empty listing, which is also what a failed listing gives, skips the sweep instead of
  // treating every port as gone.
  const std::vector<std::string> present = platform_ ? list_output_names(*platform_) : std::vector<std::string>{};
  if (!present.empty()) {
    std::size_t swept = 0;
    for (const auto& port : ports_.audio) {
      // Only audio ports missing from the new listing get All Notes Off, while they are still
      // open; the reconnect below destroys them.
      if (std::find(present.begin(), present.end(), port.name) != present.end()) continue;
      sweep_all_notes_off(port);
      ++swept;
    }
    if (swept > 0) log::info(kMidiWorkerTarget, "[MIDI-OUT] All Notes Off swept to {} port(s) leaving the system", swept);
  }
  const std::optional<std::string> blocks_before =
      ports_.blocks ? std::optional<std::string>(ports_.blocks->name) : std::nullopt;
  if (platform_) connect_midi_outputs(*platform_, ports_, no_cluster_);
  // On-demand connections go on every rescan; the next send_to_port reopens them by name.
  extra_.clear();
  // Packets waiting for the same BLOCKS port go on after the reconnect: an LED
  // program cut in the middle would stay broken on the device, which receives
  // its program only once.
  const bool same_blocks = blocks_before && ports_.blocks && ports_.blocks->name == *blocks_before;
  if (!same_blocks) pacer_.drop_queue();
  publish_names();
}

void MidiWorker::operator()(PortCount& m) {
  // Only audio and LED ports are counted; BLOCKS, LUMI and Lightpad connections are not.
  m.reply.try_send(static_cast<std::uint32_t>(ports_.audio.size() + ports_.led.size()));
}

void MidiWorker::operator()(SetSelectedOutput& m) {
  log::info(kMidiWorkerTarget, "[MIDI-OUT] Selected port set to: {}", value_text(m.port));
  std::size_t swept = 0;
  for (const auto& port : ports_.audio) {
    // Uses the old selected_ before it is replaced; going from no selection to one named port
    // sweeps every other port that was audible.
    if (is_audible_port(port.name, selected_) && !is_audible_port(port.name, m.port)) {
      sweep_all_notes_off(port);
      ++swept;
    }
  }
  if (swept > 0) log::info(kMidiWorkerTarget, "[MIDI-OUT] All Notes Off swept to {} port(s) leaving the selection", swept);
  selected_ = std::move(m.port);
}

void MidiWorker::operator()(SetLedPort& m) {
  log::info(kMidiWorkerTarget, "[MIDI-OUT] Controller LED port set to: {}", value_text(m.port));
  // LaunchpadSysex reads this on its next packet; no check is made that such a port exists.
  led_port_ = std::move(m.port);
}

void run_midi_worker(Receiver<MidiCommand> receiver, std::shared_ptr<MidiOutputNames> names,
                     std::shared_ptr<platform::MidiPlatform> platform) {
  try {
    // Uses the default clock and cluster switch; the destructor closes every connection when the
    // loop ends or throws.
    MidiWorker worker(std::move(platform), std::move(names));
    worker.start();
    for (;;) {
      RecvStatus got = RecvStatus::Empty;
      // got tells a timeout apart from a closed channel.
      auto message = receiver.recv_timeout(worker.wait_limit(), &got);
      if (got == RecvStatus::Timeout) {
        worker.pump();
        continue;
      }
      // No message without a timeout means every sender is gone, which ends the thread.
      if (!message) break;
      worker.handle(std::move(*message));
    }
  } catch (const std::exception& e) {
    log::error(kMidiWorkerTarget, "[MIDI-OUT] MIDI worker ended: {}", e.what());
  } catch (...) {
    log::error(kMidiWorkerTarget, "[MIDI-OUT] MIDI worker ended by an unknown exception");
  }
}

}  // namespace quiravo::midi
