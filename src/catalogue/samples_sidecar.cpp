/*
 * Reads the per-sample metadata of an instrument folder into a SamplesSidecar.
 * load_folder_sidecars first checks a process-wide cache keyed by folder and by the stamp of
 * samples.json. On a miss it tries load_samples_sidecar, and only when samples.json cannot be read
 * at all does it merge loops.json and releases.json through load_older_sidecars. A samples.json
 * that fails to parse is parsed again after remove_trailing_commas, and outside the shipped audio
 * directory it is rewritten through sidecar_files. Results are shared as immutable pointers, and
 * the cache lock is released while files are read.
 */
#include "catalogue/samples_sidecar.h"

#include <sys/stat.h>

#include <fmt/format.h>

#include <cmath>
#include <map>
#include <mutex>
#include <shared_mutex>

#include "catalogue/sidecar_files.h"
#include "common/json_read.h"
#include "common/json_write.h"
#include "common/log.h"
#include "common/rwlock.h"
#include "common/unicode.h"
#include "catalogue/folder_vocabulary.h"
#include "file_access/vfs.h"
#include "paths_log/app_paths.h"

namespace quiravo::catalogue {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kSamplesSidecarTarget = "quiravo::sample_loader::attach";

// ---------------------------------------------------------------------------
// Reading documents

std::optional<std::uint32_t> frame_field(const json::Value& entry, std::string_view key) {
  // Values that are not unsigned integers give none, so the field stays unset instead of
  // defaulting to zero.
  const json::Value* v = entry.find(key);
  if (v == nullptr || !v->is_unsigned()) return std::nullopt;
  return static_cast<std::uint32_t>(v->as_unsigned());  // low 32 bits
}

// Any JSON number is accepted here, but when read_f32 cannot convert it the field is also left
// unset.
std::optional<float> float_field(const json::Value& entry, std::string_view key) {
  const json::Value* v = entry.find(key);
  if (v == nullptr || !v->is_number()) return std::nullopt;
  auto f = json::read_f32(*v);
  return f ? std::optional<float>(*f) : std::nullopt;
}

// Takes a pointer so that both the per-entry and the document-level lookups can pass find()
// directly. The string "m" maps to kMp3DecoderDelay (1105 frames) and any other string maps to 0.
// A missing or non-string value gives none, which samples_sidecar_from_document turns into 1105
// through value_or.
std::optional<std::uint32_t> calc_field(const json::Value* v) {
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return v->as_string() == "m" ? kMp3DecoderDelay : 0u;
}

// Keeps at most kMaxLoopDips (6) pairs, and skipped items do not count toward that limit. Each
// item needs at least two elements, and elements after the second are ignored. For example, [[100,
// 0.5], [0, 3], [2]] keeps only (100, 0.5). An array whose items are all rejected gives an empty
// vector, not none.
std::optional<std::vector<std::pair<float, float>>> loop_dips_field(const json::Value& entry) {
  const json::Value* v = entry.find("loop_dips");
  if (v == nullptr || !v->is_array()) return std::nullopt;
  std::vector<std::pair<float, float>> dips;
  for (const json::Value& item : v->items()) {
    if (dips.size() == kMaxLoopDips) break;
    if (!item.is_array() || item.items().size() < 2) continue;
    auto a = json::read_f32(item.items()[0]);
    auto b = json::read_f32(item.items()[1]);
    if (!a || !b || !std::isfinite(*a) || !std::isfinite(*b) || !(*a > 0) || !(*b > 0)) continue;
    dips.emplace_back(*a, *b);
  }
  return dips;
}

// Every field is read independently, and a missing or mistyped key leaves only that field unset.
SampleMeta sample_meta_from(const json::Value& entry) {
  SampleMeta m;
  m.start_trim = frame_field(entry, "start_trim");
  m.loop_start = frame_field(entry, "loop_start");
  m.loop_end = frame_field(entry, "loop_end");
  m.loop_crossfade = frame_field(entry, "loop_crossfade");
  const json::Value* shape = entry.find("loop_crossfade_shape");
  // Any shape other than the exact string "equal_power", including an absent key, means false.
  m.loop_crossfade_equal_power = shape != nullptr && shape->is_string() && shape->as_string() == "equal_power";
  m.release_point = frame_field(entry, "release_point");
  m.end_trim = frame_field(entry, "end_trim");
  m.note_gain_correction = float_field(entry, "note_gain_correction");
  if (const json::Value* tune = entry.find("tune_cents")) {
    // Going through uint32 keeps the low 32 bits of the i64, so an in-range value such as -50
    // stays -50.
    if (auto t = tune->get_i64()) m.tune_cents = static_cast<std::int32_t>(static_cast<std::uint32_t>(*t));
  }
  m.hammer_start = frame_field(entry, "hammer_start");
  m.loop_decay_db = float_field(entry, "loop_decay_db");
  m.loop_lpf_hz = float_field(entry, "loop_lpf_hz");
  m.loop_dips = loop_dips_field(entry);
  m.calc_delay = calc_field(entry.find("calc"));
  return m;
}

// The lowercase key wins whenever it holds a bool, and "Fade" is consulted only otherwise. For
// example, {"fade": false, "Fade": true} gives false, while {"fade": "yes", "Fade": true} gives
// true.
bool read_fade(const json::Value& doc) {
  const json::Value* fade = doc.find("fade");
  if (fade != nullptr && fade->is_bool()) return fade->as_bool();
  const json::Value* upper = doc.find("Fade");
  return upper != nullptr && upper->is_bool() && upper->as_bool();
}

// Only the presence of a string value matters and its text is ignored, so "skip_folder": true does
// not mark the folder.
bool is_skip_marked(const json::Value& doc) {
  const json::Value* skip = doc.find("skip_folder");
  return skip != nullptr && skip->is_string();
}

// These are keys that describe the folder rather than a sample. "calc" counts as one only when
// with_calc is set (samples.json), so in releases.json an entry keyed "calc" is read as a sample.
bool is_folder_key(std::string_view key, bool with_calc) {
  return key == "skip_folder" || key == "fade" || key == "Fade" || (with_calc && key == "calc");
}

std::string display(const fs::path& path) { return path.string(); }

// Writes the repaired document back; the file is replaced whole, never half,
// and only while it still needs the repair.
// True when it was written.
bool rewrite_repaired(const fs::path& path) {
  // A file in the shipped audio directory is read repaired for this run only.
  if (paths_log::app_paths::lies_in_shipped_audio_dir(path)) {
    log::info(kSamplesSidecarTarget, "[samples] {} is read repaired; the shipped library is not rewritten", display(path));
    return false;
  }
  // The check runs again on the text that rewrite_library_file reads. If that text already parses,
  // or still fails after the repair, the empty optional means nothing is written. Otherwise the
  // new text is serialized from the parsed value rather than being the original text with its
  // commas removed.
  const auto repair = [](const std::string& text) -> Result<std::optional<std::string>> {
    if (json::parse(text)) return std::optional<std::string>();
    auto repaired = json::parse(remove_trailing_commas(text));
    if (!repaired) return std::optional<std::string>();
    return std::optional(json::to_pretty_file(*repaired));
  };
  // Read as it is meanwhile; a folder another program is changing is repaired
  // on a later read.
  auto written = sidecar_files::rewrite_library_file(
      path, repair, {.read = file_access::vfs::vfs_read_to_string, .wait = std::chrono::milliseconds(0)});
  if (!written) log::debug(kSamplesSidecarTarget, "[samples] could not rewrite {}: {}", display(path), written.error().message);
  // Both a failed write and the nothing-to-write case give false, which load_samples_sidecar logs
  // as recovered for this run only.
  return written.ok() && *written;
}

// ---------------------------------------------------------------------------
// Older files

struct ReleasesData {
  // Holds releases.json before merging. Entries keep their raw keys in members_by_key order, and
  // stems are derived from them only in load_older_sidecars.
  bool skip_folder = false;
  bool fade = false;
  std::vector<std::pair<std::string, SampleMeta>> entries;
};

// Accepts either an array of exactly two frames or an object whose "start" and "end" keys both
// pass read_u32. Other object keys are ignored, so {"start": 10, "end": 20, "note": "x"} gives
// (10, 20). A repeated "start" or "end" key is an error.
Result<std::pair<std::uint32_t, std::uint32_t>> loop_pair(const json::Value& v) {
  auto frame = [](const json::Value& x) -> Result<std::uint32_t> { return json::read_u32(x); };
  if (v.is_array()) {
    if (v.items().size() != 2) {
      return json::error_at(fmt::format("invalid length {}, expected a pair of start and end", v.items().size()),
                            v.end());
    }
    auto start = frame(v.items()[0]);
    if (!start) return std::move(start).error();
    auto end = frame(v.items()[1]);
    if (!end) return std::move(end).error();
    return std::pair{*start, *end};
  }
  if (!v.is_object()) return json::invalid_type(v, "a loop pair");
  std::optional<std::uint32_t> start, end;
  for (const json::Member& m : v.members()) {
    std::optional<std::uint32_t>* slot = m.key == "start" ? &start : m.key == "end" ? &end : nullptr;
    if (slot == nullptr) continue;
    if (slot->has_value()) return json::duplicate_field(m);
    auto value = frame(m.value);
    if (!value) return std::move(value).error();
    *slot = *value;
  }
  if (!start) return json::missing_field("start", v);
  if (!end) return json::missing_field("end", v);
  return std::pair{*start, *end};
}

// A missing file is logged as info and a parse failure as a warning. Both give none, so the folder
// contributes no loops.
std::optional<LoopPairs> load_loops(const fs::path& folder) {
  const fs::path path = folder / "loops.json";
  auto text = file_access::vfs::vfs_read_to_string(path);
  if (!text) {
    log::info(kSamplesSidecarTarget, "[loops] no sidecar at {} ({})", display(path), text.error().message);
    return std::nullopt;
  }
  auto pairs = parse_loops_file(*text);
  if (!pairs) {
    log::warn(kSamplesSidecarTarget, "[loops] parse failed for {}: {}", display(path), pairs.error().message);
    return std::nullopt;
  }
  log::info(kSamplesSidecarTarget, "[loops] loaded {} pairs from {}", pairs->size(), display(path));
  return std::move(pairs).value();
}

std::optional<ReleasesData> load_releases(const fs::path& folder) {
  const fs::path path = folder / "releases.json";
  auto text = file_access::vfs::vfs_read_to_string(path);
  if (!text) {
    log::info(kSamplesSidecarTarget, "[releases] no sidecar at {} ({})", display(path), text.error().message);
    return std::nullopt;
  }
  auto doc = json::parse(*text);
  if (!doc) {
    log::warn(kSamplesSidecarTarget, "[releases] parse failed for {}: {}", display(path), doc.error().message);
    return std::nullopt;
  }
  ReleasesData out;
  out.fade = read_fade(*doc);
  // fade is read before this return, so a skip-marked file still carries its fade flag but none of
  // its entries.
  if (is_skip_marked(*doc)) {
    log::info(kSamplesSidecarTarget, "[releases] skip_folder for {}", display(path));
    out.skip_folder = true;
    return out;
  }
  std::size_t releases = 0, end_trims = 0, start_trims = 0;
  if (doc->is_object()) {
    for (const auto& [key, value] : doc->members_by_key()) {
      if (is_folder_key(key, false) || !value->is_object()) continue;
      SampleMeta m;
      m.release_point = frame_field(*value, "release_point");
      m.end_trim = frame_field(*value, "end_trim");
      m.start_trim = frame_field(*value, "start_trim");
      releases += m.release_point.has_value();
      end_trims += m.end_trim.has_value();
      start_trims += m.start_trim.has_value();
      // An entry is kept even when it has none of the three fields, so its stem still gets an
      // empty SampleMeta in the merged map.
      out.entries.emplace_back(std::string(key), m);
    }
  }
  log::info(kSamplesSidecarTarget, "[releases] loaded {} release_points, {} end_trims, {} start_trims from {} (fade={})", releases,
            end_trims, start_trims, display(path), out.fade);
  return out;
}

// Loops are applied first, and release fields are then merged field by field onto the same
// entries. Keys from both files go through audio_file_stem, so keys with equal stems share one
// entry. calc_delay keeps its default of kMp3DecoderDelay.
SamplesSidecar load_older_sidecars(const fs::path& folder) {
  SamplesSidecar out;
  if (auto loops = load_loops(folder)) {
    for (const auto& [key, pair] : *loops) {
      SampleMeta& m = out.entries[audio_file_stem(key)];
      m.loop_start = pair.first;
      m.loop_end = pair.second;
    }
  }
  if (auto releases = load_releases(folder)) {
    out.skip_folder = releases->skip_folder;
    out.fade = releases->fade;
    for (const auto& [key, meta] : releases->entries) {
      SampleMeta& m = out.entries[audio_file_stem(key)];
      if (meta.release_point) m.release_point = meta.release_point;
      if (meta.end_trim) m.end_trim = meta.end_trim;
      if (meta.start_trim) m.start_trim = meta.start_trim;
    }
  }
  return out;
}

// ---------------------------------------------------------------------------
// The cache

struct Stamp {
  // Equality of modification time (seconds and nanoseconds) and byte length is what keeps a cache
  // entry valid.
  std::int64_t seconds = 0;
  std::uint32_t nanos = 0;
  std::uint64_t length = 0;
  friend bool operator==(const Stamp&, const Stamp&) = default;
};

std::optional<Stamp> stamp_of(const fs::path& samples_json) {
  file_access::vfs::VfsPath resolved = file_access::vfs::vfs_resolve(samples_json);
  if (auto* real = std::get_if<file_access::vfs::VfsReal>(&resolved)) {
    struct stat st {};
    if (::stat(real->path.c_str(), &st) != 0) return std::nullopt;
    return Stamp{static_cast<std::int64_t>(st.st_mtim.tv_sec), static_cast<std::uint32_t>(st.st_mtim.tv_nsec),
                 static_cast<std::uint64_t>(st.st_size)};
  }
  if (auto* member = std::get_if<file_access::vfs::VfsMember>(&resolved)) {
    const file_access::quiravo_pack::PackMember* where = member->pack->find_member(member->member_path);
    if (where == nullptr) return std::nullopt;
    return Stamp{member->pack->modified.seconds, member->pack->modified.nanos, where->length};
  }
  return std::nullopt;
}

struct CacheEntry {
  std::optional<Stamp> stamp;
  // Null only in an entry that entries[folder] has just default-inserted in load_folder_sidecars.
  SamplesSidecarPtr data;
};

struct SidecarCache {
  // Taken shared for lookups and unique for inserts. Entries are replaced but never erased by this
  // file's code.
  RwLock lock;
  std::map<fs::path, CacheEntry> entries;
};

SidecarCache& sidecar_cache() {
  // A function-local static, which C++ initializes exactly once even when the first calls race.
  static SidecarCache cache;
  return cache;
}

}  // namespace

// For example, {"a": 1,\n} becomes {"a": 1\n}: the comma starts a run, the newline is added to it,
// and on "}" the run is written without its comma. Commas inside strings are never touched,
// because string content is copied as it is.
std::string remove_trailing_commas(std::string_view bytes) {
  const std::string text = unicode::from_utf8_lossy(bytes);
  std::string out;
  out.reserve(text.size());
  std::string run;  // a pending comma and the white space after it
  bool pending = false;
  bool in_string = false;
  bool escaped = false;
  std::size_t i = 0;
  while (i < text.size()) {
    // The text has already passed through from_utf8_lossy, so every step yields a whole character
    // and its bytes.
    const auto [c, bytes] = unicode::next_char(text, i);
    if (in_string) {
      out += bytes;
      // Tracking the backslash keeps an escaped \" from ending the string.
      if (escaped) {
        escaped = false;
      } else if (c == U'\\') {
        escaped = true;
      } else if (c == U'"') {
        in_string = false;
      }
      continue;
    }
    if (pending) {
      if (unicode::is_white_space(c)) {
        run += bytes;
        continue;
      }
      // When anything else follows the comma, the run is written unchanged. For example, in [1,,]
      // the first comma is flushed by the second, which is then written directly, so the input
      // stays [1,,].
      pending = false;
      if (c == U'}' || c == U']') {
        out.append(run, 1, std::string::npos);  // the run without its comma
        out += bytes;
        continue;
      }
      out += run;
      out += bytes;
      if (c == U'"') in_string = true;
      continue;  // a comma here does not start a new run
    }
    if (c == U',') {
      pending = true;
      run.assign(1, ',');
    } else {
      out += bytes;
      if (c == U'"') in_string = true;
    }
  }
  // A comma at the very end of the input is kept together with its trailing white space.
  if (pending) out += run;
  return out;
}

SamplesSidecar samples_sidecar_from_document(const json::Value& doc) {
  SamplesSidecar out;
  // A non-object document gives the default sidecar: no entries, calc_delay 1105, and no
  // skip_folder or fade.
  if (!doc.is_object()) return out;
  out.skip_folder = is_skip_marked(doc);
  out.fade = read_fade(doc);
  // For example, "calc": "m" gives 1105, "calc": "x" gives 0, and a missing "calc" gives 1105.
  out.calc_delay = calc_field(doc.find("calc")).value_or(kMp3DecoderDelay);
  // In byte order of keys, so that of two keys naming one stem the later wins.
  for (const auto& [key, value] : doc.members_by_key()) {
    if (is_folder_key(key, true) || !value->is_object()) continue;
    // Assigns the whole SampleMeta rather than merging, so a later key with the same stem replaces
    // every field of the earlier one.
    out.entries[audio_file_stem(key)] = sample_meta_from(*value);
  }
  return out;
}

// Members are read in file order. Any pair error fails the whole file, while a pair whose start is
// not below its end, such as [500, 500], is dropped silently.
Result<LoopPairs> parse_loops_file(std::string_view text) {
  auto doc = json::parse(text);
  if (!doc) return std::move(doc).error();
  if (!doc->is_object()) return json::invalid_type(*doc, "a map of loop pairs");
  LoopPairs out;
  for (const json::Member& m : doc->members()) {
    auto pair = loop_pair(m.value);
    if (!pair) return std::move(pair).error();
    if (pair->first < pair->second) out.emplace_back(m.key, *pair);
  }
  return out;
}

std::optional<SamplesSidecar> load_samples_sidecar(const fs::path& folder) {
  const fs::path path = folder / "samples.json";
  auto text = file_access::vfs::vfs_read_to_string(path);
  // Only an unreadable file gives none, which makes load_folder_sidecars fall back to the older
  // files.
  if (!text) return std::nullopt;

  auto doc = json::parse(*text);
  if (!doc) {
    // Kept so that the log reports the original parse error rather than the outcome of the
    // repaired parse.
    const std::string first_error = doc.error().message;
    auto repaired = json::parse(remove_trailing_commas(*text));
    if (!repaired) {
      log::warn(kSamplesSidecarTarget, "[samples] parse failed for {}: {}", display(path), repaired.error().message);
      // An empty sidecar rather than none, so a broken samples.json still stops the fallback to
      // loops.json and releases.json.
      return SamplesSidecar{};
    }
    if (rewrite_repaired(path)) {
      log::warn(kSamplesSidecarTarget, "[samples] recovered + rewrote malformed {} (trailing comma?): {}", display(path),
                first_error);
    } else {
      log::warn(kSamplesSidecarTarget, "[samples] recovered malformed {} (trailing comma?) for this run, file left as it is: {}",
                display(path), first_error);
    }
    doc = std::move(repaired);
  }
  SamplesSidecar out = samples_sidecar_from_document(*doc);
  log::info(kSamplesSidecarTarget, "[samples] loaded {} entries from {} (skip_folder={}, fade={}, calc_delay={})", out.entries.size(),
            display(path), out.skip_folder, out.fade, out.calc_delay);
  return out;
}

SamplesSidecarPtr load_folder_sidecars(const fs::path& folder) {
  // The stamp is taken before reading. If the file changes during the load, the data is stored
  // under the older stamp, and the next call sees a mismatch and loads again.
  const std::optional<Stamp> stamp = stamp_of(folder / "samples.json");
  SidecarCache& cache = sidecar_cache();
  {
    std::shared_lock read(cache.lock);
    auto it = cache.entries.find(folder);
    // A hit needs equal stamps, and two absent stamps count as equal, so a folder without
    // samples.json stays cached until that file appears.
    if (it != cache.entries.end() && it->second.stamp == stamp) return it->second.data;
  }

  auto loaded = load_samples_sidecar(folder);
  // The files are read with no lock held, so two threads can load the same folder at the same
  // time.
  auto data = std::make_shared<const SamplesSidecar>(loaded ? std::move(*loaded) : load_older_sidecars(folder));

  std::unique_lock write(cache.lock);
  CacheEntry& entry = cache.entries[folder];
  // Another thread may have loaded the same state meanwhile: keep the first.
  if (entry.data && entry.stamp == stamp) return entry.data;
  entry = CacheEntry{stamp, data};
  return data;
}

}  // namespace quiravo::catalogue
