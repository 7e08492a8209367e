/*
 * Decides whether an instrument's folder is shipped content and, when it is not, returns its
 * sample report. The content-update files are read by small strict readers: record_fields maps a
 * JSON object or positional array onto a fixed list of fields, and read_u32, read_string,
 * read_optional_string and read_list turn those fields into manifest files and items, where a
 * single failure refuses the whole record. factory_item_set merges its three sources in a fixed
 * order without repeats. is_shipped checks the resources' audio folder first and then that set,
 * and sample_report_for_tone asks it only about relative instrument folders.
 */
#include "library_content/factory_instruments.h"

#include <algorithm>
#include <array>
#include <limits>
#include <system_error>

#include "catalogue/folder_vocabulary.h"
#include "catalogue/instrument_registry.h"
#include "catalogue/sample_summary.h"
#include "catalogue/tone_id.h"
#include "common/json_read.h"
#include "common/read_file.h"
#include "paths_log/app_paths.h"

namespace quiravo::library_content {
namespace {

namespace fs = std::filesystem;
namespace app_paths = paths_log::app_paths;

// The values of a record's fields in `names` order, from an object (a field may
// be missing: nullptr; a repeated one refuses the record) or from an array of
// exactly that many values. None for any other value.
template <std::size_t N>
std::optional<std::array<const json::Value*, N>> record_fields(const json::Value& value,
                                                               const std::array<std::string_view, N>& names) {
  // Slots start as nullptr, so a field absent from an object stays nullptr and the readers treat
  // it as missing; in the object branch a slot that is already set marks a repeated key.
  std::array<const json::Value*, N> out{};
  if (value.is_array()) {
    // The array form is positional and must hold exactly N values, value i standing for names[i].
    // For read_manifest, a 3-element array maps to contentVersion, published and items, while 2 or
    // 4 elements refuse it.
    if (value.items().size() != N) return std::nullopt;
    for (std::size_t i = 0; i < N; ++i) out[i] = &value.items()[i];
    return out;
  }
  if (!value.is_object()) return std::nullopt;
  for (const auto& member : value.members()) {
    const auto known = std::find(names.begin(), names.end(), member.key);
    // Keys not in names are skipped, so extra keys never refuse a record.
    if (known == names.end()) continue;
    const auto i = static_cast<std::size_t>(known - names.begin());
    // A second occurrence of a known key refuses the record rather than letting either value win.
    if (out[i] != nullptr) return std::nullopt;
    out[i] = &member.value;
  }
  return out;
}

std::optional<std::uint32_t> read_u32(const json::Value* value) {
  // Only an unsigned JSON number up to 4294967295 passes; a missing value, any other type, or
  // 4294967296 gives none.
  if (value == nullptr || !value->is_unsigned() || value->as_unsigned() > std::numeric_limits<std::uint32_t>::max())
    return std::nullopt;
  return static_cast<std::uint32_t>(value->as_unsigned());
}

bool read_string(const json::Value* value, std::string& out) {
  if (value == nullptr || !value->is_string()) return false;
  out = value->as_string();
  return true;
}

// An optional text: missing or null is none, a string is itself, anything else a fault.
bool read_optional_string(const json::Value* value, std::optional<std::string>& out) {
  // Null counts as absent and leaves out as none.
  if (value == nullptr || value->is_null()) return true;
  if (!value->is_string()) return false;
  out = value->as_string();
  return true;
}

template <class T, class ReadOne>
bool read_list(const json::Value* value, std::vector<T>& out, ReadOne read_one) {
  // A missing field or a non-array is a fault, not an empty list; an empty array is accepted and
  // adds nothing.
  if (value == nullptr || !value->is_array()) return false;
  for (const json::Value& item : value->items()) {
    auto read = read_one(item);
    // The first bad element stops the read. Elements already pushed stay in out, but every caller
    // here then drops the whole record.
    if (!read) return false;
    out.push_back(std::move(*read));
  }
  return true;
}

std::optional<ManifestFile> read_manifest_file(const json::Value& value) {
  const auto fields = record_fields<3>(value, {"path", "sha256", "size"});
  if (!fields) return std::nullopt;
  ManifestFile file;
  // Size is taken as a full unsigned value, not through read_u32, so sizes above 4294967295 are
  // kept.
  const json::Value* size = (*fields)[2];
  if (!read_string((*fields)[0], file.path) || !read_string((*fields)[1], file.sha256) || size == nullptr ||
      !size->is_unsigned())
    return std::nullopt;
  file.size = size->as_unsigned();
  return file;
}

bool known_kind(std::string_view kind) {
  // Exact, case-sensitive match; any other kind refuses the item and with it the manifest.
  return kind == "instrument" || kind == "drumLane" || kind == "instrumentList" || kind == "presets";
}

std::optional<ManifestItem> read_manifest_item(const json::Value& value) {
  const auto fields = record_fields<8>(
      value, {"kind", "id", "version", "files", "minAppVersion", "sinceContentVersion", "name", "pack"});
  if (!fields) return std::nullopt;
  const auto& f = *fields;
  ManifestItem item;
  const auto version = read_u32(f[2]);
  const auto since = read_u32(f[5]);
  // Id, kind and name must be strings, and files must be an array of valid files. minAppVersion
  // and pack may be missing or null, while every other field is required.
  if (!read_string(f[0], item.kind) || !known_kind(item.kind) || !read_string(f[1], item.id) || !version || !since ||
      !read_list(f[3], item.files, read_manifest_file) || !read_optional_string(f[4], item.min_app_version) ||
      !read_string(f[6], item.name) || !read_optional_string(f[7], item.pack))
    return std::nullopt;
  item.version = *version;
  item.since_content_version = *since;
  return item;
}

std::optional<json::Value> read_json_file(const fs::path& file) {
  auto text = read_file(file);
  if (!text) return std::nullopt;
  auto value = json::parse(*text);
  if (!value) return std::nullopt;
  return std::move(value).value();
}

// All or nothing: a missing or unparsable file, a non-array, or one non-string entry gives an
// empty list, dropping entries already read.
std::vector<std::string> listed_items(const fs::path& file) {
  std::vector<std::string> out;
  const auto document = read_json_file(file);
  if (!document || !document->is_array()) return {};
  for (const json::Value& entry : document->items()) {
    if (!entry.is_string()) return {};
    out.push_back(entry.as_string());
  }
  return out;
}

std::vector<std::string> history_items(const fs::path& folder) {
  std::vector<fs::path> files;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return {};
  for (; it != fs::directory_iterator(); it.increment(ec))
    if (catalogue::is_regular_file_followed(it->path())) files.push_back(it->path());
  // Manifests are read in sorted path order, so the ids come out in the same order whatever order
  // the directory lists them in. An unreadable or refused manifest is skipped while the others
  // still count.
  std::sort(files.begin(), files.end());
  std::vector<std::string> out;
  for (const fs::path& file : files) {
    auto text = read_file(file);
    if (!text) continue;
    if (const auto manifest = read_manifest(*text))
      for (const ManifestItem& item : manifest->items) out.push_back(item.id);
  }
  return out;
}

// Only the keys of the top-level "items" object count and their values are never looked at; any
// other shape gives an empty list.
std::vector<std::string> state_items(const fs::path& file) {
  const auto document = read_json_file(file);
  const json::Value* items = document ? document->find("items") : nullptr;
  if (items == nullptr || !items->is_object()) return {};
  std::vector<std::string> out;
  for (const auto& member : items->members()) out.push_back(member.key);
  return out;
}

// Whether the instrument's relative folder is shipped: in the application's own
// audio folder, or named (itself or a folder above it) by the update files.
bool is_shipped(const std::string& key) {
  // The resources' audio folder is checked first, so no update file is read when the folder is
  // found there.
  const auto shipped = app_paths::resource_path("audio");
  if (shipped && catalogue::is_directory_followed(*shipped / key)) return true;
  const auto data = app_paths::data_dir();
  // Without a data folder, updates stays none and factory_item_set gives an empty set.
  const auto updates = data ? std::optional<fs::path>(*data / "updates") : std::nullopt;
  const std::string item = "audio/" + key;
  for (const std::string& entry : factory_item_set(updates)) {
    // A bare "audio" entry is skipped, since by the prefix rule below it would match every
    // instrument.
    if (entry == "audio") continue;
    // An entry matches the item itself or any folder above it. The next character must be "/":
    // entry "audio/chords" (12 characters) matches "audio/chords/keys/Felt" because item[12] is
    // '/', but "audio/chords/key" does not match it.
    if (item == entry || (item.starts_with(entry) && item[entry.size()] == '/')) return true;
  }
  return false;
}

}  // namespace

// The top level accepts the same object or positional-array forms as items and files.
std::optional<Manifest> read_manifest(std::string_view text) {
  const auto document = json::parse(text);
  if (!document) return std::nullopt;
  const auto fields = record_fields<3>(*document, {"contentVersion", "published", "items"});
  if (!fields) return std::nullopt;
  Manifest manifest;
  const auto version = read_u32((*fields)[0]);
  if (!version || !read_string((*fields)[1], manifest.published) ||
      !read_list((*fields)[2], manifest.items, read_manifest_item))
    return std::nullopt;
  manifest.content_version = *version;
  return manifest;
}

std::vector<std::string> factory_item_set(const std::optional<fs::path>& updates_folder) {
  if (!updates_folder) return {};
  std::vector<std::string> out;
  // Sources go in this order: factory-items.json, then the history manifests, then state.json. The
  // first appearance of an entry fixes its place, and each repeat is found by a linear search of
  // out.
  for (auto source : {listed_items(*updates_folder / "factory-items.json"), history_items(*updates_folder / "history"),
                      state_items(*updates_folder / "state.json")})
    for (auto& entry : source)
      if (std::find(out.begin(), out.end(), entry) == out.end()) out.push_back(std::move(entry));
  return out;
}

std::optional<std::string> relative_path_key(const fs::path& path) {
  // A path with a root, such as "/x", gives no key.
  if (path.has_root_path()) return std::nullopt;
  std::string key;
  for (const fs::path& part : path) {
    // ".." anywhere refuses the path, even where it would stay inside, as in "a/../b".
    if (part == "..") return std::nullopt;
    // Empty parts, which a trailing separator yields, and "." parts are dropped: "./chords//keys/"
    // gives "chords/keys".
    if (part.empty() || part == ".") continue;
    if (!key.empty()) key += '/';
    key += part.native();
  }
  // A path made only of "." parts gives no key.
  if (key.empty()) return std::nullopt;
  return key;
}

std::string sample_report_for_tone(std::uint16_t tone) {
  const auto record = catalogue::lookup_instrument_record(catalogue::tone_from_id(tone));
  if (!record) return "null";
  auto root = app_paths::find_audio_dir();
  // Without an audio library folder the answer is "null", so no report is made against a missing
  // root.
  if (!root) return "null";
  // A folder outside the library (the second location) is always the user's own.
  if (!record->folder.native().starts_with('/'))
    if (const auto key = relative_path_key(record->folder); key && is_shipped(*key)) return "null";
  // A relative folder holding ".." gets no key and is reported, not taken as shipped. An absolute
  // folder replaces root in the join, so root only prefixes relative folders.
  return catalogue::sample_report_json(root.value() / record->folder);
}

}  // namespace quiravo::library_content
