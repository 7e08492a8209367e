// Fuzz target for the readers of outside files: the pack index, samples.json
// with its trailing-comma repair, loops.json and the typed instrument.json.
// The first byte picks the reader; the rest is the file's text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/json_read.h"
#include "common/json_write.h"
#include "file_access/quiravo_pack.h"
#include "catalogue/instrument_sidecar.h"
#include "catalogue/samples_sidecar.h"

namespace {

using namespace quiravo;

void check(bool condition) {
  if (!condition) std::abort();
}

void fuzz_pack_index(std::string_view text) {
  // Pretend the data area is as long as the index, so offsets are tested both ways.
  auto pack = file_access::quiravo_pack::parse_pack_index("fuzz.quiravo", text, 16 + 2 * text.size());
  if (!pack) return;
  for (const auto& [path, member] : pack->members) {
    check(file_access::quiravo_pack::is_canonical_member_path(path));
    check(member.offset + member.length <= pack->size);
  }
  for (const auto& folder : pack->folders) check(file_access::quiravo_pack::is_canonical_member_path(folder));
}

void fuzz_samples(std::string_view text) {
  auto doc = json::parse(text);
  if (!doc) {
    const std::string repaired = catalogue::remove_trailing_commas(text);
    doc = json::parse(repaired);
    if (!doc) return;
    // What the repair writes back must read as the same document.
    auto again = json::parse(json::to_pretty_file(*doc));
    check(again.ok() && *again == *doc);
  }
  const catalogue::SamplesSidecar sidecar = catalogue::samples_sidecar_from_document(*doc);
  for (const auto& [stem, meta] : sidecar.entries) {
    if (meta.loop_dips) check(meta.loop_dips->size() <= catalogue::kMaxLoopDips);
  }
}

void fuzz_loops(std::string_view text) {
  auto pairs = catalogue::parse_loops_file(text);
  if (!pairs) return;
  for (const auto& [key, pair] : *pairs) check(pair.first < pair.second);
}

void fuzz_instrument(std::string_view text) { (void)catalogue::parse_sidecar_file(text); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] & 3) {
    case 0: fuzz_pack_index(text); break;
    case 1: fuzz_samples(text); break;
    case 2: fuzz_loops(text); break;
    default: fuzz_instrument(text); break;
  }
  return 0;
}
