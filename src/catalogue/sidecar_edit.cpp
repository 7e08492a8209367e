/*
 * Implements the sidecar helpers that sidecar_edit.h declares. sample_meta_for_file copies a
 * sample's entry and moves its frame positions so that they match the decoder delay of the file
 * actually played. set_behavior_number passes put_behavior_number as the change to
 * edit_instrument_json. edit_instrument_json hands the parse and the change to
 * sidecar_files::rewrite_library_file under sidecar_edit_lock(), so one edit may be parsed and
 * changed twice if the file moved on under the folder lock. scan_dyn_layers only ever sets flags,
 * so several folders can be folded into one DynLayerFlags.
 */
#include "catalogue/sidecar_edit.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "common/debug_quote.h"
#include "common/json_read.h"
#include "common/json_write.h"
#include "common/read_file.h"
#include "common/unicode.h"
#include "catalogue/folder_vocabulary.h"
#include "catalogue/sidecar_files.h"
#include "file_access/name_text.h"
#include "file_access/sample_stems.h"
#include "file_access/vfs.h"
#include "paths_log/app_paths.h"

namespace quiravo::catalogue {
namespace fs = std::filesystem;
namespace {

std::uint32_t decoder_delay_of(const fs::path& file_path) {
  const std::string name = file_path.filename().native();
  const auto ext = file_access::split_file_name(name).extension;
  return ext && unicode::equals_ignore_ascii_case(*ext, "mp3") ? kMp3DecoderDelay : 0;
}

// Clamps into the uint32 range instead of wrapping. For example, position 500 with delta -1105
// gives -605, which is stored as 0; an absent position stays absent.
void shift(std::optional<std::uint32_t>& position, std::int64_t delta) {
  if (!position) return;
  const std::int64_t moved = static_cast<std::int64_t>(*position) + delta;
  position = static_cast<std::uint32_t>(std::clamp<std::int64_t>(moved, 0, std::numeric_limits<std::uint32_t>::max()));
}

// Matches "s", a digit 0-6, then "x", either ending the stem or followed by "_". So "s3x" and
// "S3X_a" match, while "s3xa" and "s7x" do not. Case is folded only for the two letters.
bool is_muted_string_stem(std::string_view stem) {
  if (stem.size() < 3) return false;
  const char s = file_access::ascii_lower(stem[0]);
  const char x = file_access::ascii_lower(stem[2]);
  return s == 's' && stem[1] >= '0' && stem[1] <= '6' && x == 'x' && (stem.size() == 3 || stem[3] == '_');
}

}  // namespace

// A function-local static, so it is created on first use and shared by every caller in the
// process.
std::mutex& sidecar_edit_lock() {
  static std::mutex lock;
  return lock;
}

const SampleMeta* lookup_sample_meta(const SamplesSidecar& sidecar, std::string_view file_name) {
  auto it = sidecar.entries.find(audio_file_stem(file_name));
  return it == sidecar.entries.end() ? nullptr : &it->second;
}

// An entry's own calc_delay overrides the sidecar-wide one. The copy is returned unmoved when both
// delays agree.
std::optional<SampleMeta> sample_meta_for_file(const SamplesSidecar& sidecar, std::string_view file_name,
                                               const fs::path& file_path) {
  const SampleMeta* entry = lookup_sample_meta(sidecar, file_name);
  if (entry == nullptr) return std::nullopt;
  SampleMeta copy = *entry;
  const std::uint32_t stored = entry->calc_delay.value_or(sidecar.calc_delay);
  const std::uint32_t played = decoder_delay_of(file_path);
  if (stored == played) return copy;
  const std::int64_t delta = static_cast<std::int64_t>(played) - static_cast<std::int64_t>(stored);
  for (auto* position : {&copy.start_trim, &copy.end_trim, &copy.loop_start, &copy.loop_end, &copy.release_point,
                         &copy.hammer_start}) {
    shift(*position, delta);
  }
  return copy;
}

std::optional<SidecarIdentity> read_sidecar_identity(const fs::path& instrument_json) {
  auto text = read_file(instrument_json);
  if (!text) return std::nullopt;
  auto doc = json::parse(*text);
  if (!doc || !doc->is_object()) return std::nullopt;
  const json::Value* tone = doc->find("coreTone");
  const json::Value* id = doc->find("id");
  // Any other type for coreTone or id rejects the whole identity. menuHidden counts as false when
  // it is absent or not a bool.
  if (tone == nullptr || !tone->is_unsigned() || id == nullptr || !id->is_string()) return std::nullopt;
  const json::Value* hidden = doc->find("menuHidden");
  return SidecarIdentity{id->as_string(), tone->as_unsigned(), hidden != nullptr && hidden->is_bool() && hidden->as_bool()};
}

json::Value* behavior_object_mut(json::Value& document) {
  if (!document.is_object()) return nullptr;
  json::Value* behavior = document.find("behavior");
  // A missing behavior is inserted as an empty object, so callers can always set keys on it. A
  // behavior present with another type is refused.
  if (behavior == nullptr) return &document.set("behavior", json::Value::object());
  return behavior->is_object() ? behavior : nullptr;
}

std::string write_failed_message(const fs::path& path, Error error) { return "write " + path.string() + ": " + error.message; }

Result<bool> edit_instrument_json(const fs::path& path, const std::function<Result<bool>(json::Value&)>& change,
                                  std::chrono::milliseconds lock_wait) {
  // Every saved instrument setting passes here; an installed application's
  // library may be read-only, shared or replaced by the next update.
  if (paths_log::app_paths::lies_in_shipped_audio_dir(path)) return paths_log::app_paths::shipped_library_change_error(path);
  // The library's passes leave such a file alone quietly; a setting the
  // player asked to save must say it was not.
  if (sidecar_files::leads_out_of_library(path)) {
    return Error(debug_quote(path) + " is a link to a file outside the library; the setting was not saved there");
  }
  // Errors of the read and of `change` are answered as they are; any other is the write's.
  bool written_failed = true;
  const auto edit = [&](const std::string& text) -> Result<std::optional<std::string>> {
    written_failed = false;
    auto document = json::parse(text);
    if (!document) return Error("parse " + path.string() + ": " + document.error().message);
    if (!document->is_object()) return Error(path.string() + " is not a JSON object");
    auto changed = change(*document);
    if (!changed) return std::move(changed).error();
    // An empty optional tells rewrite_library_file that nothing changed. It then takes no folder
    // lock and answers false.
    if (!*changed) return std::optional<std::string>();
    written_failed = true;
    return std::optional(json::to_pretty_file(*document));
  };
  const auto read = [&written_failed](const fs::path& p) -> Result<std::string> {
    auto text = read_file(p);
    written_failed = text.ok();
    if (!text) return Error("read " + p.string() + ": " + text.error().message);
    return text;
  };
  // The edit lock is held around each try for the folder's lock, never
  // through a wait for another program: saves into other instruments go on.
  auto rewritten = sidecar_files::rewrite_library_file(
      path, edit, {.read = read, .wait = lock_wait, .guard = &sidecar_edit_lock()});
  if (!rewritten && written_failed) {
    return Error(write_failed_message(path, rewritten.error()));
  }
  return rewritten;
}

Result<json::Value*> put_behavior_number(json::Value& document, const fs::path& path, std::string_view key,
                                         float value) {
  // An infinite or NaN value would be stored as null, which the typed reading
  // of `behavior` refuses for these keys: the instrument would vanish at the
  // next start. Refuse it here and leave the file alone.
  if (!std::isfinite(value)) {
    return Error(fmt::format("{}: behavior {} must be a finite number, not {}", path.string(), key, value));
  }
  json::Value* behavior = behavior_object_mut(document);
  if (behavior == nullptr) return Error("behavior is not a JSON object");
  // One decimal, halves away from zero, on the exact double of the float.
  const double rounded = std::round(static_cast<double>(value) * 10.0) / 10.0;
  behavior->set(std::string(key), json::Value(rounded));
  return behavior;
}

Result<void> set_behavior_number(const fs::path& path, std::string_view key, float value,
                                 std::chrono::milliseconds lock_wait) {
  // This callback runs again on the newer text if another process rewrote the file before the lock
  // was held. It is always true after a put, so the file is rewritten even when the value is
  // unchanged.
  auto edited = edit_instrument_json(path, [&](json::Value& document) -> Result<bool> {
    auto put = put_behavior_number(document, path, key, value);
    if (!put) return std::move(put).error();
    return true;
  }, lock_wait);
  if (!edited) return std::move(edited).error();
  return ok();
}

// Matching is by substring on the lowercased stem. "c4_dyn3_rel" sets both dyn3 and release. A
// folder that cannot be read, and names that are not UTF-8, leave the flags as they were.
void scan_dyn_layers(const fs::path& folder, DynLayerFlags& flags) {
  auto entries = file_access::vfs::vfs_read_dir(folder);
  if (!entries) return;
  for (const file_access::vfs::VfsDirEntry& entry : *entries) {
    if (!entry.is_file) continue;
    const std::string name = entry.path.filename().native();
    if (!unicode::is_valid_utf8(name)) continue;
    const std::string stem = unicode::to_lower(file_access::split_file_name(name).stem);
    if (stem.find("_rel") != std::string::npos) flags.release = true;
    if (stem.find("_dyn1") != std::string::npos) flags.dyn1 = true;
    if (stem.find("_dyn3") != std::string::npos) flags.dyn3 = true;
    if (stem.find("_dyn4") != std::string::npos) flags.dyn4 = true;
    if (is_muted_string_stem(stem)) flags.mute = true;
  }
}

}  // namespace quiravo::catalogue
