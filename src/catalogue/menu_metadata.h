// What the page's menus are built from: for every instrument.json of the
// audio library and of the second audio location its id, menuHidden and type,
// and the text of every menu order file (_order.txt), keyed by the file's path
// relative to the library root it was found under. No folder name is passed
// over; links to folders are followed, each folder entered once.
// Reads files, writes none, takes no lock; any thread but the audio thread.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "common/result.h"

namespace quiravo::catalogue {

struct MenuJsonEntry {
  std::optional<std::string> id;
  std::optional<bool> menu_hidden;
  std::optional<std::string> type;
  friend bool operator==(const MenuJsonEntry&, const MenuJsonEntry&) = default;
};

struct MenuMetadata {
  std::map<std::string, MenuJsonEntry> instrument_jsons;  // "chords/pianos/Grand/instrument.json" -> entry
  std::map<std::string, std::string> order_files;         // "chords/pianos/_order.txt" -> text
};

// Adds what lies at or below `dir` to `into`, keys relative to `base`; a later
// file under the same key replaces an earlier one.
void scan_menu_metadata(const std::filesystem::path& dir, const std::filesystem::path& base, MenuMetadata& into);

// The audio library (error: find_audio_dir's), then the chords, bass and melody
// folders of the second audio location, whose entries replace equal keys.
Result<MenuMetadata> collect_menu_metadata();

}  // namespace quiravo::catalogue
