#include "trim_merge.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <optional>

#include "atomic_write.h"
#include "audio_files.h"
#include "decode.h"
#include "file_read.h"
#include "folder_samples.h"
#include "level_scan.h"
#include "sample_sidecar_io.h"
#include "saturate.h"
#include "sidecar_lock.h"
#include "text.h"

namespace relprobe {
namespace {

namespace io = sample_sidecar_io;
using io::Json;
namespace fs = std::filesystem;

// Sets the trims of one sample; true when its entry received them (an entry that
// holds something other than an object is not touched here).
bool apply_trims(Json& object, const std::string& stem, std::size_t start, const EndTrim& end) {
  if (!object.contains(stem)) object[stem] = Json::object();
  Json& entry = object[stem];
  if (!entry.is_object()) return false;
  if (start != 0) entry["start_trim"] = clamp_to<std::uint32_t>(start);
  if (end.abrupt) entry["end_trim"] = clamp_to<std::uint32_t>(end.index);
  return true;
}

}  // namespace

void merge_trims_in_folder(const fs::path& folder, bool dry_run, Output& output) {
  const std::string label = path_text(folder);
  const fs::path json_path = io::samples_json_path(folder);
  std::optional<SidecarLock> lock;
  if (!dry_run) lock.emplace(folder);
  const auto read = read_existing_file(json_path);
  if (!read) {
    output.err(fmt::format("  ERROR reading {}: {} (left unchanged)\n", path_text(json_path), read.error()));
    return;
  }
  if (!read->has_value()) return;
  auto parsed = io::parse_json(**read);
  if (!parsed) {
    output.err(fmt::format("  [parse fail] {}: {}\n", label, parsed.error()));
    return;
  }
  Json& object = *parsed;
  if (!object.is_object() || object.contains("skip_folder")) return;
  auto listed = list_folder_samples(folder, output);
  if (!listed) return;

  std::size_t merged = 0;
  for (const fs::path& path : *listed) {
    if (is_release_sample(path)) continue;
    const std::string stem = stem_text(path);
    auto decoded = decode_to_mono(path);
    if (!decoded) continue;
    const std::size_t start = first_audible_frame(decoded->frames).value_or(0);
    const EndTrim end = find_end_trim(decoded->frames, decoded->rate);
    if (start == 0 && !end.abrupt) continue;
    if (apply_trims(object, stem, start, end)) ++merged;
    io::set_sample_calc(object, stem, path);
  }
  if (merged == 0) return;
  if (dry_run) {
    output.out(fmt::format("  {} (dry-run): would merge {} start/end trim(s)\n", label, merged));
    return;
  }
  io::set_folder_calc(object, *listed);
  if (auto written = write_sidecar_file(json_path, io::samples_json_text(object)); !written) {
    output.err(fmt::format("  ERROR writing {}: {}\n", path_text(json_path), written.error()));
    return;
  }
  output.out(fmt::format("  {}: merged {} start/end trim(s)\n", label, merged));
}

}  // namespace relprobe
