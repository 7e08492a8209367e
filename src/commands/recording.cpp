// Recording commands: start, stop, finalize and cancel a take. The work is the
// recorder's (src/recording); these turn the page's arguments into its
// arguments and its results into the page's JSON.
#include "command_table.h"
#include "commands/app_state.h"
#include "commands/recording_events.h"

#include "ipc/json_text.h"
#include "recording/recording_session.h"

namespace quiravo::commands {

namespace {

ipc::Json committed_take_json(const recording::CommittedTake& take) {
  return ipc::JsonObject()
      .add("take_id", take.take_id)
      .add("files", take.files)
      .add("stems", take.stems)
      .add("warnings", take.warnings)
      .done();
}

}  // namespace

ipc::Json interrupted_take_json(const recording::InterruptedTake& take) {
  return ipc::JsonObject().add("takeId", take.take_id).add("files", take.files).add("error", take.error).done();
}

bool emit_recording_interrupted(ipc::EventEmitter& events, const recording::InterruptedTake& take) {
  return emit(events, Event::RecordingInterrupted, interrupted_take_json(take).text);
}

// Command thread. The `stems` argument is read and set aside: every take
// records the final output only.
Result<void> handle_start_audio_recording(ipc::CommandContext&, AppState& state, std::string take_id,
                                          std::vector<std::string>, std::optional<bool> armed) {
  return recording::start_audio_recording(state.recorder, take_id, armed.value_or(false));
}

// Command thread; holds the session through the join of the writers (about
// 600 ms at most) and the file moves.
Result<ipc::Json> handle_stop_audio_recording(ipc::CommandContext&, AppState& state, std::optional<std::uint32_t> bpm,
                                              std::optional<ipc::StemLabels> labels,
                                              std::optional<std::vector<std::uint8_t>> midi_bytes, bool looping,
                                              std::optional<std::vector<std::string>> chords,
                                              std::optional<double> trim_to_ms) {
  recording::StopArguments arguments;
  arguments.bpm = bpm;
  if (labels) arguments.labels = recording::StemLabels{labels->main, labels->melody, labels->bass, labels->drums};
  arguments.midi_bytes = std::move(midi_bytes);
  arguments.looping = looping;
  arguments.chords = chords.value_or(std::vector<std::string>{});
  arguments.trim_to_ms = trim_to_ms;
  auto take = recording::stop_audio_recording(state.recorder, std::move(arguments));
  if (!take.ok()) return std::move(take).error();
  return committed_take_json(take.value());
}

// Command thread.
Result<std::optional<std::string>> handle_finalize_audio_take(ipc::CommandContext&, AppState& state, std::string name,
                                                              std::optional<std::vector<std::string>> drop) {
  return recording::finalize_audio_take(state.recorder, name, drop.value_or(std::vector<std::string>{}));
}

// Command thread.
Result<void> handle_cancel_audio_recording(ipc::CommandContext&, AppState& state) {
  recording::cancel_audio_recording(state.recorder);
  return {};
}

}  // namespace quiravo::commands
