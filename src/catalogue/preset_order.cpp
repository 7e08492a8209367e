/*
 * Reads, creates and repairs menu order files held as lists of lines. sync_order_file reads the
 * file's bytes; a readable file goes through repair_order_text, whose steps share one RepairState
 * in a fixed order. keep_wanted_entries walks the old lines, append_unseen_names adds the names
 * not yet listed and insert_fixed_row places the fixed row; apply_timbre_order may then regroup
 * whole blocks. A missing file gets write_new_order_file instead, and a repair is written only
 * when its text differs and the file still holds the bytes first read. sort_by_order_file and
 * rename_order_entry read the same line format through parse_order_entry.
 */
#include "catalogue/preset_order.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <variant>

#include "common/atomic_file.h"
#include "catalogue/sidecar_files.h"
#include "common/log.h"
#include "common/read_file.h"
#include "common/unicode.h"
#include "catalogue/credit_file.h"
#include "paths_log/app_paths.h"

namespace quiravo::catalogue::preset_order {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kPresetOrderTarget = "quiravo::preset_order";
// refresh_order_header_line compares this, ignoring ASCII case, with the text before a header
// line's first dot; it equals ORDER_FILE_HEADER up to its first dot.
constexpr std::string_view kHeaderFirstSentence = "User can reorder this freely to control menu order";

using unicode::equals_ignore_ascii_case;

// Lines split at "\n", without the carriage returns that end them (all of
// them: a "\r\r\n" line end, or a "\r" ending the text, would otherwise be
// written back as "\r\n" and read differently on every later run); no empty
// line after a final "\n".
std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    // Without a further newline the line runs to the end of the text, and start then passes the
    // size, so "a\nb" and "a\nb\n" both give two lines.
    std::size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) nl = text.size();
    std::string_view line = text.substr(start, nl - start);
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(line);
    start = nl + 1;
  }
  return lines;
}

std::string join_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) {
    out += line;
    out += '\n';
  }
  // An empty list gives "\n" rather than "", so "" and "\n" both come back as "\n".
  if (lines.empty()) out = "\n";
  return out;
}

bool is_blank(std::string_view line) { return unicode::trim(line).empty(); }

// Indented notes count, because leading whitespace is skipped before looking for '#'.
bool is_comment_line(std::string_view line) {
  const std::string_view t = unicode::trim_start(line);
  return !t.empty() && t.front() == '#';
}

// The order file as text. Missing files give none with `missing` set; invalid
// UTF-8 is replaced so the user's order and notes are kept. `bytes` are those
// read, which the file must still hold when its repair is written.
struct ReadOrderFile {
  std::optional<std::string> text;
  std::string bytes;
  // Set only when the read failed because the file does not exist; any other failure leaves it
  // false and fills `error`, so the caller never replaces an unreadable file.
  bool missing = false;
  std::string error;
};

ReadOrderFile read_order_text(const fs::path& path) {
  auto read = read_file_bytes(path);
  if (auto* failed = std::get_if<FileReadError>(&read)) {
    return ReadOrderFile{std::nullopt, {}, failed->not_found(), failed->text};
  }
  std::string& bytes = std::get<std::string>(read);
  // Later steps work on this text, while `bytes` keeps the raw read so a write can check that the
  // file is unchanged.
  std::string text = unicode::is_valid_utf8(bytes) ? bytes : unicode::from_utf8_lossy(bytes);
  return ReadOrderFile{std::move(text), std::move(bytes), false, {}};
}

// Index in `names` right after the last name beginning with "synth" that is
// not `own`; the end when there is none.
std::size_t fixed_row_slot(const std::vector<std::string>& names, std::string_view own) {
  // For ["synthA","piano","synthB","organ"] the slot is 3, right before "organ"; for
  // ["piano","organ"] it is 2, the end. The "synth" prefix is matched case-sensitively.
  std::size_t slot = names.size();
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i].starts_with("synth") && names[i] != own) slot = i + 1;
  }
  return slot;
}

// At most one note line, taken from the first line of the credit file's description; empty when
// there is none.
std::vector<std::string> description_lines(const fs::path& folder, std::string_view name) {
  if (auto description = order_entry_description(folder, name)) return {"# " + *description};
  return {};
}

void write_new_order_file(const fs::path& folder, const std::vector<std::string>& names,
                          const SyncOrderOptions& options) {
  std::vector<std::string> list = names;
  sort_case_insensitive(list);
  // Here timbre order is applied without the forced-or-followed check that a repair makes.
  if (options.timbre) list = apply_preferred_order(list, options.timbre->order);
  // The fixed row is added only when no folder already has its name; it goes after the last
  // "synth" name.
  if (options.fixed_row && std::find(list.begin(), list.end(), options.fixed_row->name) == list.end()) {
    const std::size_t slot = fixed_row_slot(list, options.fixed_row->name);
    list.insert(list.begin() + static_cast<std::ptrdiff_t>(slot), options.fixed_row->name);
  }
  // With nothing to list no file is made, so a later pass that has names creates it.
  if (list.empty()) return;

  std::string text = "# ";
  text += ORDER_FILE_HEADER;
  text += "\n\n";
  for (const std::string& name : list) {
    // Category files (descriptions on) get a "# description" line under each entry; other files
    // give only the fixed row a "// " note.
    text += options.descriptions ? format_order_entry(folder, name) : format_order_row(name, options.fixed_row);
  }
  const fs::path path = folder / kOrderFileName;
  // The user may have made the file since the pass found none: theirs stays.
  const auto written = sidecar_files::create_library_file(path, text);
  if (!written.ok()) {
    log::warn(kPresetOrderTarget, "Failed to create {}: {}", path.string(), written.error().full_text());
  } else if (*written == sidecar_files::Written::Taken) {
    log::warn(kPresetOrderTarget, "{} left for the next pass: it was made while the pass made its own", path.string());
  }
}

// Shared by the repair steps: output is the new file's lines, kept the listed names in output
// order, seen the names already placed, and descriptions the note lines placed under each name.
struct RepairState {
  std::vector<std::string> output;
  std::vector<std::string> kept;
  std::unordered_set<std::string> seen;
  std::unordered_map<std::string, std::vector<std::string>> descriptions;
};

// Walks the existing lines: keeps wanted entries once (with their
// descriptions), drops the rest with their comment lines, refreshes the header.
void keep_wanted_entries(const fs::path& folder, const std::vector<std::string>& lines,
                         const std::unordered_set<std::string>& wanted, const SyncOrderOptions& options,
                         RepairState& state) {
  const std::string* fixed_name = options.fixed_row ? &options.fixed_row->name : nullptr;
  bool in_preamble = true;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::optional<std::string> name = parse_order_entry(lines[i]);
    if (!name) {
      // Non-entry lines such as notes and blanks stay in place; only those before the first kept
      // entry are checked as an old header.
      state.output.push_back(in_preamble ? refresh_order_header_line(lines[i]) : lines[i]);
      continue;
    }
    const std::string& entry_line = lines[i];
    std::vector<std::string> comments;
    // A run of note lines directly under an entry belongs to it and goes or stays with it; a blank
    // line ends the run.
    while (i + 1 < lines.size() && !is_blank(lines[i + 1]) && is_comment_line(lines[i + 1])) {
      comments.push_back(lines[++i]);
    }
    // A dropped entry leaves the preamble open: the next repair sees what
    // follows it before any entry, so refreshing it now keeps a repaired file
    // unchanged by the next one.
    if (!wanted.contains(*name) || state.seen.contains(*name)) continue;
    in_preamble = false;
    state.seen.insert(*name);
    state.kept.push_back(*name);
    // The fixed row keeps its whole trimmed line, note included. Every other entry is rewritten as
    // the bare name, which drops a ".txt" suffix and a "//" note.
    state.output.push_back(fixed_name && *name == *fixed_name ? std::string(unicode::trim(entry_line))
                                                              : *name);
    std::vector<std::string> described;
    if (options.descriptions) described = description_lines(folder, *name);
    // A credit description replaces the old notes; without one, the user's own notes under the
    // entry stay.
    if (described.empty()) described = std::move(comments);
    state.output.insert(state.output.end(), described.begin(), described.end());
    state.descriptions[*name] = std::move(described);
  }
}

void append_unseen_names(const fs::path& folder, const std::vector<std::string>& names,
                         const SyncOrderOptions& options, RepairState& state) {
  std::vector<std::string> unseen;
  for (const std::string& name : names) {
    if (!state.seen.contains(name)) unseen.push_back(name);
  }
  // New names go after all kept entries, sorted case-insensitively, rather than being merged into
  // the user's order.
  sort_case_insensitive(unseen);
  for (const std::string& name : unseen) {
    if (!state.seen.insert(name).second) continue;  // listed twice by the caller
    state.output.push_back(name);
    state.kept.push_back(name);
    std::vector<std::string> described;
    if (options.descriptions) described = description_lines(folder, name);
    state.output.insert(state.output.end(), described.begin(), described.end());
    state.descriptions[name] = std::move(described);
  }
}

void insert_fixed_row(const FixedOrderRow& row, RepairState& state) {
  // Already in the file, whether kept or appended: its place stays as it is.
  if (state.seen.contains(row.name)) return;
  const std::size_t slot = fixed_row_slot(state.kept, row.name);
  state.kept.insert(state.kept.begin() + static_cast<std::ptrdiff_t>(slot), row.name);
  std::string line = format_order_row(row.name, row);
  // Drops the newline that format_order_row ends with, since output holds lines without their
  // ends.
  line.pop_back();
  auto at = state.output.end();
  // The row goes right before the entry line of the name now after it in kept, so notes under the
  // previous entry stay with that entry; with nothing after it, the row goes at the end. Example:
  // kept [synthA, piano] gives slot 1, and the row lands before the "piano" line.
  if (slot + 1 < state.kept.size()) {
    const std::string& next = state.kept[slot + 1];
    at = std::find_if(state.output.begin(), state.output.end(),
                      [&](const std::string& l) { return parse_order_entry(l) == next; });
  }
  state.output.insert(at, std::move(line));
}

// True when the measured names the file lists stand in timbre order.
bool file_follows_timbre_order(const std::vector<std::string>& kept, const std::vector<std::string>& order) {
  // Example: order [a,b,c] with kept [c,x,a] lists [c,a] against [a,c], giving false; kept [a,x,c]
  // gives true.
  const std::unordered_set<std::string> measured(order.begin(), order.end());
  std::vector<std::string> listed;
  for (const std::string& name : kept) {
    if (measured.contains(name)) listed.push_back(name);
  }
  const std::unordered_set<std::string> listed_set(listed.begin(), listed.end());
  std::vector<std::string> in_timbre_order;
  for (const std::string& name : order) {
    if (listed_set.contains(name)) in_timbre_order.push_back(name);
  }
  return listed == in_timbre_order;
}

void apply_timbre_order(const std::vector<std::string>& order, RepairState& state) {
  // Measured names move to the front in timbre order, and unmeasured names follow in their file
  // order.
  const std::vector<std::string> new_kept = apply_preferred_order(state.kept, order);
  // Blocks move whole, so each entry keeps its notes and the lines after it, and the preamble
  // stays first.
  const OrderFileLayout layout = split_order_blocks(state.output);
  std::unordered_map<std::string, const OrderBlock*> blocks;
  for (const OrderBlock& block : layout.blocks) blocks.emplace(block.name, &block);

  std::vector<std::string> rebuilt = layout.preamble;
  for (std::size_t i = 0; i < new_kept.size(); ++i) {
    // Blocks lost their trailing blanks when split, so one blank line is put back between entries
    // when the file used them.
    if (i > 0 && layout.blank_separated) rebuilt.emplace_back();
    const std::string& name = new_kept[i];
    if (auto it = blocks.find(name); it != blocks.end()) {
      rebuilt.insert(rebuilt.end(), it->second->lines.begin(), it->second->lines.end());
    } else {
      rebuilt.push_back(name);
      const std::vector<std::string>& described = state.descriptions[name];
      rebuilt.insert(rebuilt.end(), described.begin(), described.end());
    }
  }
  state.kept = new_kept;
  state.output = std::move(rebuilt);
}

}  // namespace

bool case_insensitive_less(std::string_view a, std::string_view b) { return unicode::to_lower(a) < unicode::to_lower(b); }

void sort_case_insensitive(std::vector<std::string>& names) {
  std::vector<std::pair<std::string, std::string>> keyed;
  keyed.reserve(names.size());
  // Each name is lowered once instead of at every comparison; the original moves into the pair and
  // back again.
  for (std::string& name : names) keyed.emplace_back(unicode::to_lower(name), std::move(name));
  // Stable, so names with equal lower forms, such as "Bass" and "bass", keep their input order.
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (std::size_t i = 0; i < names.size(); ++i) names[i] = std::move(keyed[i].second);
}

std::optional<std::string> parse_order_entry(std::string_view line) {
  std::string_view t = unicode::trim(line);
  if (t.empty() || t.front() == '#') return std::nullopt;
  // A "//" note is cut off, and a line that is only a note names nothing.
  if (const std::size_t slash = t.find("//"); slash != std::string_view::npos) {
    t = unicode::trim_end(t.substr(0, slash));
    if (t.empty()) return std::nullopt;
  }
  // Example: "  Grand.TXT // mine" gives "Grand".
  if (t.size() > 3 && unicode::equals_ignore_ascii_case(t.substr(t.size() - 4), ".txt")) t.remove_suffix(4);
  return std::string(t);
}

std::string refresh_order_header_line(std::string_view line) {
  const std::string_view t = unicode::trim(line);
  if (t.empty() || t.front() != '#') return std::string(line);
  std::string_view sentence = unicode::trim(t.substr(1));
  // Only the text before the first dot is compared, so the later sentences of an older header may
  // differ and the whole line is still replaced by the current header.
  if (const std::size_t dot = sentence.find('.'); dot != std::string_view::npos) sentence = sentence.substr(0, dot);
  sentence = unicode::trim(sentence);
  if (!sentence.empty() && unicode::equals_ignore_ascii_case(sentence, kHeaderFirstSentence)) {
    return "# " + std::string(ORDER_FILE_HEADER);
  }
  return std::string(line);
}

std::optional<std::string> order_entry_description(const fs::path& folder, std::string_view name) {
  const std::optional<std::string> value = credit_file::read_credit_field(folder / fs::path(name), "DESCRIPTION");
  if (!value) return std::nullopt;
  std::string_view first = *value;
  // Only the first line of the field is used, without its carriage return, so a multi-line
  // description gives a one-line note.
  if (const std::size_t nl = first.find('\n'); nl != std::string_view::npos) first = first.substr(0, nl);
  if (!first.empty() && first.back() == '\r') first.remove_suffix(1);
  first = unicode::trim(first);
  if (first.empty()) return std::nullopt;
  return std::string(first);
}

std::string format_order_entry(const fs::path& folder, std::string_view name) {
  std::string out(name);
  out += '\n';
  if (auto description = order_entry_description(folder, name)) {
    out += "# ";
    out += *description;
    out += '\n';
  }
  return out;
}

std::string format_order_row(std::string_view name, const std::optional<FixedOrderRow>& fixed_row) {
  std::string out(name);
  if (fixed_row && fixed_row->name == name) {
    out += " // ";
    out += fixed_row->description;
  }
  out += '\n';
  return out;
}

OrderFileLayout split_order_blocks(const std::vector<std::string>& lines) {
  OrderFileLayout layout;
  for (const std::string& line : lines) {
    if (std::optional<std::string> name = parse_order_entry(line)) {
      layout.blocks.push_back(OrderBlock{std::move(*name), {line}});
    } else if (layout.blocks.empty()) {
      layout.preamble.push_back(line);
    } else {
      layout.blocks.back().lines.push_back(line);
    }
  }
  for (OrderBlock& block : layout.blocks) {
    bool trimmed = false;
    while (block.lines.size() > 1 && is_blank(block.lines.back())) {
      block.lines.pop_back();
      trimmed = true;
    }
    layout.blank_separated = layout.blank_separated || trimmed;
  }
  return layout;
}

std::vector<std::string> apply_preferred_order(const std::vector<std::string>& current,
                                               const std::vector<std::string>& preferred) {
  const std::unordered_set<std::string> present(current.begin(), current.end());
  const std::unordered_set<std::string> preferred_set(preferred.begin(), preferred.end());
  std::vector<std::string> out;
  std::unordered_set<std::string> taken;
  for (const std::string& name : preferred) {
    if (present.contains(name) && taken.insert(name).second) out.push_back(name);
  }
  for (const std::string& name : current) {
    if (!preferred_set.contains(name)) out.push_back(name);
  }
  return out;
}

std::vector<std::string> sort_by_order_file(const fs::path& folder, std::string_view file_name,
                                            std::vector<std::string> names) {
  if (names.empty()) return names;
  std::vector<std::string> result;
  std::unordered_set<std::string> taken;
  const ReadOrderFile file = read_order_text(folder / fs::path(file_name));
  if (file.text) {
    const std::unordered_set<std::string> listed(names.begin(), names.end());
    for (const std::string& line : split_lines(*file.text)) {
      std::optional<std::string> name = parse_order_entry(line);
      if (name && listed.contains(*name) && taken.insert(*name).second) result.push_back(std::move(*name));
    }
  }
  std::vector<std::string> rest;
  for (std::string& name : names) {
    if (!taken.contains(name)) rest.push_back(std::move(name));
  }
  sort_case_insensitive(rest);
  result.insert(result.end(), std::make_move_iterator(rest.begin()), std::make_move_iterator(rest.end()));
  return result;
}

void rename_order_entry(const fs::path& folder, std::string_view old_name, std::string_view new_name) {
  const fs::path path = folder / kUserOrderFileName;
  auto bytes = read_file_bytes(path);
  const std::string* text = std::get_if<std::string>(&bytes);
  if (text == nullptr || !unicode::is_valid_utf8(*text)) return;
  std::vector<std::string> lines = split_lines(*text);
  auto line = std::find_if(lines.begin(), lines.end(),
                           [&](const std::string& l) { return parse_order_entry(l) == old_name; });
  if (line == lines.end()) return;

  const std::string_view old_line = *line;
  // The old line's indentation is kept; its length is the line's size minus the size of its text
  // after trim_start.
  std::string renamed(old_line.substr(0, old_line.size() - unicode::trim_start(old_line).size()));
  renamed += new_name;
  // The old "//" note, if any, follows after one space; a ".txt" suffix on the old name is not
  // carried over.
  if (const std::size_t note = old_line.find("//"); note != std::string_view::npos) {
    renamed += ' ';
    renamed += old_line.substr(note);
  }
  *line = std::move(renamed);

  std::string out;
  // split_lines dropped the carriage returns, so the file is written back with "\n" line ends, and
  // a final newline is added only when the old text ended with one.
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    out += lines[i];
  }
  if (text->ends_with('\n')) out += '\n';
  if (auto written = write_file_atomic(path, out); !written) {
    log::warn(kPresetOrderTarget, "Failed to rewrite {}: {}", path.string(), written.error().message);
  }
}

std::string repair_order_text(const fs::path& folder, std::string_view text, const std::vector<std::string>& names,
                              const SyncOrderOptions& options) {
  std::unordered_set<std::string> wanted(names.begin(), names.end());
  // The fixed row counts as wanted so that keep_wanted_entries keeps it where the user put it,
  // even though no folder has its name.
  if (options.fixed_row) wanted.insert(options.fixed_row->name);

  RepairState state;
  keep_wanted_entries(folder, split_lines(text), wanted, options, state);
  append_unseen_names(folder, names, options, state);
  if (options.fixed_row) insert_fixed_row(*options.fixed_row, state);
  // Timbre order is applied only when forced or when the file still lists the measured names in
  // timbre order, so a user's own reordering of them stays.
  if (options.timbre && !options.timbre->order.empty() &&
      (options.timbre->forced || file_follows_timbre_order(state.kept, options.timbre->order))) {
    apply_timbre_order(options.timbre->order, state);
  }
  return join_lines(state.output);
}

void sync_order_file(const fs::path& folder, const std::vector<std::string>& names, const SyncOrderOptions& options) {
  const fs::path path = folder / kOrderFileName;
  // A top or category folder of the user's library can be a link into the
  // shipped library, whose files stay as they ship.
  if (paths_log::app_paths::lies_in_shipped_audio_dir(path)) {
    log::info(kPresetOrderTarget, "{} lies in the shipped library and is left as it ships", path.string());
    return;
  }
  const ReadOrderFile file = read_order_text(path);
  if (file.text) {
    const std::string repaired = repair_order_text(folder, *file.text, names, options);
    // A file that is already in line is never rewritten.
    if (repaired == *file.text) return;
    // The user may edit the file at any moment: the repair goes in only while
    // the file still holds the text it was made from. An edit saved meanwhile
    // stays, and the next pass repairs that.
    const sidecar_files::PlannedWrite repair{path, file.bytes, repaired};
    // One planned write, guarded by the bytes first read; on failure the file stays for the next
    // pass.
    if (const auto written = sidecar_files::write_library_files({&repair, 1}).front(); !written.ok()) {
      log::warn(kPresetOrderTarget, "{} left for the next pass: {}", path.string(), written.error().full_text());
    }
  } else if (file.missing) {
    write_new_order_file(folder, names, options);
  } else {
    // An order file that exists but cannot be read is the user's: never replace it.
    log::warn(kPresetOrderTarget, "Failed to read {}: {}", path.string(), file.error);
  }
}

}  // namespace quiravo::catalogue::preset_order
