// Repair passes 2 to 5: the type word, the piano behaviour, the mono sections
// and the tuning variation.
#include <array>

#include "common/debug_quote.h"
#include "common/json_read.h"
#include "common/log.h"
#include "catalogue/generated_sidecars.h"
#include "catalogue/instrument_walk.h"
#include "catalogue/sidecar_sync.h"
#include "catalogue/sidecar_sync_rewrite.h"

namespace quiravo::catalogue {
namespace fs = std::filesystem;
using sidecar_sync::kSubInstrumentFolders;
using sidecar_sync::kTarget;
using sidecar_sync::rewrite_instrument_json;

namespace {

// An empty path stands in when path_relative_below gives none, so the type lookups still run for
// that folder.
fs::path relative_to_root(const fs::path& folder, const fs::path& root) {
  return path_relative_below(folder, root).value_or(fs::path());
}

// A null pointer counts as not an integer, so an absent key and a key of the wrong kind are
// handled alike.
bool is_non_negative_integer(const json::Value* value) { return value != nullptr && value->is_unsigned(); }

}  // namespace

// A type already stored as a string is kept, except "wind" when the folder says Harmonica; a
// missing type or one of another kind is overwritten. The "stamped" line is logged only when the
// file was really rewritten.
void stamp_type_file(const fs::path& instrument_json, InstrumentType type) {
  const std::string_view word = instrument_type_word(type);
  const bool written = rewrite_instrument_json(instrument_json, "[inst-type] ", [&](json::Value& root) {
    const json::Value* current = root.find("type");
    if (current != nullptr && current->is_string()) {
      if (current->as_string() != "wind" || type != InstrumentType::Harmonica) return false;
      log::info(kTarget, "[inst-type] re-stamped {} wind\u2192harmonica", debug_quote(instrument_json));
    }
    root.set("type", word);
    return true;
  });
  if (written) log::info(kTarget, "[inst-type] stamped {} type={}", debug_quote(instrument_json), word);
}

// Walks the library itself; the two-argument form lets several passes share one walk.
void sync_instrument_type(const fs::path& root) { sync_instrument_type(root, walk_instrument_folders(root)); }

// Each folder, and each sub-instrument folder that may_hold_folder allows, gets its own type from
// the category and its path below the root with the sub name appended, e.g. "x" and "x/hi"; None
// leaves that file untouched.
void sync_instrument_type(const fs::path& root, const InstrumentFolders& folders) {
  for (const InstrumentFolder& entry : folders) {
    const fs::path relative = relative_to_root(entry.folder, root);
    if (const InstrumentType type = instrument_type_for_folder(entry.category, relative); type != InstrumentType::None) {
      stamp_type_file(entry.folder / "instrument.json", type);
    }
    for (std::string_view sub : kSubInstrumentFolders) {
      if (!may_hold_folder(entry, sub)) continue;
      const InstrumentType type = instrument_type_for_folder(entry.category, relative / sub);
      if (type != InstrumentType::None) stamp_type_file(entry.folder / sub / "instrument.json", type);
    }
  }
}

void sync_piano_behavior(const fs::path& root) { sync_piano_behavior(root, walk_instrument_folders(root)); }

void sync_piano_behavior(const fs::path& /*root*/, const InstrumentFolders& folders) {
  for (const InstrumentFolder& entry : folders) {
    // Folders for which min_hold_defaults gives nothing are skipped whole, even piano ones; a
    // non-UTF-8 folder name is looked up as an empty name.
    const auto holds = min_hold_defaults(entry.category, sidecar_sync::folder_name(entry.folder).value_or(""));
    if (!holds) continue;
    const bool piano = instrument_type_from_category(entry.category) == InstrumentType::Piano;
    const fs::path path = entry.folder / "instrument.json";
    const bool written = rewrite_instrument_json(path, "[piano-heal] ", [&](json::Value& document) {
      // An empty behavior object inserted here reaches disk only if something else changes too,
      // since the file is written only when the edit returns true.
      json::Value* behavior = sidecar_sync::container_mut(document, "behavior");
      if (behavior == nullptr) return false;
      bool changed = false;
      if (piano) {
        const json::Value* family = behavior->find("pianoFamily");
        // False, a string or a number under pianoFamily is replaced; only boolean true is left as
        // it is.
        if (family == nullptr || !family->is_bool() || !family->as_bool()) {
          behavior->set("pianoFamily", true);
          changed = true;
        }
      }
      // Each hold gets its default only when absent or not a non-negative integer: 250 is kept,
      // while -5 or "300" is replaced.
      for (const auto& [key, value] : {std::pair{"minHoldMsLow", holds->first}, std::pair{"minHoldMsHigh", holds->second}}) {
        if (!is_non_negative_integer(behavior->find(key))) {
          behavior->set(key, value);
          changed = true;
        }
      }
      return changed;
    });
    if (written) log::info(kTarget, "[piano-heal] fixed pianoFamily/minHold for {}", debug_quote(path));
  }
}

// Only documents whose top-level id is exactly one of these three ids are touched, and an existing
// monoSection of any value, even false, is left alone.
void seed_mono_section_file(const fs::path& instrument_json) {
  static constexpr std::array<std::string_view, 3> kSectionIds = {"strquartet", "horns", "cello"};
  const bool written = rewrite_instrument_json(instrument_json, "[mono-section] ", [&](json::Value& document) {
    const json::Value* id = document.find("id");
    if (id == nullptr || !id->is_string()) return false;
    if (std::find(kSectionIds.begin(), kSectionIds.end(), id->as_string()) == kSectionIds.end()) return false;
    json::Value* behavior = sidecar_sync::container_mut(document, "behavior");
    if (behavior == nullptr || behavior->contains("monoSection")) return false;
    behavior->set("monoSection", true);
    return true;
  });
  if (written) log::info(kTarget, "[mono-section] seeded monoSection=true for {}", debug_quote(instrument_json));
}

void sync_mono_section(const fs::path& root) { sync_mono_section(root, walk_instrument_folders(root)); }

void sync_mono_section(const fs::path& /*root*/, const InstrumentFolders& folders) {
  for (const InstrumentFolder& entry : folders) {
    seed_mono_section_file(entry.folder / "instrument.json");
    for (std::string_view sub : kSubInstrumentFolders) {
      if (may_hold_folder(entry, sub)) seed_mono_section_file(entry.folder / sub / "instrument.json");
    }
  }
}

void sync_tuning_variation(const fs::path& root) { sync_tuning_variation(root, walk_instrument_folders(root)); }

// Only the top-level instrument.json of each folder is seeded, not its sub-instrument files; any
// existing varyTuneCents, whatever its kind, is kept.
void sync_tuning_variation(const fs::path& /*root*/, const InstrumentFolders& folders) {
  for (const InstrumentFolder& entry : folders) {
    const std::optional<double> cents = tuning_variation_default(entry.category);
    if (!cents) continue;
    const fs::path path = entry.folder / "instrument.json";
    const bool written = rewrite_instrument_json(path, "[tune-vary-heal] ", [&](json::Value& document) {
      json::Value* behavior = sidecar_sync::container_mut(document, "behavior");
      if (behavior == nullptr || behavior->contains("varyTuneCents")) return false;
      behavior->set("varyTuneCents", *cents);
      return true;
    });
    if (written) {
      log::info(kTarget, "[tune-vary-heal] seeded varyTuneCents={} for {}", json::display_f64(*cents), debug_quote(path));
    }
  }
}

}  // namespace quiravo::catalogue
