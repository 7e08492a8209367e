// The MIDI output commands: each turns its arguments into one worker message
// and sends it without waiting. The two connection questions and midi_send wait
// for the worker's answer, at most a second: they run on the shell's main
// thread, which a stalled worker must not freeze.
#include <mutex>

#include "command_table.h"
#include "commands/app_state.h"
#include "common/log.h"
#include "free_chords/free_midi_out.h"
#include "midi/midi_queries.h"

namespace quiravo::commands {

namespace {

constexpr std::string_view kTarget = "quiravo::midi";

void send(AppState& state, midi::MidiCommand command) { (void)state.midi_handle().try_send(std::move(command)); }

}  // namespace

// The page's channel argument is read but not used: these notes always go out
// on MIDI channel 1; free play's MIDI out carries its own channel.
Result<void> handle_midi_note_on(ipc::CommandContext&, AppState& state, std::uint8_t, std::uint8_t note,
                                 std::uint8_t velocity) {
  send(state, midi::NoteOn{0, note, velocity});
  return {};
}

Result<void> handle_midi_note_off(ipc::CommandContext&, AppState& state, std::uint8_t, std::uint8_t note) {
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
    log::warn(kTarget, "[MIDI-OUT] LUMI packet DROPPED - command queue full");
  return {};
}

Result<void> handle_lightpad_send_sysex(ipc::CommandContext&, AppState& state, std::vector<std::uint8_t> data) {
  if (state.midi_handle().try_send(midi::LightpadSysex{std::move(data)}) != SendStatus::Sent)
    log::warn(kTarget, "[MIDI-OUT] Lightpad packet DROPPED - command queue full");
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

}  // namespace quiravo::commands
