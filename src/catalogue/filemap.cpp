/*
 * Validates, reads and writes filemap.json maps. Key checking is a small hand-written parser:
 * is_usable_key checks every character, matches one of three heads (pedal, note or string), then
 * lets eat_segment consume suffix segments until nothing is left. parse_filemap sorts the entries
 * into resolved, missing and unusable, using an existence test that the caller passes in. Every
 * write goes through write_unlocked under map_write_lock, so write_filemap, update_filemap and
 * store_healed_paths never overlap within the process.
 */
#include "catalogue/filemap.h"

#include <algorithm>
#include <mutex>
#include <system_error>

#include "common/json_write.h"
#include "common/read_file.h"
#include "common/unicode.h"
#include "catalogue/folder_vocabulary.h"
#include "catalogue/sidecar_files.h"
#include "paths_log/app_paths.h"

namespace quiravo::catalogue::filemap {
namespace {

namespace fs = std::filesystem;

// Serialises every write of every filemap.json in the process.
std::mutex& map_write_lock() {
  // A function-local static is built on first use, and the process has one of it.
  static std::mutex lock;
  return lock;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_lower(char c) { return c >= 'a' && c <= 'z'; }

bool allowed_key_char(char c) {
  const auto u = static_cast<unsigned char>(c);
  if (u >= 0x80) return false;
  if (c == ' ' || c == '.' || c == '/' || c == '\\') return false;
  // This rejects the ASCII bytes 9–13 (tab through carriage return); other control bytes pass.
  return !(u >= 9 && u <= 13);
}

bool eat(std::string_view& text, std::string_view literal) {
  // substr clamps to the text's size, so text shorter than the literal simply fails, and nothing
  // is consumed on failure.
  if (text.substr(0, literal.size()) != literal) return false;
  text.remove_prefix(literal.size());
  return true;
}

std::size_t eat_digits(std::string_view& text) {
  std::size_t n = 0;
  while (n < text.size() && is_digit(text[n])) ++n;
  text.remove_prefix(n);
  return n;
}

// One suffix segment at the front of `rest`; false when none fits.
bool eat_segment(std::string_view& rest) {
  // "_rel" is tested before the final "_"+letter form. "_rel2_dyn3" is eaten as "_rel2" and then
  // "_dyn3"; "_relx" fails because "x" is neither the end nor a digit.
  if (eat(rest, "_rel")) {
    // Either the last segment or followed at once by digits.
    return rest.empty() || eat_digits(rest) > 0;
  }
  if (eat(rest, "_stab") || eat(rest, "_pm")) return true;
  // Only one digit from 1 to 4 is taken, so "_dyn12" eats "_dyn1" and then fails on "2".
  if (rest.size() >= 5 && rest.substr(0, 4) == "_dyn" && rest[4] >= '1' && rest[4] <= '4') {
    rest.remove_prefix(5);
    return true;
  }
  if (rest.substr(0, 3) == "_rr" && rest.size() > 3 && is_digit(rest[3])) {
    rest.remove_prefix(3);
    eat_digits(rest);
    return true;
  }
  // This form needs exactly two characters left, so "_a" can only be the last segment, as in
  // "060_C4_a".
  if (rest.size() == 2 && rest[0] == '_' && is_lower(rest[1])) {
    rest.remove_prefix(2);
    return true;
  }
  return false;
}

bool segments_only(std::string_view rest) {
  // Empty rest is true, so a bare head such as "pedalUp" or "060_C4" is usable.
  while (!rest.empty())
    if (!eat_segment(rest)) return false;
  return true;
}

// "060_C4", "058_Bb3", "000_C-1" and the like: what is left after the note name.
std::optional<std::string_view> after_note_form(std::string_view key) {
  if (key.size() < 3 || !is_digit(key[0]) || !is_digit(key[1]) || !is_digit(key[2])) return std::nullopt;
  // "300_C4" fails at the 255 limit. The note name is not checked against the number.
  const int number = (key[0] - '0') * 100 + (key[1] - '0') * 10 + (key[2] - '0');
  if (number > 255) return std::nullopt;
  std::string_view rest = key.substr(3);
  if (!eat(rest, "_")) return std::nullopt;
  if (rest.empty() || rest.front() < 'A' || rest.front() > 'G') return std::nullopt;
  rest.remove_prefix(1);
  // "058_Bb3_rel" passes B, then "b", then the digit "3", and returns "_rel". "000_C-1" passes the
  // "-" before "1".
  if (!rest.empty() && (rest.front() == 'b' || rest.front() == 's')) rest.remove_prefix(1);
  if (!rest.empty() && rest.front() == '-') rest.remove_prefix(1);
  if (eat_digits(rest) == 0) return std::nullopt;
  return rest;
}

std::optional<std::string_view> after_string_form(std::string_view key) {
  if (key.size() < 3) return std::nullopt;
  if (key[0] != 's' && key[0] != 'S') return std::nullopt;
  if (key[1] < '0' || key[1] > '6') return std::nullopt;
  if (key[2] != 'x' && key[2] != 'X') return std::nullopt;
  // "s3x_pm" returns "_pm" for segments_only to check.
  return key.substr(3);
}

// Callers must hold map_write_lock. The check for the shipped library comes first, so such a map
// is refused before any file is touched.
Result<void> write_unlocked(const fs::path& folder, const json::Value& map) {
  const fs::path path = folder / kFilemapFileName;
  if (paths_log::app_paths::lies_in_shipped_audio_dir(path)) return paths_log::app_paths::shipped_library_change_error(path);
  auto written = sidecar_files::write_library_file(path, json::to_pretty_file(map));
  if (!written) return std::move(written).error();
  return ok();
}

}  // namespace

bool is_usable_key(std::string_view key) {
  // The whole key is checked for allowed characters first, so the form parsers below see only
  // ASCII.
  if (key.empty() || !std::all_of(key.begin(), key.end(), allowed_key_char)) return false;
  std::string_view rest = key;
  // eat removes text only on a match, so when neither pedal word matches, rest is still the whole
  // key.
  if (eat(rest, "pedalDown") || eat(rest, "pedalUp")) return segments_only(rest);
  if (const auto after = after_note_form(key)) return segments_only(*after);
  if (const auto after = after_string_form(key)) return segments_only(*after);
  return false;
}

bool has_sample_extension(std::string_view path) {
  if (path.empty()) return false;
  const fs::path p{std::string(path)};
  if (catalogue::is_audio_file(p)) return true;
  const std::string name = p.filename().string();
  const auto dot = name.rfind('.');
  // A dot at position 0 is a hidden-file name, not an extension, so ".ncw" alone does not count.
  return dot != std::string::npos && dot != 0 && unicode::equals_ignore_ascii_case(name.substr(dot + 1), "ncw");
}

FilemapParse parse_filemap(const json::Value& map, const ExistenceTest& exists) {
  FilemapParse out;
  for (const auto& [key, value] : map.members_by_key()) {
    // Note keys enter none of the three lists.
    if (!key.empty() && key.front() == '_') continue;
    if (!is_usable_key(key) || !value->is_string() || !has_sample_extension(value->as_string())) {
      out.unusable.emplace_back(key);
      continue;
    }
    const std::string& path = value->as_string();
    // A relative path counts as missing without `exists` being called. Given {"060_C4":"/s/a.wav"}
    // where the file exists, the key is resolved; "a.wav" would be missing; the key "C4" would be
    // unusable.
    if (!path.empty() && path.front() == '/' && exists(path))
      out.resolved.emplace_back(key, path);
    else
      out.missing.emplace_back(key);
  }
  return out;
}

bool file_is_present(const std::string& path) {
  std::error_code ec;
  // The error_code overload turns any file-system error into false instead of throwing.
  return fs::is_regular_file(fs::path(path), ec);
}

std::optional<std::string> read_filemap_text(const fs::path& folder) {
  auto text = read_file(folder / kFilemapFileName);
  if (!text) return std::nullopt;
  return std::move(text).value();
}

std::optional<json::Value> read_filemap(const fs::path& folder) {
  const auto text = read_filemap_text(folder);
  if (!text) return std::nullopt;
  auto doc = json::parse(*text);
  // Valid JSON that is not an object, such as an array, also gives none.
  if (!doc || !doc->is_object()) return std::nullopt;
  return std::move(*doc);
}

void apply_healed_paths(json::Value& map, const std::map<std::string, std::string>& healed) {
  // A map that is not an object is left untouched.
  if (!map.is_object()) return;
  for (const auto& [key, path] : healed) map.set(key, json::Value(path));
}

Result<void> write_filemap(const fs::path& folder, const json::Value& map) {
  std::lock_guard lock(map_write_lock());
  return write_unlocked(folder, map);
}

// The read, the edit and the write happen under one hold of the lock, so no other writer in the
// process can change the file between them.
Result<bool> update_filemap(const fs::path& folder, const std::function<bool(json::Value&)>& edit) {
  std::lock_guard lock(map_write_lock());
  auto map = read_filemap(folder);
  if (!map) return Error("cannot read " + (folder / kFilemapFileName).string() + " as a JSON object");
  // When edit reports no change, nothing is written and the result is false. Any change it made to
  // the copy is dropped.
  if (!edit(*map)) return false;
  if (auto written = write_unlocked(folder, *map); !written) return std::move(written).error();
  return true;
}

Result<bool> store_healed_paths(const fs::path& folder, const std::map<std::string, std::string>& healed,
                                const std::map<std::string, std::string>& previous) {
  return update_filemap(folder, [&](json::Value& map) {
    bool changed = false;
    for (const auto& [key, path] : healed) {
      const auto seen = previous.find(key);
      const json::Value* now = map.find(key);
      // This is a per-key compare-and-set. With previous "/old/a.wav" and healed "/new/a.wav", a
      // file now holding "/other/a.wav" keeps its value. A key absent from previous, or now absent
      // or not text, is skipped too.
      if (seen == previous.end() || now == nullptr || !now->is_string() || now->as_string() != seen->second) continue;
      map.set(key, json::Value(path));
      changed = true;
    }
    return changed;
  });
}

std::string external_map_status_json(const std::optional<ExternalMapStatus>& status) {
  if (!status) return "null";
  // The name goes through the JSON writer so it is quoted and escaped; the counts are written as
  // plain numbers.
  return "{\"name\":" + json::to_compact(json::Value(status->name)) + ",\"expected\":" +
         std::to_string(status->expected) + ",\"resolved\":" + std::to_string(status->resolved) +
         ",\"external\":" + (status->external ? "true" : "false") + "}";
}

}  // namespace quiravo::catalogue::filemap
