#include "trim_merge.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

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

struct FoundTrims {
  fs::path path;
  std::string stem;
  std::size_t start = 0;
  EndTrim end;
};

// The folder's samples.json as an object for merging into; none (reported when
// it is not readable or parsable) when there is nothing to merge into.
std::optional<Json> samples_object(const FolderHandle& folder, Output& output) {
  const fs::path json_path = io::samples_json_path(folder.path());
  const auto read = read_existing_file(folder.fd(), json_path.filename());
  if (!read) {
    output.err(fmt::format("  ERROR reading {}: {} (left unchanged)\n", path_text(json_path), read.error()));
    return std::nullopt;
  }
  if (!read->has_value()) return std::nullopt;
  auto parsed = io::parse_json(**read);
  if (!parsed) {
    output.err(fmt::format("  [parse fail] {}: {}\n", path_text(folder.path()), parsed.error()));
    return std::nullopt;
  }
  if (!parsed->is_object() || parsed->contains("skip_folder")) return std::nullopt;
  return std::move(*parsed);
}

// Sets the trims found; the number of entries that received them.
std::size_t merge_found(Json& object, const std::vector<FoundTrims>& found) {
  std::size_t merged = 0;
  for (const FoundTrims& trims : found) {
    if (apply_trims(object, trims.stem, trims.start, trims.end)) ++merged;
    io::set_sample_calc(object, trims.stem, trims.path);
  }
  return merged;
}

}  // namespace

void merge_trims_in_folder(const fs::path& folder, bool dry_run, Output& output) {
  auto opened = FolderHandle::open(folder);
  if (!opened) {
    output.err(fmt::format("  ERROR reading {}: {}\n", path_text(folder), opened.error()));
    return;
  }
  merge_trims_in_folder(*opened, dry_run, output);
}

void merge_trims_in_folder(const FolderHandle& folder, bool dry_run, Output& output) {
  const std::string label = path_text(folder.path());
  const fs::path json_path = io::samples_json_path(folder.path());
  auto before = samples_object(folder, output);
  if (!before) return;
  auto listed = list_folder_samples(folder, output);
  if (!listed) return;

  // The samples are decoded without the folder's lock, which is held only for
  // the read-change-write: the application's saves into this instrument never
  // wait for a decode.
  std::vector<FoundTrims> found;
  for (const fs::path& path : *listed) {
    if (is_release_sample(path)) continue;
    auto decoded = decode_to_mono(folder.fd(), path.filename());
    if (!decoded) continue;
    const std::size_t start = first_audible_frame(decoded->frames).value_or(0);
    const EndTrim end = find_end_trim(decoded->frames, decoded->rate);
    if (start == 0 && !end.abrupt) continue;
    found.push_back({path, stem_text(path), start, end});
  }
  if (found.empty()) return;
  if (dry_run) {
    const std::size_t merged = merge_found(*before, found);
    if (merged > 0) output.out(fmt::format("  {} (dry-run): would merge {} start/end trim(s)\n", label, merged));
    return;
  }
  const auto lock = SidecarLock::take(folder.fd(), folder.path());
  if (!lock) {
    output.err(fmt::format("  ERROR writing {}: {}\n", path_text(json_path), lock.error()));
    return;
  }
  auto object = samples_object(folder, output);
  if (!object) return;
  const std::size_t merged = merge_found(*object, found);
  if (merged == 0) return;
  io::set_folder_calc(*object, *listed);
  if (auto written = write_sidecar_file(folder.fd(), json_path.filename(), io::samples_json_text(*object)); !written) {
    output.err(fmt::format("  ERROR writing {}: {}\n", path_text(json_path), written.error()));
    return;
  }
  output.out(fmt::format("  {}: merged {} start/end trim(s)\n", label, merged));
}

}  // namespace relprobe
