/*
 * Finds the loop-analysis trigger files (extend and add-loops JSON files) in sample folders and
 * walks the folders below a root on the real file system. Both walks follow links but enter each
 * folder only once, keyed by its device and inode, and they take children in a fixed sorted order.
 * check_folder_analysable decides whether a folder can be analysed at all. read_triggers captures
 * each trigger's text before a run, so that consume_trigger can delete a trigger afterwards only
 * if it was not rewritten in the meantime.
 */
#include "catalogue/loop_triggers.h"

#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <utility>

#include "common/json_read.h"
#include "common/log.h"
#include "common/os_error.h"
#include "common/read_file.h"
#include "common/unicode.h"
#include "catalogue/folder_vocabulary.h"
#include "file_access/name_text.h"
#include "file_access/vfs.h"

namespace quiravo::catalogue {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLoopTriggersTarget = "quiravo::sample_loader::analysis";

// Types come from stat, not from the listing, so a link to a folder counts as a folder and a link
// to a regular file counts as a file.
struct RealEntry {
  fs::path path;
  std::string name;
  bool is_dir = false;   // links followed
  bool is_file = false;  // a regular file, links followed
};

// The folder's entries on the real file system, in listing order.
std::vector<RealEntry> list_real(const fs::path& folder) {
  std::vector<RealEntry> out;
  auto listing = file_access::vfs::DirListing::open(folder);
  if (!listing) return out;
  while (auto entry = listing->next()) {
    struct stat st {};
    // A broken link or an entry that vanished after listing fails stat and is dropped.
    if (::stat(entry->path.c_str(), &st) != 0) continue;
    out.push_back({entry->path, entry->name, S_ISDIR(st.st_mode), S_ISREG(st.st_mode)});
  }
  return out;
}

// A folder's identity on disk, so a walk that follows links enters it once.
using FolderId = std::pair<dev_t, ino_t>;

// Returns false both for a folder already entered and for one that cannot be stat'ed, so a walk
// skips either one together with everything below it.
bool first_visit(std::set<FolderId>& visited, const fs::path& folder) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return false;
  return visited.insert({st.st_dev, st.st_ino}).second;
}

// Hidden names, names that are not valid UTF-8 and reserved folder names are never entered.
bool is_walkable_name(std::string_view name) {
  return unicode::is_valid_utf8(name) && !name.empty() && name.front() != '.' && !is_reserved_folder_name(name);
}

std::vector<fs::path> list_triggers(const fs::path& folder, TriggerKind kind) {
  std::vector<fs::path> out;
  for (const RealEntry& e : list_real(folder)) {
    if (e.is_file && trigger_kind_of(e.name) == kind) out.push_back(e.path);
  }
  // Sorted by path, so the result does not depend on the order the file system lists entries.
  std::sort(out.begin(), out.end());
  return out;
}

bool has_trigger(const fs::path& folder, TriggerKind kind) {
  if (list_triggers(folder, kind).empty()) return false;
  // A trigger in a filemap folder is only warned about; the file stays on disk, and the folder
  // reports no trigger.
  if (has_filemap(folder)) {
    log::warn(kLoopTriggersTarget,
              "[loops] {} carries an {} trigger but is an EXTERNAL (filemap) folder \u2014 ignored and kept in place "
              "(external analysis is phase 2)",
              unicode::from_utf8_lossy(folder.native()), trigger_word(kind));
    return false;
  }
  return true;
}

void collect_below(const fs::path& dir, std::vector<fs::path>& out, std::set<FolderId>& visited) {
  std::vector<fs::path> subfolders;
  for (const RealEntry& e : list_real(dir)) {
    if (e.is_dir && is_walkable_name(e.name)) subfolders.push_back(e.path);
  }
  std::sort(subfolders.begin(), subfolders.end());
  // The walk is depth first over sorted paths and descends into every subfolder, including ones
  // that hold an instrument.json, even though those are never collected themselves.
  for (const fs::path& sub : subfolders) {
    if (!first_visit(visited, sub)) continue;
    std::error_code ec;
    // An error while checking counts as no instrument.json, so such a folder can still be
    // collected if it holds a trigger.
    const bool has_instrument = fs::exists(sub / "instrument.json", ec);
    if (!has_instrument && (!list_triggers(sub, TriggerKind::Extend).empty() ||
                            !list_triggers(sub, TriggerKind::AddLoops).empty())) {
      out.push_back(sub);
    }
    collect_below(sub, out, visited);
  }
}

// Digit-only names first, by number (compared as digit strings, so no length
// limit), then the rest by bytes; ties by path.
bool walk_order(const fs::path& a, const fs::path& b) {
  const std::string na = a.filename().native();
  const std::string nb = b.filename().native();
  const bool da = file_access::all_ascii_digits(na), db = file_access::all_ascii_digits(nb);
  if (da != db) return da;
  if (da) {
    // Leading zeros are stripped, and min turns an all-zero name into the empty string. For
    // example, "007" against "10" compares "7" with "10": the shorter is smaller, so "007" comes
    // first. "7" and "007" tie and fall back to comparing whole paths.
    const std::string_view ta = std::string_view(na).substr(std::min(na.find_first_not_of('0'), na.size()));
    const std::string_view tb = std::string_view(nb).substr(std::min(nb.find_first_not_of('0'), nb.size()));
    if (ta.size() != tb.size()) return ta.size() < tb.size();
    if (ta != tb) return ta < tb;
  } else if (na != nb) {
    return na < nb;
  }
  return a < b;
}

void walk_below(const fs::path& dir, const std::function<void(const fs::path&)>& visit, std::set<FolderId>& visited) {
  std::vector<fs::path> subfolders;
  for (const RealEntry& e : list_real(dir)) {
    // A folder named "x" in either case is skipped together with its whole subtree.
    if (e.is_dir && is_walkable_name(e.name) && !unicode::equals_ignore_ascii_case(e.name, "x")) subfolders.push_back(e.path);
  }
  std::sort(subfolders.begin(), subfolders.end(), walk_order);
  for (const fs::path& sub : subfolders) {
    if (!first_visit(visited, sub)) continue;
    // Each folder is visited before its own children.
    visit(sub);
    walk_below(sub, visit, visited);
  }
}

}  // namespace

std::string normalise_trigger_name(std::string_view file_name) {
  // For example, "Extend-Loops.json" becomes "extendloops.json", which matches the extend kind.
  std::string lowered = unicode::to_lower(unicode::from_utf8_lossy(file_name));
  std::erase_if(lowered, [](char c) { return c == ' ' || c == '-' || c == '_'; });
  return lowered;
}

std::optional<TriggerKind> trigger_kind_of(std::string_view file_name) {
  const std::string name = normalise_trigger_name(file_name);
  if (name == "extendloops.json" || name == "extend.json") return TriggerKind::Extend;
  if (name == "addloops.json") return TriggerKind::AddLoops;
  return std::nullopt;
}

std::string_view trigger_word(TriggerKind kind) { return kind == TriggerKind::Extend ? "extend" : "add_loops"; }

std::vector<fs::path> list_extend_triggers(const fs::path& folder) { return list_triggers(folder, TriggerKind::Extend); }
std::vector<fs::path> list_add_loops_triggers(const fs::path& folder) {
  return list_triggers(folder, TriggerKind::AddLoops);
}

bool has_extend_trigger(const fs::path& folder) { return has_trigger(folder, TriggerKind::Extend); }
bool has_add_loops_trigger(const fs::path& folder) { return has_trigger(folder, TriggerKind::AddLoops); }

void collect_trigger_folders(const fs::path& dir, std::vector<fs::path>& out) {
  std::set<FolderId> visited;
  (void)first_visit(visited, dir);
  collect_below(dir, out, visited);
}

void walk_subfolders(const fs::path& dir, const std::function<void(const fs::path&)>& visit) {
  std::set<FolderId> visited;
  (void)first_visit(visited, dir);
  walk_below(dir, visit, visited);
}

bool check_folder_analysable(const fs::path& folder) {
  const std::string shown = unicode::from_utf8_lossy(folder.native());
  if (has_filemap(folder)) {
    log::warn(kLoopTriggersTarget, "[loops] {} is an EXTERNAL (filemap) folder \u2014 not analyzed", shown);
    return false;
  }
  // A folder served from a pack is refused even when it also has loose files.
  if (file_access::vfs::pack_for_folder(folder)) {
    log::warn(kLoopTriggersTarget,
              "[loops] {} is a PACKED (.quiravo) folder \u2014 release/loop analysis needs the loose folder: unpack, "
              "analyse, repack",
              shown);
    return false;
  }
  // Only the folder's own entries count: it needs a regular file, or a link to one, with a
  // numbered sample name.
  for (const RealEntry& e : list_real(folder)) {
    if (e.is_file && is_numbered_sample(e.name)) return true;
  }
  return false;
}

namespace {

bool keeps_points(const std::string& text) {
  auto document = json::parse(text);
  // Text that does not parse or is not a JSON object never asks to keep points.
  if (!document || !document->is_object()) return false;
  const json::Value* keep = document->find("keepPoints");
  return keep != nullptr && keep->get_bool() == true;
}

}  // namespace

std::vector<TriggerRead> read_triggers(const std::vector<fs::path>& triggers) {
  std::vector<TriggerRead> out;
  out.reserve(triggers.size());
  for (const fs::path& trigger : triggers) {
    auto text = read_file(trigger);
    // An unreadable trigger is kept in the list with no text, and consume_trigger handles that
    // case later.
    out.push_back(TriggerRead{trigger, text ? std::optional(std::move(*text)) : std::nullopt});
  }
  return out;
}

bool extend_triggers_keep_points(const std::vector<TriggerRead>& triggers) {
  return std::any_of(triggers.begin(), triggers.end(),
                     [](const TriggerRead& trigger) { return trigger.text && keeps_points(*trigger.text); });
}

void consume_trigger(const fs::path& file) {
  std::error_code ec;
  const std::string shown = unicode::from_utf8_lossy(file.native());
  // remove reports false with no error when the file is already gone; that case is then logged as
  // no such file.
  if (fs::remove(file, ec) && !ec) {
    log::info(kLoopTriggersTarget, "[loops] consumed trigger {}", shown);
  } else {
    if (!ec) ec = std::make_error_code(std::errc::no_such_file_or_directory);
    log::warn(kLoopTriggersTarget, "[loops] could not consume trigger {}: {}", shown, os_error_text(ec.value()));
  }
}

void consume_trigger(const TriggerRead& trigger) {
  // The runs take minutes; a trigger written again meanwhile asks for a run
  // they did not make.
  auto now = read_file(trigger.path);
  // A trigger that now reads differently is kept. So is one that had no text before and is
  // readable now, because none differs from any text. A trigger that cannot be read now goes on to
  // removal.
  if (now && trigger.text != *now) {
    log::info(kLoopTriggersTarget, "[loops] trigger {} was changed during the run \u2014 kept for the next start",
              unicode::from_utf8_lossy(trigger.path.native()));
    return;
  }
  consume_trigger(trigger.path);
}

}  // namespace quiravo::catalogue
