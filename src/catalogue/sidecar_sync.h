// The eleven repair passes of a library root's instrument.json files, run in
// this order after sidecar generation and before the menu order files and the
// registry build:
//    1 sync_pack_names        a folder's single pack takes the folder's name
//    2 sync_instrument_type   root "type" from the folder words
//    3 sync_piano_behavior    behavior "pianoFamily", "minHoldMsLow/High"
//    4 sync_mono_section      behavior "monoSection" of the built-in sections
//    5 sync_tuning_variation  behavior "varyTuneCents" by category
//    6 sync_reverb_schema     behavior "releaseReverb" becomes "reverb"
//    7 sync_melody_archetype  voicing "forceMonophonic"/"alwaysSustains" from loops
//    8 sync_strum_style       voicing "strumStyle" of guitars and harps
//    9 sync_slide_style       behavior "slideStyle" by type
//   10 sync_instrument_names  root "name" from the folder name
//   11 sync_library_paths     root "libraryPath" from the folder's place
// A pass changes a file only when its condition holds and the change removes
// it, so a second run writes nothing. Untouched keys survive; a rewritten file
// has sorted keys, two-space indentation and one final "\n", and replaces the
// old one through the atomic writer.
//
// Threads: the caller's (start-up, installer, second-location scan). Each
// read-modify-write of an instrument.json holds sidecar_edit_lock(), because
// the pipeline may run again while analysis workers and commands edit the
// same files; a folder another program holds locked is left for the next run
// rather than waited for. Passes never fail; problems are logged under
// quiravo::catalogue::sidecar_sync and the pass goes on.
#pragma once

#include <filesystem>
#include <string_view>
#include <utility>

#include "catalogue/instrument_type.h"
#include "catalogue/instrument_walk.h"

namespace quiravo::catalogue {

// Each pass walks the root with walk_instrument_folders; the second form takes
// that list from the caller, so the library pipeline walks once for all passes.
void sync_pack_names(const std::filesystem::path& root);
void sync_instrument_type(const std::filesystem::path& root);
void sync_piano_behavior(const std::filesystem::path& root);
void sync_mono_section(const std::filesystem::path& root);
void sync_tuning_variation(const std::filesystem::path& root);
void sync_reverb_schema(const std::filesystem::path& root);
void sync_melody_archetype(const std::filesystem::path& root);
void sync_strum_style(const std::filesystem::path& root);
void sync_slide_style(const std::filesystem::path& root);
void sync_instrument_names(const std::filesystem::path& root);
void sync_library_paths(const std::filesystem::path& root);

void sync_pack_names(const std::filesystem::path& root, const InstrumentFolders& folders);
void sync_instrument_type(const std::filesystem::path& root, const InstrumentFolders& folders);
void sync_piano_behavior(const std::filesystem::path& root, const InstrumentFolders& folders);
void sync_mono_section(const std::filesystem::path& root, const InstrumentFolders& folders);
void sync_tuning_variation(const std::filesystem::path& root, const InstrumentFolders& folders);
void sync_reverb_schema(const std::filesystem::path& root, const InstrumentFolders& folders);
void sync_melody_archetype(const std::filesystem::path& root, const InstrumentFolders& folders);
void sync_strum_style(const std::filesystem::path& root, const InstrumentFolders& folders);
void sync_slide_style(const std::filesystem::path& root, const InstrumentFolders& folders);
void sync_instrument_names(const std::filesystem::path& root, const InstrumentFolders& folders);
void sync_library_paths(const std::filesystem::path& root, const InstrumentFolders& folders);

// Pass 1 over the given folders alone, without the root's "solfege" folder:
// for a root that is not the application's own library (the second location).
void sync_instrument_pack_names(const InstrumentFolders& folders);

// Per-file steps of passes 2, 4, 10 and 11.
void stamp_type_file(const std::filesystem::path& instrument_json, InstrumentType type);
void seed_mono_section_file(const std::filesystem::path& instrument_json);
void sync_name_file(const std::filesystem::path& instrument_json, std::string_view name);
void sync_library_path_file(const std::filesystem::path& instrument_json, std::string_view library_path);

// What a folder's samples.json (vfs) says about loops: decided when some entry
// holds "loop_start", looped when one of those is a non-negative integer.
struct LoopSignal {
  bool decided = false;
  bool looped = false;
  friend bool operator==(const LoopSignal&, const LoopSignal&) = default;
};
LoopSignal samples_loop_signal(const std::filesystem::path& folder);

enum class MelodyArchetype { Mono, AlwaysSustains };
std::string_view melody_archetype_name(MelodyArchetype archetype);

}  // namespace quiravo::catalogue
