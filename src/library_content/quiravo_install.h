// The pack installer: a ".quiravo" pack the user opened or chose goes to the
// folder of the user's library where its instrument belongs (by its
// "libraryPath", else by its category), together with the other members of
// its set (the S, A, T and B voices of a choir, the hi and lo halves of a
// two-layer instrument) and the set's _credit.txt. Then the library is brought
// up to date as start-up does (sidecars, order files), the new records join the
// live registry without replacing any, and the new folders are queued for
// analysis.
//
// Files are placed all or nothing: every file is first brought beside its
// destination under a temporary name that no pack scan picks up, then each
// takes its final name without ever replacing one; on a failure everything goes
// back where it was. A pack whose tone another folder of the library already
// has is refused before anything moves. Installs run one at a time, and never
// beside a second-location scan (the library-mutation lock).
//
// Threads: install_pack_file runs on a command task's worker, any thread but the
// audio thread; it blocks on the disk and on the library-mutation lock. The
// helpers are pure or only read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json_read.h"
#include "common/result.h"
#include "sample_store/second_location.h"

namespace quiravo::library_content::quiravo_install {

struct PackInstallResult {
  std::string id;
  std::uint16_t tone = 0;
  std::string category;
  std::string name;
  std::string dest;
  bool moved = false;
  bool already_installed = false;
  friend bool operator==(const PackInstallResult&, const PackInstallResult&) = default;
};

enum class SetKind { Satb, Pair };

// Single pack: no kind. A set member: its kind and part ("S", "A", "T", "B",
// "hi" or "lo").
struct PackRole {
  std::optional<SetKind> kind;
  std::string part;
  friend bool operator==(const PackRole&, const PackRole&) = default;
};

// The role from the pack's place (its parent folder's name, its stem) and then
// from what its instrument.json holds.
PackRole decide_pack_role(std::string_view parent_name, std::string_view stem, const json::Value& instrument);

// "bass/imported/<name>", "melody/imported/<name>", "chords/<category>/<name>",
// or "chords/imported/<name>" without a usable category.
std::string import_destination(const json::Value& instrument, std::string_view name);

// The top-level "libraryPath" text; none when missing or not a string.
std::optional<std::string> read_library_path(const json::Value& instrument);

// Backslashes become "/"; a path that could leave the library (absolute, with
// a drive letter, with an empty, "." or ".." part) is refused.
Result<std::string> normalise_library_path(std::string_view library_path, std::string_view file_name);
// The normalised path without its last part (the whole path when it has one part).
Result<std::string> library_path_set_folder(std::string_view library_path, std::string_view file_name);

// Refuses a destination with a part beginning with "." or "_".
Result<void> check_install_destination(std::string_view relative, std::string_view file_name);

// A folder that already holds an instrument: a mounted pack or numbered samples.
bool holds_installed_instrument(const std::filesystem::path& folder);

struct InstallPlan {
  std::filesystem::path dest;
  std::vector<std::pair<std::filesystem::path, std::filesystem::path>> files;  // source, destination
  std::optional<std::string> member;  // the set's primary part
  bool already_installed = false;
};

// The folders of the plan's pack files (their destinations' parents), in plan order.
std::vector<std::filesystem::path> installed_pack_folders(const InstallPlan& plan);

// What placing the plan's files did.
struct Placement {
  std::size_t installed = 0;
  std::size_t skipped = 0;
  bool moved = true;
};

// Brings every file in or none: each is renamed (copied across file systems)
// to a temporary name beside its destination, then renamed into place without
// replacing anything; a destination already taken is left alone and counted
// as skipped. On a failure the files renamed so far go back, copies and
// temporaries are deleted and new folders removed; copied sources are removed
// only once everything is in place.
Result<Placement> place_files(const std::vector<std::pair<std::filesystem::path, std::filesystem::path>>& files);

// What installs cut short by a killed process left below `root`, once that
// process is gone: a pack that had been moved in under its temporary name goes
// back to where it came from, an unfinished copy is removed. Start-up runs it,
// and every install before it plans.
void clean_install_leftovers(const std::filesystem::path& root);

// The whole install of the pack at `path` (a link: the file it leads to) into
// the library that find_audio_dir answers; where that is the shipped library,
// into the user's own library, made and seeded first. `library` is the running
// sample library (none: "audio library not ready"). A destination below a
// folder link is refused: the library's walk would not find it.
Result<PackInstallResult> install_pack_file(const std::filesystem::path& path,
                                            const std::optional<sample_store::LibraryState>& library);

}  // namespace quiravo::library_content::quiravo_install
