/*
 * Compares the number of samples an instrument expects with the number on disk.
 * read_instrument_json_summary scans every sample folder of the instrument. An external map, when
 * present, decides what is expected; without one, a sampleCount stored under "behavior" in
 * instrument.json does. When neither exists, the count found now is written into the file and used
 * on later calls. sample_report_json turns the summary, or its absence, into the status JSON.
 */
#include "catalogue/sample_summary.h"

#include <algorithm>
#include <limits>

#include "common/json_read.h"
#include "common/read_file.h"
#include "common/unicode.h"
#include "catalogue/filemap.h"
#include "catalogue/folder_vocabulary.h"
#include "catalogue/scan.h"
#include "catalogue/sidecar_edit.h"

namespace quiravo::catalogue {
namespace fs = std::filesystem;
namespace {

std::optional<json::Value> read_document(const fs::path& file) {
  auto text = read_file(file);
  if (!text) return std::nullopt;
  auto document = json::parse(*text);
  if (!document) return std::nullopt;
  return std::move(*document);
}

// The "name" member wins. Otherwise the folder's last name is used, taken from the parent when a
// trailing separator leaves filename() empty, and converted lossily to UTF-8.
std::string instrument_name(const fs::path& folder, const std::optional<json::Value>& document) {
  if (document && document->is_object()) {
    if (const json::Value* name = document->find("name"); name != nullptr && name->is_string()) return name->as_string();
  }
  fs::path last = folder.filename();
  if (last.empty()) last = folder.parent_path().filename();
  return unicode::from_utf8_lossy(last.native());
}

// None when there is no document, no behavior object, no sampleCount, or a value get_u64 rejects.
std::optional<std::uint64_t> stored_sample_count(const std::optional<json::Value>& document) {
  if (!document || !document->is_object()) return std::nullopt;
  const json::Value* behavior = document->find("behavior");
  const json::Value* count = behavior != nullptr ? behavior->find("sampleCount") : nullptr;
  return count != nullptr ? count->get_u64() : std::nullopt;
}

// Read, parse and write failures leave the file as it was; nobody is told.
void store_sample_count(const fs::path& file, std::uint64_t found) {
  (void)edit_instrument_json(file, [found](json::Value& document) -> Result<bool> {
    json::Value* behavior = behavior_object_mut(document);
    if (behavior == nullptr) return false;
    behavior->set("sampleCount", found);
    return true;
  });
}

// Saturates instead of wrapping: 5,000,000,000 becomes 4,294,967,295.
std::uint32_t count32(std::uint64_t n) {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(n, std::numeric_limits<std::uint32_t>::max()));
}

}  // namespace

std::optional<InstrumentSampleSummary> read_instrument_json_summary(const fs::path& folder) {
  std::uint64_t found = 0;
  std::uint64_t mapped = 0;
  std::uint64_t missing = 0;
  bool map_seen = false;
  for (const fs::path& dir : instrument_sample_dirs(folder)) {
    const SampleScan scan = scan_instrument_samples(dir);
    found += scan.entries.size();
    if (scan.resolved) {
      // A map's resolved and missing entries together are its entries.
      mapped += scan.resolved->size() + scan.missing.size();
      missing += scan.missing.size();
      map_seen = true;
    }
  }
  const fs::path file = folder / "instrument.json";
  const std::optional<json::Value> document = read_document(file);
  const std::string name = instrument_name(folder, document);

  if (map_seen) {
    // A map with no entries gives no summary.
    if (mapped == 0) return std::nullopt;
    // The scan already lists the map's present files among those found, so only
    // the entries not found are added to what the instrument expects.
    return InstrumentSampleSummary{name, count32(found + missing), count32(found), true};
  }
  if (const auto expected = stored_sample_count(document)) {
    // Nothing is missing: e.g. stored 88 and found 90 gives none.
    if (found >= *expected) return std::nullopt;
    return InstrumentSampleSummary{name, count32(*expected), count32(found), false};
  }
  // On a first visit with no map and no stored count, the current count is recorded as the
  // expectation and nothing is reported.
  store_sample_count(file, found);
  return std::nullopt;
}

std::string sample_report_json(const fs::path& folder) {
  const auto summary = read_instrument_json_summary(folder);
  if (!summary) return filemap::external_map_status_json(std::nullopt);
  return filemap::external_map_status_json(
      filemap::ExternalMapStatus{summary->name, summary->expected, summary->found, summary->from_map});
}

}  // namespace quiravo::catalogue
