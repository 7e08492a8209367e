// The page's commands on the voice engine as a whole (the panic button, the
// voice count, the start-up check) and the articulation sounds that belong to
// no note. Each takes the voice manager's lock for its whole work.
#include "command_table.h"

#include "catalogue/tone_id.h"
#include "commands/app_state.h"
#include "common/log.h"
#include "free_chords/playback.h"
#include "voice_manager/articulations.h"

namespace quiravo::commands {

namespace {
constexpr const char* kPlaybackTarget = "quiravo::commands::playback";
}

// The free-play MIDI-out notes get their note-offs first, then every voice fades
// within 0.1 s; the voices end with their fades.
Result<void> handle_all_notes_off(ipc::CommandContext&, AppState& app) {
  free_chords::stop_all_notes(*app.voice_manager());
  return {};
}

// Released voices that still fade count.
Result<std::uint64_t> handle_get_active_voices(ipc::CommandContext&, AppState& app) {
  return app.voice_manager()->read()->active_voice_count();
}

// The output stream opens at start-up; this only tells the page the engine answers.
Result<bool> handle_init_audio(ipc::CommandContext&, AppState& app) {
  if (log::enabled(log::Level::Info, kPlaybackTarget)) {
    const std::size_t active = app.voice_manager()->read()->active_voice_count();
    log::info(kPlaybackTarget, "Audio init check - active voices: {}", active);
  }
  return true;
}

Result<void> handle_play_slap_mute(ipc::CommandContext&, AppState& app, std::uint16_t tone) {
  voice_manager::play_slap_mute(*app.voice_manager()->write(), catalogue::tone_from_id(tone));
  return {};
}

Result<void> handle_play_muted_string(ipc::CommandContext&, AppState& app, std::uint16_t tone, std::uint8_t string_num,
                                      std::optional<std::uint8_t> velocity) {
  voice_manager::play_muted_string(*app.voice_manager()->write(), catalogue::tone_from_id(tone), string_num,
                                   velocity.value_or(80));
  return {};
}

Result<void> handle_play_pedal_down(ipc::CommandContext&, AppState& app) {
  voice_manager::play_pedal_down(*app.voice_manager()->write());
  return {};
}

Result<bool> handle_current_tone_has_pedal_down(ipc::CommandContext&, AppState& app) {
  return voice_manager::current_tone_has_pedal_down(*app.voice_manager()->read());
}

Result<void> handle_release_note_loops(ipc::CommandContext&, AppState& app, std::vector<std::uint8_t> notes,
                                       std::optional<std::uint8_t> voice_group) {
  voice_manager::release_note_loops(*app.voice_manager()->write(), notes, voice_group.value_or(0));
  return {};
}

}  // namespace quiravo::commands
