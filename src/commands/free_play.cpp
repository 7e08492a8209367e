// The free-play commands: presses, their ends and finishes, kill all, the
// chord view, the MIDI-out channel, takes and their loop. The bodies live in src/free_chords;
// each press command holds the free-play state's lock for its whole work.
#include "command_table.h"

#include <nlohmann/json.hpp>

#include "commands/app_state.h"
#include "free_chords/chord_table.h"
#include "common/log.h"
#include "common/unicode.h"
#include "free_chords/free_midi_out.h"
#include "free_chords/take.h"
#include "free_chords/voices.h"

namespace quiravo::commands {

namespace {
// Each press and end as the page sent it, so that a key's presses and releases
// can be followed from the page to the voices.
constexpr std::string_view kTarget = "quiravo::commands::free_play";
}  // namespace

// The voices are driven through the free-play state, which start-up built on
// this state's voice manager (the release timer needs them without a command).
Result<void> handle_free_press(ipc::CommandContext&, AppState&, free_chords::FreeVoiceState& voices, std::uint32_t id,
                               std::string group, ipc::PressSource source, std::vector<std::uint8_t> velocities,
                               bool chord_change, bool mono, bool synth, std::optional<ipc::MinHold> min_hold) {
  free_chords::PressRequest request;
  request.id = id;
  request.melody = group == "melody";
  request.source = std::move(source);
  request.velocities = std::move(velocities);
  request.chord_change = chord_change;
  request.mono = mono;
  request.synth = synth;
  request.min_hold = min_hold;
  log::debug(kTarget, "[free press] {} down ({} notes)", id, request.velocities.size());
  free_chords::free_press(voices, request);
  return {};
}

Result<void> handle_free_press_end(ipc::CommandContext&, AppState&, free_chords::FreeVoiceState& voices,
                                   std::uint32_t id, bool finish, bool synth) {
  log::debug(kTarget, "[free press] {} up", id);
  free_chords::free_press_end(voices, id, finish, synth);
  return {};
}

Result<void> handle_free_press_finish(ipc::CommandContext&, AppState&, free_chords::FreeVoiceState& voices,
                                      std::vector<std::uint32_t> ids, bool synth, std::optional<bool> immediate) {
  free_chords::free_press_finish(voices, ids, synth, immediate.value_or(false));
  return {};
}

Result<void> handle_free_press_finish_all(ipc::CommandContext&, AppState&, free_chords::FreeVoiceState& voices,
                                          bool synth) {
  free_chords::free_press_finish_all(voices, synth);
  return {};
}

Result<void> handle_free_kill_all(ipc::CommandContext&, AppState&, free_chords::FreeVoiceState& voices) {
  free_chords::free_kill_all(voices);
  return {};
}

Result<ipc::Json> handle_free_chord_view(ipc::CommandContext&, ipc::ChordToken token, std::optional<bool> high) {
  const auto view = free_chords::chord_view(token, high.value_or(false));
  if (!view) return ipc::Json{"null"};
  nlohmann::json pads = nlohmann::json::array();
  for (const auto& names : *view) pads.push_back(names);
  return ipc::Json{pads.dump()};
}

Result<void> handle_free_set_midi_out_channel(ipc::CommandContext&, std::uint8_t channel) {
  free_chords::set_midi_out_channel(free_chords::free_midi_out(), channel);
  return {};
}

Result<void> handle_free_take_start(ipc::CommandContext&, free_chords::FreeVoiceState& voices) {
  free_chords::free_take_start(voices);
  return {};
}

Result<ipc::Json> handle_free_take_stop(ipc::CommandContext&, AppState& state, free_chords::FreeVoiceState& voices) {
  switch (free_chords::free_take_stop(voices, state.voice_manager())) {
    case free_chords::TakeStop::Armed:
      return ipc::Json{"\"armed\""};
    case free_chords::TakeStop::Looping:
      return ipc::Json{"true"};
    case free_chords::TakeStop::NoLoop:
      break;
  }
  return ipc::Json{"false"};
}

Result<void> handle_free_loop_stop(ipc::CommandContext&, free_chords::FreeVoiceState& voices) {
  free_chords::free_loop_stop(voices);
  return {};
}

Result<std::optional<std::string>> handle_free_take_save(ipc::CommandContext&, free_chords::FreeVoiceState& voices,
                                                         std::string filename, std::string key,
                                                         std::optional<std::string> folder) {
  auto saved = free_chords::free_take_save(voices, {std::move(filename), std::move(key), std::move(folder)});
  if (!saved) return std::move(saved).error();
  if (!*saved) return std::optional<std::string>();
  return std::optional<std::string>(unicode::from_utf8_lossy((*saved)->string()));
}

}  // namespace quiravo::commands
