/*
 * Reads and edits an instrument's sidecar data. Sample metadata is found by file stem, and its
 * stored positions are moved when the decoder delay the entry was measured with differs from the
 * delay the file's extension gives. The identity of an instrument JSON is read, and one behavior
 * number can be rewritten under a process-wide lock. A folder's file names are scanned for layer
 * flags.
 */
#include "sample_loader/sidecar_edit.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <limits>

#include "common/atomic_file.h"
#include "common/json_read.h"
#include "common/json_write.h"
#include "common/os_error.h"
#include "common/read_file.h"
#include "common/unicode.h"
#include "sample_loader/folder_vocabulary.h"
#include "sample_loader/name_text.h"
#include "vfs.h"

namespace quiravo::sample_loader {
namespace fs = std::filesystem;
namespace {

// The text after the last "." of the last component; none without one, when
// the only "." leads, or for "..".
std::optional<std::string_view> extension_of(std::string_view name) {
  // A leading-dot name such as ".wav" also has no extension; "a.b.mp3" gives "mp3".
  if (name == "..") return std::nullopt;
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

// Only an "mp3" extension, in any ASCII case, has a delay (kMp3DecoderDelay); every other file
// gets 0.
std::uint32_t decoder_delay_of(const fs::path& file_path) {
  const std::string name = file_path.filename().native();
  const auto ext = extension_of(name);
  return ext && equals_ignore_ascii_case(*ext, "mp3") ? kMp3DecoderDelay : 0;
}

// An absent position stays absent. The sum is taken in 64 bits so a negative delta cannot wrap,
// then clamped to the uint32 range: 100 with delta -300 gives 0.
void shift(std::optional<std::uint32_t>& position, std::int64_t delta) {
  if (!position) return;
  const std::int64_t moved = static_cast<std::int64_t>(*position) + delta;
  position = static_cast<std::uint32_t>(std::clamp<std::int64_t>(moved, 0, std::numeric_limits<std::uint32_t>::max()));
}

// The stem of a file name as the layer scan sees it: up to its last ".".
std::string_view scan_stem(std::string_view name) {
  // Unlike extension_of, a name without a usable dot is returned whole: "s3x_a.wav" gives "s3x_a",
  // ".wav" stays ".wav".
  if (name == "..") return name;
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return name;
  return name.substr(0, dot);
}

// Matches 's', a digit 0 to 6, 'x', then the end or '_', ignoring ASCII case: "S2X_1" and "s0x"
// match, "s7x" and "s2xa" do not.
bool is_muted_string_stem(std::string_view stem) {
  if (stem.size() < 3) return false;
  const char s = ascii_lower(stem[0]);
  const char x = ascii_lower(stem[2]);
  return s == 's' && stem[1] >= '0' && stem[1] <= '6' && x == 'x' && (stem.size() == 3 || stem[3] == '_');
}

}  // namespace

// A function-local static, so one mutex exists for the process and is built on first use.
std::mutex& sidecar_edit_lock() {
  static std::mutex lock;
  return lock;
}

// Entries are keyed by audio_file_stem of the name; the pointer refers into the sidecar's own
// entry.
const SampleMeta* lookup_sample_meta(const SamplesSidecar& sidecar, std::string_view file_name) {
  auto it = sidecar.entries.find(audio_file_stem(file_name));
  return it == sidecar.entries.end() ? nullptr : &it->second;
}

std::optional<SampleMeta> sample_meta_for_file(const SamplesSidecar& sidecar, std::string_view file_name,
                                               const fs::path& file_path) {
  const SampleMeta* entry = lookup_sample_meta(sidecar, file_name);
  if (entry == nullptr) return std::nullopt;
  SampleMeta copy = *entry;
  // An entry's own calc_delay overrides the sidecar-wide one. With stored 0 and an mp3 file, delta
  // is +kMp3DecoderDelay and each position moves later by that much.
  const std::uint32_t stored = entry->calc_delay.value_or(sidecar.calc_delay);
  const std::uint32_t played = decoder_delay_of(file_path);
  if (stored == played) return copy;
  const std::int64_t delta = static_cast<std::int64_t>(played) - static_cast<std::int64_t>(stored);
  // All six positions move by the same delta, which keeps loop and trim points in step.
  for (auto* position : {&copy.start_trim, &copy.end_trim, &copy.loop_start, &copy.loop_end, &copy.release_point,
                         &copy.hammer_start}) {
    shift(*position, delta);
  }
  return copy;
}

// None for an unreadable or unparsable file, a non-object, or a missing or mistyped coreTone or
// id. menuHidden counts only when it is the bool true.
std::optional<SidecarIdentity> read_sidecar_identity(const fs::path& instrument_json) {
  auto text = read_file(instrument_json);
  if (!text) return std::nullopt;
  auto doc = json::parse(*text);
  if (!doc || !doc->is_object()) return std::nullopt;
  const json::Value* tone = doc->find("coreTone");
  const json::Value* id = doc->find("id");
  if (tone == nullptr || !tone->is_unsigned() || id == nullptr || !id->is_string()) return std::nullopt;
  const json::Value* hidden = doc->find("menuHidden");
  return SidecarIdentity{id->as_string(), tone->as_unsigned(), hidden != nullptr && hidden->is_bool() && hidden->as_bool()};
}

// A missing "behavior" is created as an empty object. A behavior that is not an object gives null
// and is left as it is.
json::Value* behavior_object_mut(json::Value& document) {
  if (!document.is_object()) return nullptr;
  json::Value* behavior = document.find("behavior");
  if (behavior == nullptr) return &document.set("behavior", json::Value::object());
  return behavior->is_object() ? behavior : nullptr;
}

std::string write_failed_message(const fs::path& path, Error error) { return "write " + path.string() + ": " + error.message; }

Result<void> set_behavior_number(const fs::path& path, std::string_view key, float value) {
  // The whole read, modify and write runs under the lock, so two edits in this process cannot lose
  // each other's key.
  std::lock_guard guard(sidecar_edit_lock());
  auto text = read_file(path);
  if (!text) return Error("read " + path.string() + ": " + text.error().message);
  auto doc = json::parse(*text);
  if (!doc) return Error("parse " + path.string() + ": " + doc.error().message);
  if (!doc->is_object()) return Error(path.string() + " is not a JSON object");
  // An infinite or NaN value would be stored as null, which the typed reading
  // of `behavior` refuses for these keys: the instrument would vanish at the
  // next start. Refuse it here and leave the file alone.
  if (!std::isfinite(value)) {
    return Error(fmt::format("{}: behavior {} must be a finite number, not {}", path.string(), key, value));
  }
  json::Value* behavior = behavior_object_mut(*doc);
  if (behavior == nullptr) return Error("behavior is not a JSON object");
  // One decimal, halves away from zero, on the exact double of the float.
  const double rounded = std::round(static_cast<double>(value) * 10.0) / 10.0;
  // For example, 0.25f gives 0.3 and -0.25f gives -0.3.
  behavior->set(std::string(key), json::Value(rounded));
  auto written = write_file_atomic(path, json::to_pretty_file(*doc));
  if (!written) return Error(write_failed_message(path, written.error()));
  return ok();
}

// Flags are only ever set, never cleared, and an unreadable folder leaves them unchanged. Matching
// is by substring of the lower-cased stem, so "A_Release.wav" sets release and "x_DYN3b.flac" sets
// dyn3.
void scan_dyn_layers(const fs::path& folder, DynLayerFlags& flags) {
  auto entries = vfs::vfs_read_dir(folder);
  if (!entries) return;
  for (const vfs::VfsDirEntry& entry : *entries) {
    // Directories and names that are not valid UTF-8 are skipped rather than failing the scan.
    if (!entry.is_file) continue;
    const std::string name = entry.path.filename().native();
    if (!is_valid_utf8(name)) continue;
    const std::string stem = unicode::to_lower(scan_stem(name));
    if (stem.find("_rel") != std::string::npos) flags.release = true;
    if (stem.find("_dyn1") != std::string::npos) flags.dyn1 = true;
    if (stem.find("_dyn3") != std::string::npos) flags.dyn3 = true;
    if (stem.find("_dyn4") != std::string::npos) flags.dyn4 = true;
    if (is_muted_string_stem(stem)) flags.mute = true;
  }
}

}  // namespace quiravo::sample_loader
