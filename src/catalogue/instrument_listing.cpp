/*
 * Reads the instrument.json of each instrument folder under the primary library and the second
 * audio location into listing entries. read_listing_sidecars parses each file and tags it with the
 * folder's category word and a 16-bit tone. collect_library_instruments runs it on both roots and
 * lets entries from the second location replace primary entries with the same tone.
 */
#include "catalogue/instrument_listing.h"

#include <algorithm>
#include <unordered_set>

#include "paths_log/app_paths.h"
#include "common/log.h"
#include "common/read_file.h"
#include "catalogue/folder_vocabulary.h"
#include "catalogue/instrument_walk.h"
#include "catalogue/sidecar_edit.h"

namespace quiravo::catalogue {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kInstrumentListingTarget = "quiravo::sample_loader::discovery";

std::uint16_t listing_tone(const json::Value& document) {
  const json::Value* tone = document.find("coreTone");
  // Only an unsigned coreTone counts, and its low 16 bits are kept, so 65537 lists as 1; anything
  // else lists as 0.
  if (tone == nullptr || !tone->is_unsigned()) return 0;
  return static_cast<std::uint16_t>(tone->as_unsigned() & 0xFFFFu);
}

}  // namespace

std::vector<InstrumentListing> read_listing_sidecars(const fs::path& root, const std::vector<fs::path>& folders) {
  std::vector<InstrumentListing> out;
  for (const fs::path& relative : folders) {
    const fs::path file = root / relative / "instrument.json";
    auto text = read_file(file);
    if (!text) continue;
    auto document = json::parse(*text);
    if (!document) {
      log::warn(kInstrumentListingTarget, "[discovery] bad instrument.json at {}: {}", file.string(), document.error().message);
      continue;
    }
    const std::uint16_t tone = listing_tone(*document);
    out.push_back({category_of_folder(relative), std::move(*document), tone});
  }
  return out;
}

std::vector<InstrumentListing> collect_library_instruments() {
  std::vector<InstrumentListing> primary;
  // Without a primary library the list starts empty, and the second location can still fill it.
  if (auto root = paths_log::app_paths::find_audio_dir()) primary = read_listing_sidecars(*root, collect_instrument_folders(*root, *root));
  const auto second_root = paths_log::app_paths::second_audio_root();
  if (!second_root) return primary;

  std::vector<fs::path> folders = collect_instrument_folders(*second_root, *second_root);
  // Only folders under a category folder of the second location are read; the primary library
  // keeps all of its folders.
  std::erase_if(folders, [](const fs::path& p) { return !starts_in_category_folder(p); });
  std::vector<InstrumentListing> second = read_listing_sidecars(*second_root, folders);

  std::unordered_set<std::uint16_t> second_tones;
  for (const auto& entry : second) second_tones.insert(entry.tone);
  // Tones compare by their 16-bit value, and tone 0 takes part too: one second-location entry
  // without a coreTone drops every primary entry without one.
  std::erase_if(primary, [&](const InstrumentListing& e) { return second_tones.count(e.tone) != 0; });
  std::move(second.begin(), second.end(), std::back_inserter(primary));
  return primary;
}

}  // namespace quiravo::catalogue
