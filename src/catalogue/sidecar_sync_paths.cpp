// Repair passes 10 and 11: the "name" and "libraryPath" keys taken from where
// the folder stands. A choir section writes them into its S, A, T and B files,
// a split instrument into its hi and lo files, anything else into its own.
#include <vector>

#include "common/debug_quote.h"
#include "common/json_read.h"
#include "common/log.h"
#include "common/unicode.h"
#include "catalogue/folder_vocabulary.h"
#include "catalogue/instrument_walk.h"
#include "catalogue/sidecar_sync.h"
#include "catalogue/sidecar_sync_rewrite.h"

namespace quiravo::catalogue {
namespace fs = std::filesystem;
using sidecar_sync::kTarget;
using sidecar_sync::rewrite_instrument_json;

namespace {

// A file to update and the exact text that file should end up holding.
struct Target {
  fs::path instrument_json;
  std::string text;
};

struct Suffixes {
  std::string_view s, a, t, b, hi, lo;
};

// The S/A/T/B test comes first. A hi/lo split is used only when both members hold numbered
// samples; otherwise the folder's own instrument.json gets the text unchanged.
std::vector<Target> targets_for(const fs::path& folder, const std::string& text, const Suffixes& suffix) {
  const auto file = [&](std::string_view sub) { return folder / sub / "instrument.json"; };
  if (is_satb_folder(folder)) {
    return {{file("S"), text + std::string(suffix.s)},
            {file("A"), text + std::string(suffix.a)},
            {file("T"), text + std::string(suffix.t)},
            {file("B"), text + std::string(suffix.b)}};
  }
  if (has_numbered_samples(folder / "hi") && has_numbered_samples(folder / "lo")) {
    return {{file("hi"), text + std::string(suffix.hi)}, {file("lo"), text + std::string(suffix.lo)}};
  }
  return {{folder / "instrument.json", text}};
}

// Sets a root string key unless it already holds exactly that text.
bool sync_root_text(const fs::path& path, std::string_view key, std::string_view text, std::string_view tag) {
  return rewrite_instrument_json(path, tag, [&](json::Value& document) {
    const json::Value* current = document.find(key);
    // An equal string means no rewrite; a missing key or a key of another type is replaced.
    if (current != nullptr && current->is_string() && current->as_string() == text) return false;
    document.set(std::string(key), text);
    return true;
  });
}

// The relative path's UTF-8 components joined with "/".
std::string library_path_of(const fs::path& relative) {
  std::string out;
  for (const fs::path& part : relative) {
    // Parts that are not UTF-8, and empty parts, are dropped, so "melody/Flute" stays as it is
    // while a bad component just shortens the path.
    if (!unicode::is_valid_utf8(part.native()) || part.empty()) continue;
    if (!out.empty()) out += '/';
    out += part.native();
  }
  return out;
}

}  // namespace

void sync_name_file(const fs::path& instrument_json, std::string_view name) {
  if (sync_root_text(instrument_json, "name", name, "[name-sync] ")) {
    log::info(kTarget, "[name-sync] {} name -> {}", debug_quote(instrument_json), debug_quote(name));
  }
}

void sync_library_path_file(const fs::path& instrument_json, std::string_view library_path) {
  if (sync_root_text(instrument_json, "libraryPath", library_path, "[path-sync] ")) {
    log::info(kTarget, "[path-sync] {} libraryPath -> {}", debug_quote(instrument_json), debug_quote(library_path));
  }
}

void sync_instrument_names(const fs::path& root) { sync_instrument_names(root, walk_instrument_folders(root)); }

void sync_instrument_names(const fs::path& /*root*/, const InstrumentFolders& folders) {
  // The order is S, A, T, B, hi, lo. These suffixes match the names generation gives, such as
  // "Choir alto" or "Piano lo", so freshly generated files need no rewrite.
  static constexpr Suffixes kNameSuffixes{"", " alto", " tenor", " bass", "", " lo"};
  for (const InstrumentFolder& entry : folders) {
    // Underscores become spaces here just as in generation.
    std::string display = sidecar_sync::folder_name(entry.folder).value_or("");
    for (char& c : display) {
      if (c == '_') c = ' ';
    }
    for (const Target& target : targets_for(entry.folder, display, kNameSuffixes)) {
      sync_name_file(target.instrument_json, target.text);
    }
  }
}

void sync_library_paths(const fs::path& root) { sync_library_paths(root, walk_instrument_folders(root)); }

void sync_library_paths(const fs::path& root, const InstrumentFolders& folders) {
  // With "melody/Choir", the soprano file gets "melody/Choir/S" and the lo member of a pair gets
  // ".../lo".
  static constexpr Suffixes kPathSuffixes{"/S", "/A", "/T", "/B", "/hi", "/lo"};
  for (const InstrumentFolder& entry : folders) {
    const std::optional<fs::path> relative = path_relative_below(entry.folder, root);
    if (!relative) continue;
    const std::string library_path = library_path_of(*relative);
    // A folder whose path has no usable component gets no libraryPath at all rather than an empty
    // one.
    if (library_path.empty()) continue;
    for (const Target& target : targets_for(entry.folder, library_path, kPathSuffixes)) {
      sync_library_path_file(target.instrument_json, target.text);
    }
  }
}

}  // namespace quiravo::catalogue
