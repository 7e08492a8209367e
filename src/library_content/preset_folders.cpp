/*
 * Shared filename and file helpers of the preset, fx and MIDI-map code: name validation, joining a
 * single name onto a folder, listing ".txt" presets, choosing the next free user preset name, and
 * reading text that must be valid UTF-8. No state is kept, and each call works directly on the
 * file system.
 */
#include "library_content/preset_folders.h"

#include <sys/stat.h>

#include <fmt/format.h>

#include <chrono>
#include <system_error>
#include <variant>

#include "catalogue/preset_order.h"
#include "common/log.h"
#include "common/os_error.h"
#include "common/read_file.h"
#include "common/unicode.h"
#include "paths_log/app_paths.h"

namespace quiravo::library_content {

namespace {

constexpr std::string_view kTxt = ".txt";

bool is_forbidden_in_name(char32_t c) {
  // C0 and C1 control characters and DEL are refused, along with the characters that Windows
  // reserves in file names.
  if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return true;
  switch (c) {
    case '/': case '\\': case ':': case '*': case '?': case '<': case '>': case '|': case '"':
      return true;
    default:
      return false;
  }
}

// The file's extension as the listing sees it: the text after the last dot,
// none when the only dot starts the name.
std::optional<std::string_view> extension_of(std::string_view file_name) {
  const std::size_t dot = file_name.rfind('.');
  // "a.b.txt" gives "txt", while ".txt" and "notes" give none.
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return file_name.substr(dot + 1);
}

}  // namespace

std::string_view strip_trailing_txt(std::string_view name) {
  while (name.ends_with(kTxt)) name.remove_suffix(kTxt.size());
  return name;
}

Result<std::string> validate_preset_name(std::string_view name) {
  // Trimming happens before and after stripping, so " Pad.txt " and "Pad .txt" both give "Pad".
  const std::string_view base = unicode::trim(strip_trailing_txt(unicode::trim(name)));
  if (base.empty()) return Error("preset name is empty");
  // The error quotes the name as given, not the trimmed base.
  if (base.front() == '.') return invalid_name("preset", name);
  for (std::size_t i = 0; i < base.size();) {
    // next_char advances i past one whole UTF-8 character.
    if (is_forbidden_in_name(unicode::next_char(base, i).code_point)) return invalid_name("preset", name);
  }
  return std::string(base);
}

bool is_plain_file_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  // The three-character view takes in the NUL byte, which would end a plain string literal.
  return name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

Error invalid_name(std::string_view kind, std::string_view name) {
  return Error(fmt::format("invalid {} name '{}'", kind, name));
}

std::optional<fs::path> join_plain_name(const fs::path& folder, std::string_view name) {
  if (!is_plain_file_name(name)) return std::nullopt;
  fs::path joined = folder / fs::path(name);
  // A second guard: the joined path's parent must compare equal to folder.
  if (joined.parent_path() != folder) return std::nullopt;
  return joined;
}

std::string with_extension(std::string_view name, std::string_view extension) {
  std::string file(name);
  // ends_with is case-sensitive, so "Warm.JSON" still gets ".json" appended.
  if (!name.ends_with(extension)) file += extension;
  return file;
}

std::vector<std::string> list_preset_files(const fs::path& folder) {
  std::vector<std::string> names;
  // A folder that cannot be stat'ed gives an empty list without a warning; only a failed
  // enumeration is logged.
  if (!metadata_readable(folder)) return names;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) {
    log::warn(kPresetsTarget, "Failed to read preset directory {}: {}", folder.string(), os_error_text(ec.value()));
    return names;
  }
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    // An enumeration error ends the listing and keeps the names already read.
    if (ec) break;
    const std::string file_name = it->path().filename().string();
    // Only the exact, lower-case extension "txt" passes.
    if (extension_of(file_name) != "txt") continue;
    std::error_code type_ec;
    if (!fs::is_regular_file(it->path(), type_ec)) continue;
    // The extension is exactly "txt", so dropping four bytes removes ".txt"; invalid UTF-8 in the
    // stem is then replaced.
    std::string name = unicode::from_utf8_lossy(std::string_view(file_name).substr(0, file_name.size() - kTxt.size()));
    // Names starting with "__" or "." are left out, which keeps files such as "__order.txt" off
    // the list.
    if (name.starts_with("__") || name.starts_with(".")) continue;
    names.push_back(std::move(name));
  }
  return names;
}

std::vector<std::string> ordered_preset_files(const fs::path& folder) {
  return catalogue::preset_order::sort_by_order_file(folder, kUserOrderFile, list_preset_files(folder));
}

Result<std::string> next_preset_filename() {
  const fs::path folder = paths_log::app_paths::presets_dir(paths_log::app_paths::PresetKind::AppPresets);
  if (auto created = create_folder(folder); !created)
    return Error("Failed to create user presets directory: " + created.error().message);
  // The first of "user01.txt" to "user99.txt" with no existing entry is taken; a stat failure of
  // any kind counts as free.
  for (int n = 1; n <= 99; ++n) {
    std::string name = fmt::format("user{:02}.txt", n);
    if (!metadata_readable(folder / name)) return name;
  }
  // Once all 99 are taken, the name uses whole seconds since the epoch, clamped at zero, so two
  // calls within the same second give the same name.
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const long long seconds = std::max<long long>(0, std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count());
  return fmt::format("user_{}.txt", seconds);
}

bool metadata_readable(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

Result<void> create_folder(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  // An existing folder is no error for create_directories.
  if (ec) return Error(os_error_text(ec.value()));
  return ok();
}

Result<std::string> read_text(const fs::path& path) {
  auto bytes = read_file_bytes(path);
  if (auto* failed = std::get_if<FileReadError>(&bytes)) return Error(failed->text);
  std::string& text = std::get<std::string>(bytes);
  // Bytes that are not valid UTF-8 refuse the whole file.
  if (!unicode::is_valid_utf8(text)) return Error("stream did not contain valid UTF-8");
  return std::move(text);
}

// Bytes of the native path that are not valid UTF-8 are replaced.
std::string path_text(const fs::path& path) { return unicode::from_utf8_lossy(path.native()); }

}  // namespace quiravo::library_content
