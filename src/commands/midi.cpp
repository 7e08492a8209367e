// The MIDI commands. Output: each turns its arguments into one worker message
// and sends it without waiting. The two connection questions, midi_send and
// refresh_midi_ports wait for the worker's answer, at most a second: they run
// on the shell's main thread, which a stalled worker must not freeze. Input and
// ports: listings of the ports present now, the virtual input selection, and
// rescan requests to the port watcher, which never wait (a pending request
// already makes the watcher look).
#include <mutex>

#include <fmt/format.h>

#include "command_table.h"
#include "commands/app_state.h"
#include "common/log.h"
#include "free_chords/free_midi_out.h"
#include "ipc/arg_readers.h"
#include "midi/midi_queries.h"
#include "midi/port_lists.h"
#include "midi/port_watcher.h"
#include "midi/shared_ports.h"

namespace quiravo::commands {

namespace {

constexpr std::string_view kMidiTarget = "quiravo::midi";

void send(AppState& state, midi::MidiCommand command) { (void)state.midi_handle().try_send(std::move(command)); }

// A note or a velocity goes out as a MIDI data byte: 128 and above would be
// read as a status byte, so nothing would be played while the call succeeded.
Result<void> check_data_byte(std::string_view command, std::string_view key, std::uint8_t value) {
  if (value <= 0x7F) return {};
  return Error(ipc::invalid_args_text(
      command, key, fmt::format("invalid value: integer `{}`, expected a MIDI data byte (0 to 127)", value)));
}

}  // namespace

// The page's channel argument is read but not used: these notes always go out
// on MIDI channel 1; free play's MIDI out carries its own channel.
Result<void> handle_midi_note_on(ipc::CommandContext&, AppState& state, std::uint8_t, std::uint8_t note,
                                 std::uint8_t velocity) {
  if (auto bad = check_data_byte("midi_note_on", "note", note); !bad) return bad;
  if (auto bad = check_data_byte("midi_note_on", "velocity", velocity); !bad) return bad;
  send(state, midi::NoteOn{0, note, velocity});
  return {};
}

Result<void> handle_midi_note_off(ipc::CommandContext&, AppState& state, std::uint8_t, std::uint8_t note) {
  if (auto bad = check_data_byte("midi_note_off", "note", note); !bad) return bad;
  send(state, midi::NoteOff{0, note});
  return {};
}

Result<void> handle_midi_all_notes_off(ipc::CommandContext&, AppState& state, std::uint8_t) {
  send(state, midi::AllNotesOff{0});
  return {};
}

Result<void> handle_midi_send(ipc::CommandContext&, AppState& state, std::string port, std::vector<std::uint8_t> data) {
  // Channel messages move to channel 1, like the note commands.
  if (!data.empty() && data[0] >= 0x80 && data[0] <= 0xEF) data[0] &= 0xF0;
  return midi::send_to_midi_port(state.midi_handle(), std::move(port), std::move(data), midi::kMidiReplyLimit);
}

Result<void> handle_launchpad_send_sysex(ipc::CommandContext&, AppState& state, std::vector<std::uint8_t> data) {
  send(state, midi::LaunchpadSysex{std::move(data)});
  return {};
}

Result<void> handle_lumi_send_sysex(ipc::CommandContext&, AppState& state, std::vector<std::uint8_t> data) {
  if (state.midi_handle().try_send(midi::LumiSysex{std::move(data)}) != SendStatus::Sent)
    log::warn(kMidiTarget, "[MIDI-OUT] LUMI packet DROPPED - command queue full");
  return {};
}

Result<void> handle_lightpad_send_sysex(ipc::CommandContext&, AppState& state, std::vector<std::uint8_t> data) {
  if (state.midi_handle().try_send(midi::LightpadSysex{std::move(data)}) != SendStatus::Sent)
    log::warn(kMidiTarget, "[MIDI-OUT] Lightpad packet DROPPED - command queue full");
  return {};
}

Result<bool> handle_is_launchpad_connected(ipc::CommandContext&, AppState& state) {
  return midi::query_launchpad_connected(state.midi_handle(), midi::kMidiReplyLimit);
}

Result<bool> handle_is_lumi_connected(ipc::CommandContext&, AppState& state) {
  return midi::query_lumi_connected(state.midi_handle(), midi::kMidiReplyLimit);
}

Result<void> handle_set_midi_output_port(ipc::CommandContext&, AppState& state, std::optional<std::string> port) {
  // The note-offs are queued before the new selection, so they reach the
  // ports of the old one.
  {
    auto& out = free_chords::free_midi_out();
    std::lock_guard lock(out.mutex);
    free_chords::flush_midi_out_notes(out.state);
  }
  send(state, midi::SetSelectedOutput{std::move(port)});
  return {};
}

Result<void> handle_set_led_output_port(ipc::CommandContext&, AppState& state, std::optional<std::string> port) {
  send(state, midi::SetLedPort{std::move(port)});
  return {};
}

Result<std::vector<std::string>> handle_get_midi_ports(ipc::CommandContext&, AppState& state) {
  return *state.midi_handle().names->read();
}

Result<std::vector<std::string>> handle_get_midi_input_ports(ipc::CommandContext&) { return midi::list_inputs_now(); }

Result<std::vector<std::string>> handle_get_midi_virtual_input_ports(ipc::CommandContext&) {
  return midi::list_virtual_inputs_now();
}

Result<ipc::Json> handle_midi_list_ports(ipc::CommandContext&, AppState&) {
  return midi::midi_port_lists_json(midi::list_inputs_now(), midi::list_outputs_now());
}

// The worker handles its channel in order, so the count is the one after the rescan.
Result<std::uint64_t> handle_refresh_midi_ports(ipc::CommandContext&, AppState& state) {
  send(state, midi::RescanPorts{});
  return midi::query_midi_port_count(state.midi_handle(), midi::kMidiReplyLimit);
}

Result<void> handle_refresh_midi_input(ipc::CommandContext&) {
  midi::request_midi_rescan();
  return {};
}

// Only a virtual port needs selecting: every other eligible input is always
// connected, so any other name clears the selection.
Result<void> handle_set_midi_input_port(ipc::CommandContext&, std::optional<std::string> port) {
  if (port && !midi::is_virtual_port_name(*port)) port.reset();
  if (midi::midi_loop_guard_port().set(std::move(port))) midi::request_midi_rescan();
  return {};
}

}  // namespace quiravo::commands
