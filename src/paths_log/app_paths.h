// Path roots and every standard folder built from them.
//
// Three roots: the writable root (the user's library, settings and presets, below the
// XDG music folder), the resources folder (content shipped with the application) and
// an optional second audio location chosen by the user. The first two are one-time
// cells: the first store wins and stays for the life of the process; readers find the
// root missing before that. The second location can be replaced at any time.
//
// Without a writable root the folder functions fall back to "../public/..." relative
// to the working directory: the layout of a development checkout.
//
// Every function here is synchronous and cheap and may be called from any thread
// (not the audio thread: they allocate). Paths are returned by value.
#pragma once

#include "common/result.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quiravo::paths_log::app_paths {

namespace fs = std::filesystem;
using OptPath = std::optional<fs::path>;

// What `find_audio_dir` found last.
enum class AudioRootKind : std::uint8_t {
  Primary = 0,       // primary_audio_dir(): the user's library, or the development folder
  Shipped = 1,       // the audio folder shipped with the application
  Other = 2,         // any other candidate
  Undetermined = 3,  // find_audio_dir has not succeeded yet
};

enum class PresetKind : std::uint8_t {
  AppPresets = 0,
  SongPresets = 1,
  DrumPresets = 2,
  SynthPresets = 3,
  FxPresets = 4,
};

// "app_presets", "song_presets", ...
std::string_view preset_folder_name(PresetKind kind);

// ---- Where the roots come from -------------------------------------------------

// The folder an XDG variable names: its value when that is an absolute path, else
// absent (the XDG rule: a relative value is ignored).
OptPath absolute_env_dir(const char* name);

// music + "Quiravo" when the music folder is known; else home + "Music" + "Quiravo"
// when the home folder is known; else the fallback unchanged.
OptPath default_writable_root(const OptPath& music, const OptPath& home, const OptPath& fallback);

// The process's home folder: $HOME when set and not empty, else the account's record.
OptPath home_dir();

// The folder an entry of a user-dirs.dirs file names (key such as "XDG_MUSIC_DIR"),
// with "$HOME" expanded; absent when the key is missing or its value is neither
// "$HOME/..." nor absolute. The last entry of a key wins.
OptPath parse_user_dirs_entry(std::string_view file_text, std::string_view key, const fs::path& home);

// The XDG music folder for this home: $XDG_CONFIG_HOME (or home/.config) + "user-dirs.dirs".
OptPath xdg_music_dir(const fs::path& home);

// $XDG_DATA_HOME when absolute, else home + ".local/share"; absent without either.
OptPath xdg_data_home(const OptPath& home);

// The writable root start-up stores: the XDG music folder (else home/Music) + "Quiravo",
// falling back to the XDG data folder + "quiravo".
OptPath startup_writable_root();

// The resources folder: exe folder + "../share/quiravo" when that folder exists (an
// installed program), else the build tree's resources folder.
OptPath default_resource_root(const OptPath& executable, const OptPath& build_tree_resources);
OptPath startup_resource_root();

// The running program's path (from /proc/self/exe).
OptPath executable_path();

// ---- The roots -----------------------------------------------------------------

// First store wins (an absent value counts as a store). True when this call stored.
bool set_writable_root(OptPath root);
bool set_resource_root(OptPath root);
OptPath writable_root();
OptPath resource_root();

// Stores both one-time roots from the start-up sources above (the resources folder
// through strip_verbatim_prefix) and logs them. Start-up, main thread.
void resolve_roots();

OptPath second_audio_root();
void set_second_audio_root(OptPath root);  // absent clears it

// The audio library a development driver was given (`quiravo-dev ipc --library
// ROOT`): while set, it is the library of every command, as if it were the
// user's own (find_audio_dir and primary_audio_dir answer it), so listings,
// saves and pack installs all work on it. Replaceable; absent clears it.
OptPath given_audio_root();
void set_given_audio_root(OptPath root);

// ---- Folders built from the roots -----------------------------------------------

OptPath resource_path(const fs::path& relative);
fs::path user_recordings_dir();
OptPath data_dir();
fs::path primary_audio_dir();
fs::path presets_dir(PresetKind kind);
OptPath factory_presets_dir(PresetKind kind);
// The writable MIDI-map folder: data folder + "presets" + "midi_maps", or
// "../public/midi_maps" without a writable root. Touches no file.
fs::path midi_maps_dir();

// ---- Audio library folders -------------------------------------------------------

// True when folder/"chords", folder/"bass" or folder/"melody" is a folder.
bool has_category_folders(const fs::path& folder);

// Turns a folder the user chose into an audio library root: its "audio" subfolder
// when that holds category folders, else the folder itself when it does, else absent.
OptPath resolve_audio_location(const fs::path& folder);

// Both paths made canonical where possible, then compared component by component.
bool same_location(const fs::path& path, const OptPath& other);

// Component-wise equality that ignores repeated separators, interior "." and a
// trailing separator.
bool same_components(const fs::path& a, const fs::path& b);

// Remove an extended-length prefix ("\\?\C:\..." or "\\?\UNC\...") so a path compares
// and displays in its ordinary form. Ordinary POSIX paths pass unchanged.
fs::path strip_verbatim_prefix(const fs::path& path);
std::string strip_verbatim_path_text(std::string_view text);

// True when `path` is the shipped audio folder or lies below it, either as
// written (its "." and ".." parts taken away) or where a write at it would
// land: links and ".." resolved in the part of both paths that exists, a
// dangling link followed to its target. The shipped library is played as it
// ships: whatever would change a file there asks this first. Reads the file
// system (a few lstat calls); a shipped folder that does not exist is fine.
bool lies_in_shipped_audio_dir(const fs::path& path);

// The answer to a change that would be saved at `path` in the shipped library:
// "<path> belongs to the instrument library shipped with the application,
// which cannot be changed: copy the instruments into your own library (<the
// user's library folder>) first".
Error shipped_library_change_error(const fs::path& path);

// Decides which audio library the application uses, records AudioRootKind and, for
// the user's own library, writes the "audio_library_seen" marker once. A given
// audio root (set_given_audio_root) is the answer whenever it is set. A found
// folder that lies in the shipped one once links are resolved (a user library
// that is a link to it) counts as Shipped.
// Error: "Could not find audio directory. Tried: [...]".
Result<fs::path> find_audio_dir();
AudioRootKind audio_root_kind();

namespace testing {
// Tests only: clears both one-time roots, the second location, AudioRootKind and the
// once-per-process drum-preset warning. No other thread may use this module meanwhile.
void reset_for_tests();
}  // namespace testing

}  // namespace quiravo::paths_log::app_paths
