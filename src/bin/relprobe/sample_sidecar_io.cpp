#include "sample_sidecar_io.h"

#include <array>
#include <nlohmann/json.hpp>

#include "atomic_write.h"
#include "audio_files.h"
#include "file_read.h"
#include "text.h"

namespace relprobe::sample_sidecar_io {
namespace {

constexpr const char* kSamplesJson = "samples.json";

// The object to work on: a parse that fails is retried once after removing
// trailing commas; a top level that is not an object counts as {}.
Result<Json> parse_with_repair(const std::string& bytes) {
  auto first = parse_json(bytes);
  if (!first) {
    auto second = parse_json(remove_trailing_commas(lossy_utf8(bytes)));
    if (!second) return Failure{second.error()};
    first = std::move(second);
  }
  if (!first->is_object()) return Json::object();
  return first;
}

// A JSON text's strings, followed a character at a time.
struct StringScan {
  bool in_string = false;
  bool escaped = false;
  // Inside a string: takes `c` (a closing quote ends the string) and says
  // true; outside one, false.
  bool take(char32_t c) {
    if (!in_string) return false;
    if (escaped) {
      escaped = false;
    } else if (c == '\\') {
      escaped = true;
    } else if (c == '"') {
      in_string = false;
    }
    return true;
  }
};

// Whether no container of the text lies more than `limit` deep. Checked
// before parsing, as the parser would follow any depth with the memory and
// the stack of every level.
bool nesting_within(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  StringScan scan;
  for (const char c : text) {
    if (scan.take(c)) continue;
    if (c == '"') {
      scan.in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return true;
}

void ensure_entry_object(Json& object, const std::string& stem) {
  auto it = object.find(stem);
  if (it == object.end() || !it->is_object()) object[stem] = Json::object();
}

}  // namespace

fs::path samples_json_path(const fs::path& folder) { return folder / kSamplesJson; }

Result<Json> parse_json(std::string_view text) {
  if (!nesting_within(text, kMaxNesting)) return Failure{"recursion limit exceeded"};
  try {
    return Json::parse(text);
  } catch (const Json::exception& e) {
    return Failure{e.what()};
  }
}

Result<Json> read_samples_json_for_update(const FolderHandle& folder) {
  auto bytes = read_existing_file(folder.fd(), kSamplesJson);
  if (!bytes) return Failure{bytes.error()};
  if (!bytes->has_value()) return Json::object();
  auto object = parse_with_repair(**bytes);
  if (!object) return Failure{object.error()};
  return object;
}

std::string remove_trailing_commas(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // The pending run: a comma not yet copied and the white space after it.
  bool comma_pending = false;
  std::string run_space;
  const auto flush_run = [&](bool with_comma) {
    if (with_comma) out += ',';
    out += run_space;
    run_space.clear();
    comma_pending = false;
  };
  StringScan scan;
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t len = 0;
    const char32_t c = decode_code_point(text, pos, len);
    const std::string_view ch = text.substr(pos, len);
    pos += len;
    if (scan.take(c)) {
      out += ch;
      continue;
    }
    if (c == ',') {
      if (comma_pending) {
        flush_run(true);
        out += ',';  // a second comma is kept and starts no run
      } else {
        comma_pending = true;
      }
    } else if (is_unicode_space(c)) {
      if (comma_pending) {
        run_space += ch;
      } else {
        out += ch;
      }
    } else if (c == ']' || c == '}') {
      if (comma_pending) flush_run(false);
      out += ch;
    } else {
      if (comma_pending) flush_run(true);
      out += ch;
      if (c == '"') scan.in_string = true;
    }
  }
  if (comma_pending) flush_run(true);
  return out;
}

std::string samples_json_text(const Json& object) {
  return object.dump(2, ' ', false, Json::error_handler_t::replace);
}

Result<Done> write_samples_json(const FolderHandle& folder, const Json& object) {
  return write_sidecar_file(folder.fd(), kSamplesJson, samples_json_text(object) + "\n");
}

Result<Done> update_samples_json(const FolderHandle& folder, const SidecarLock& /*held*/,
                                 const std::function<void(Json&)>& change) {
  auto object = read_samples_json_for_update(folder);
  if (!object) return Failure{object.error()};
  change(*object);
  return write_samples_json(folder, *object);
}

void set_sample_field(Json& object, const std::string& stem, const std::string& key,
                      std::optional<std::uint32_t> value) {
  if (value) {
    ensure_entry_object(object, stem);
    object[stem][key] = *value;
    return;
  }
  auto it = object.find(stem);
  if (it == object.end() || !it->is_object()) return;
  it->erase(key);
  if (it->empty()) object.erase(it);
}

std::optional<std::string> calc_code(const fs::path& path) {
  // By audio extension rank: wav, aiff, aif, flac, mp3, ogg.
  static constexpr std::array<const char*, kNotAudioRank> kCodes{"w", "a", "a", "f", "m", "o"};
  const int rank = audio_extension_rank(path);
  if (rank == kNotAudioRank) return std::nullopt;
  return kCodes[static_cast<std::size_t>(rank)];
}

void set_sample_calc(Json& object, const std::string& stem, const fs::path& path) {
  const auto code = calc_code(path);
  if (!code) return;
  ensure_entry_object(object, stem);
  object[stem]["calc"] = *code;
}

void set_folder_calc(Json& object, const std::vector<fs::path>& paths) {
  for (const fs::path& path : paths) {
    if (const auto code = calc_code(path)) {
      object["calc"] = *code;
      return;
    }
  }
}

std::optional<std::uint64_t> non_negative_integer(const Json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(value.get<std::int64_t>());
  }
  return std::nullopt;
}

}  // namespace relprobe::sample_sidecar_io
