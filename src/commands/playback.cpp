// Playback commands whose bodies live with the shell's managed states, the
// solfège switches, and the voice settings of the playback menu.
#include "command_table.h"

#include "commands/app_state.h"
#include "sample_store/sample_library.h"
#include "sample_store/solfege.h"
#include "voice_manager/voice_settings.h"

#include <algorithm>

namespace quiravo::commands {

// Pairs the two lists by index, so a longer list's extra entries are dropped: 3 notes and 2 groups
// give 2 held pairs. The query id goes into the vouch unchanged, so the stored answer can be
// matched to the query it replies to.
Result<void> handle_stuck_note_vouch(ipc::CommandContext&, StuckNoteVouchState& state, std::uint64_t query_id,
                                     std::vector<std::uint8_t> notes, std::vector<std::uint8_t> groups) {
  StuckNoteVouch vouch;
  vouch.query_id = query_id;
  const std::size_t pairs = std::min(notes.size(), groups.size());
  for (std::size_t i = 0; i < pairs; ++i) vouch.held.emplace_back(notes[i], groups[i]);
  state.store(std::move(vouch));
  return {};
}

// Hands the library behind the app's sample-library handle to the solfège switch; no other state
// is touched here.
Result<void> handle_set_solfege_enabled(ipc::CommandContext&, AppState& app, bool on) {
  sample_store::set_solfege_enabled(app.sample_library().get(), on);
  return {};
}

// The voice settings of the playback menu; each takes the voice manager's lock itself.
Result<void> handle_set_volume(ipc::CommandContext&, AppState& app, float volume_db) {
  // The level is passed in decibels as the page sent it; any range check is the voice manager's.
  voice_manager::set_volume(*app.voice_manager(), volume_db);
  return {};
}

Result<void> handle_set_accent_enabled(ipc::CommandContext&, AppState& app, bool enabled) {
  voice_manager::set_accent_enabled(*app.voice_manager(), enabled);
  return {};
}

Result<void> handle_set_tuning_variation_enabled(ipc::CommandContext&, AppState& app, bool enabled) {
  voice_manager::set_tuning_variation_enabled(*app.voice_manager(), enabled);
  return {};
}

// The count is forwarded unchecked, so 0 or a very large number reaches the voice manager as it
// is.
Result<void> handle_set_max_voices(ipc::CommandContext&, AppState& app, std::uint64_t max_voices) {
  voice_manager::set_max_voices(*app.voice_manager(), max_voices);
  return {};
}

Result<std::uint64_t> handle_get_max_voices(ipc::CommandContext&, AppState& app) {
  return voice_manager::get_max_voices(*app.voice_manager());
}

// Unlike the other settings here, this one takes no app state: the limit is set without a voice
// manager instance.
Result<void> handle_set_mpe_bend_limit(ipc::CommandContext&, float semis) {
  voice_manager::set_mpe_bend_limit(semis);
  return {};
}

Result<void> handle_set_solfege_ah_mode(ipc::CommandContext&, AppState& app, bool enabled) {
  voice_manager::set_solfege_ah_mode(*app.voice_manager(), enabled);
  return {};
}

}  // namespace quiravo::commands
