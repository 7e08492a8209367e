// Loop trigger files: small files a user drops into an instrument folder (or a
// folder above several) to ask the loop finder for loops. "Extend Loops.json",
// "extend_loops.json" or "EXTEND.json" ask for extended loops; "add-loops.json"
// asks for loops to be added. A trigger stays until the loop finder has
// succeeded on every folder it reaches, so a failed run is retried at the next
// start. Also here: the two folder walks the triggers need, which follow links
// to folders and remember the folders already entered, so a link back to an
// ancestor ends the walk instead of looping.
// Stateless; any thread but the audio thread (they read the disk).
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quiravo::catalogue {

enum class TriggerKind { Extend, AddLoops };

// The name lower-cased (invalid UTF-8 replaced) without spaces, "-" and "_".
std::string normalise_trigger_name(std::string_view file_name);
// The kind a file name stands for, or none.
std::optional<TriggerKind> trigger_kind_of(std::string_view file_name);
// "extend" or "add_loops", as log lines call them.
std::string_view trigger_word(TriggerKind kind);

// The folder's trigger files of that kind (regular files, real file system),
// sorted by path; empty when the folder cannot be listed.
std::vector<std::filesystem::path> list_extend_triggers(const std::filesystem::path& folder);
std::vector<std::filesystem::path> list_add_loops_triggers(const std::filesystem::path& folder);

// The folder carries a trigger of that kind and is not an external (filemap)
// folder; an external one is logged and answered false. Never touches the file.
bool has_extend_trigger(const std::filesystem::path& folder);
bool has_add_loops_trigger(const std::filesystem::path& folder);

// Appends every folder below `dir` (pre-order, each level by path) that carries a
// trigger but no instrument.json.
void collect_trigger_folders(const std::filesystem::path& dir, std::vector<std::filesystem::path>& out);

// Pre-order walk below `dir`: digit-named folders first by number, then the rest
// by name; hidden, reserved and articulation folders (x, har, stac, ghost) skipped.
void walk_subfolders(const std::filesystem::path& dir, const std::function<void(const std::filesystem::path&)>& visit);

// Whether the loop finder may run on the folder: not external, not packed (both
// logged), and holding a numbered sample such as 060_a.wav.
bool check_folder_analysable(const std::filesystem::path& folder);

// A trigger file as a job read it before its runs; none for a file it could not read.
struct TriggerRead {
  std::filesystem::path path;
  std::optional<std::string> text;
};
std::vector<TriggerRead> read_triggers(const std::vector<std::filesystem::path>& triggers);
// True when any of the extend triggers read parses as an object whose
// keepPoints is true.
bool extend_triggers_keep_points(const std::vector<TriggerRead>& triggers);

// Deletes the trigger file and logs the outcome.
void consume_trigger(const std::filesystem::path& file);
// The same for a trigger that still holds the text read before the runs; one
// rewritten since (the user asking again, perhaps for other points) is kept,
// logged, for the next start to honour.
void consume_trigger(const TriggerRead& trigger);

}  // namespace quiravo::catalogue
