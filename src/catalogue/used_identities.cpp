/*
 * Gathers the tone numbers and instrument ids already present in a library's instrument.json
 * files, then hands out new ones from those sets. Each allocation inserts what it returns, so
 * later calls against the same sets never repeat it.
 */
#include "catalogue/used_identities.h"

#include "common/json_read.h"
#include "common/read_file.h"
#include "common/unicode.h"
#include "catalogue/instrument_walk.h"
#include "catalogue/sidecar_edit.h"

namespace quiravo::catalogue {
namespace fs = std::filesystem;

UsedIdentities collect_used_identities(const fs::path& root) {
  UsedIdentities used;
  for (const fs::path& relative : collect_instrument_folders(root, root)) {
    auto text = read_file(root / relative / "instrument.json");
    if (!text) continue;
    auto document = json::parse(*text);
    if (!document || !document->is_object()) continue;
    // Only an unsigned JSON value counts; a negative or fractional "coreTone" is ignored, and the
    // id is read on its own, so either may be recorded without the other.
    if (const json::Value* tone = document->find("coreTone"); tone != nullptr && tone->is_unsigned()) {
      used.tones.insert(tone->as_unsigned());
    }
    if (const json::Value* id = document->find("id"); id != nullptr && id->is_string()) used.ids.insert(id->as_string());
  }
  return used;
}

// Example: used {256, 257, 259}, counter 256: returns 258 and leaves the counter at 259, so the
// next call skips 259 and returns 260.
std::uint64_t allocate_tone(std::set<std::uint64_t>& used_tones, std::uint64_t& next_free_tone) {
  while (used_tones.count(next_free_tone) != 0) ++next_free_tone;
  const std::uint64_t tone = next_free_tone++;
  used_tones.insert(tone);
  return tone;
}

// Example: base "Piano" taken, category "keys": "Piano-keys"; if that is also taken, "Piano-300"
// for tone 300, inserted without checking the set again.
std::string unique_instrument_id(std::set<std::string, std::less<>>& used_ids, std::string_view base,
                                 std::string_view category, std::uint64_t tone) {
  std::string id(base);
  if (used_ids.count(id) != 0) {
    id = std::string(base) + "-" + std::string(category);
    if (used_ids.count(id) != 0) id = std::string(base) + "-" + std::to_string(tone);
  }
  used_ids.insert(id);
  return id;
}

std::string folder_base_name(const fs::path& folder) {
  fs::path name = folder.filename();
  // A path ending in a separator has an empty filename, so "lib/Piano/" yields "Piano".
  if (name.empty()) name = folder.parent_path().filename();
  const std::string& text = name.native();
  return !text.empty() && unicode::is_valid_utf8(text) ? text : std::string("instrument");
}

}  // namespace quiravo::catalogue
