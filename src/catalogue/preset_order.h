// Menu order files: `_order.txt` in the library's top folders and category
// folders (and, with the same line format, in the preset folders, where user
// preset folders use `__order.txt`). One line per entry: the bare name,
// optionally followed by "// note"; lines starting with "#" are notes, and a
// note right under an entry is that entry's description. The user owns the
// order and the notes; the library only adds what is missing, drops entries of
// folders that are gone and refreshes descriptions from `_credit.txt`.
//
// sort_by_order_file reads; sync_order_file creates or repairs a file, and
// writes only when the text really changes (through the atomic writer, so a
// reader never sees half a file). No state; a repair takes the folder's lock
// (sidecar_files.h) for its last check and the write, never waiting for it.
// Any thread but the audio thread (they read and write files).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quiravo::catalogue::preset_order {

inline constexpr std::string_view ORDER_FILE_HEADER =
    "User can reorder this freely to control menu order. Self heals on boot (auto-adds any missing "
    "instruments, descriptions etc). To change an instrument name, change the folder name and optionally "
    "update here too. To change a description, edit the _credit.txt file for that instrument.";
static_assert(ORDER_FILE_HEADER.size() == 282);

inline constexpr const char* kOrderFileName = "_order.txt";
inline constexpr const char* kUserOrderFileName = "__order.txt";

// A row a top-level file always holds though no folder has its name.
struct FixedOrderRow {
  std::string name;
  std::string description;
};

// Instrument names in measured timbre order; `forced` applies it even where
// the user has reordered the measured instruments.
struct TimbreOrder {
  std::vector<std::string> order;
  bool forced = false;
};

struct SyncOrderOptions {
  bool descriptions = false;  // category files of instruments: "# description" lines from _credit.txt
  std::optional<FixedOrderRow> fixed_row;
  std::optional<TimbreOrder> timbre;
};

struct OrderBlock {
  std::string name;
  std::vector<std::string> lines;  // the entry line, then every line up to the next entry
};

struct OrderFileLayout {
  std::vector<std::string> preamble;
  std::vector<OrderBlock> blocks;
  bool blank_separated = false;  // some block ended in blank lines
};

// The entry a line names: trimmed, not a "#" note, the text before the first
// "//", without a final ".txt" in any ASCII case. None for notes and layout.
std::optional<std::string> parse_order_entry(std::string_view line);

// `names` reordered by the folder's order file: first the listed names in file
// order (each once), then the rest case-insensitively. Without a readable file
// all of them case-insensitively.
std::vector<std::string> sort_by_order_file(const std::filesystem::path& folder, std::string_view file_name,
                                            std::vector<std::string> names);

// Carries a renamed user preset's line in the folder's "__order.txt" over to
// the new name: the first line naming `old_name` keeps its indentation and its
// "//" note (after one space); every other line stays. A missing or non-UTF-8
// file, or no such line, changes nothing. Never fails: a write failure is
// logged and the old text stays.
void rename_order_entry(const std::filesystem::path& folder, std::string_view old_name, std::string_view new_name);

// Creates the folder's _order.txt when it is missing, or brings it in line with
// `names`, keeping the user's order, notes and layout. The user may edit the
// file while this runs: a repair replaces the file only while it still holds
// the text the repair was made from, checked under the folder's lock, and a
// new file takes its place only while none stands there; a file changed or
// made meanwhile, or whose folder another program holds locked, is left for
// the next pass (logged). A file that lies in the shipped library (links
// followed) is left alone. Never fails: problems are logged (target
// quiravo::preset_order).
void sync_order_file(const std::filesystem::path& folder, const std::vector<std::string>& names,
                     const SyncOrderOptions& options);

// The text sync_order_file writes for an existing file's `text` (it writes
// only when this differs). Descriptions are read from `folder`.
std::string repair_order_text(const std::filesystem::path& folder, std::string_view text,
                              const std::vector<std::string>& names, const SyncOrderOptions& options);

// A header line of an earlier wording (same first sentence, any ASCII case)
// becomes the current header line; any other line is returned unchanged.
std::string refresh_order_header_line(std::string_view line);

// The first line, trimmed, of DESCRIPTION in folder/name/_credit.txt
// (parentheses kept, unlike credit_file::credit_description).
std::optional<std::string> order_entry_description(const std::filesystem::path& folder, std::string_view name);

// "name\n", then "# description\n" when the instrument has one.
std::string format_order_entry(const std::filesystem::path& folder, std::string_view name);
// "name // description\n" for the fixed row, else "name\n".
std::string format_order_row(std::string_view name, const std::optional<FixedOrderRow>& fixed_row);

OrderFileLayout split_order_blocks(const std::vector<std::string>& lines);

// The names of `preferred` found in `current`, in preferred order, then the
// rest of `current` in its order.
std::vector<std::string> apply_preferred_order(const std::vector<std::string>& current,
                                               const std::vector<std::string>& preferred);

// Names compared by their Unicode lower-case forms, byte by byte.
bool case_insensitive_less(std::string_view a, std::string_view b);
// Stable: names with equal lower-case forms keep their order.
void sort_case_insensitive(std::vector<std::string>& names);

}  // namespace quiravo::catalogue::preset_order
