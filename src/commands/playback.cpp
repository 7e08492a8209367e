// Playback commands whose bodies live with the shell's managed states, and
// the solfège switch of the sample library.
#include "command_table.h"

#include "commands/app_state.h"
#include "sample_store/sample_library.h"
#include "sample_store/solfege.h"

#include <algorithm>

namespace quiravo::commands {

Result<void> handle_stuck_note_vouch(ipc::CommandContext&, StuckNoteVouchState& state, std::uint64_t query_id,
                                     std::vector<std::uint8_t> notes, std::vector<std::uint8_t> groups) {
  StuckNoteVouch vouch;
  vouch.query_id = query_id;
  const std::size_t pairs = std::min(notes.size(), groups.size());
  for (std::size_t i = 0; i < pairs; ++i) vouch.held.emplace_back(notes[i], groups[i]);
  state.store(std::move(vouch));
  return {};
}

Result<void> handle_set_solfege_enabled(ipc::CommandContext&, AppState& app, bool on) {
  sample_store::set_solfege_enabled(app.sample_library().get(), on);
  return {};
}

}  // namespace quiravo::commands
