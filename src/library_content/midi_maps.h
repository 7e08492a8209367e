// MIDI maps: the page's assignments of notes to pads and functions, kept as
// files of the MIDI-map folder under exactly the name the page sends (no
// extension added) and handed back unchanged. No listing, no deletion.
//
// No state in memory and no locks; called on the IPC thread.
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"

namespace quiravo::library_content {

// The saved file's path as text.
Result<std::string> save_midi_map(std::string_view filename, std::string_view content);
// The map's text; the folder is not created.
Result<std::string> load_midi_map(std::string_view filename);

}  // namespace quiravo::library_content
