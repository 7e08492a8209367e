// Reading and writing a folder's samples.json: the whole object in memory, one key
// of one sample's entry changed at a time, written back sorted and pretty. Only
// the worker that handles a folder touches its files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "folder_handle.h"
#include "result.h"
#include "sidecar_lock.h"

namespace relprobe::sample_sidecar_io {

namespace fs = std::filesystem;
using Json = nlohmann::json;

fs::path samples_json_path(const fs::path& folder);

// The top-level object, parsed again after a trailing-comma repair when it fails
// to parse; a missing file, or a top level that is not an object, gives {}. A file
// that exists and cannot be read or parsed even after the repair is an error, so
// nobody overwrites loop points, tunings or gains that another tool wrote into it.
Result<Json> read_samples_json_for_update(const FolderHandle& folder);

// Removes each comma that, outside strings, is followed only by white space and a
// closing bracket; the white space stays.
std::string remove_trailing_commas(std::string_view text);

// Two-space pretty JSON, members sorted by name bytes, without a final line feed.
std::string samples_json_text(const Json& object);

// The text plus a line feed, written through a temporary file and a rename.
Result<Done> write_samples_json(const FolderHandle& folder, const Json& object);

// Under the folder's sidecar lock, which the caller holds: reads the object as
// for an update, lets `change` change it and writes it back, so what the
// application or another run wrote since it was last read is kept. A file that
// cannot be read is left as it is (the read's error).
Result<Done> update_samples_json(const FolderHandle& folder, const SidecarLock& held,
                                 const std::function<void(Json&)>& change);

// Sets (or, without a value, removes) one key of a sample's entry; an entry left
// empty by a removal is removed.
void set_sample_field(Json& object, const std::string& stem, const std::string& key,
                      std::optional<std::uint32_t> value);

// One-letter code of the file type a sample's positions were measured on.
std::optional<std::string> calc_code(const fs::path& path);
void set_sample_calc(Json& object, const std::string& stem, const fs::path& path);
void set_folder_calc(Json& object, const std::vector<fs::path>& paths);

// A JSON integer of 0 or more (a fraction or exponent does not count).
std::optional<std::uint64_t> non_negative_integer(const Json& value);

// Containers may nest this deep in the files relprobe reads, as in the
// application's own reader; one more is "recursion limit exceeded".
inline constexpr std::size_t kMaxNesting = 127;

// Parses strictly; the error is the parser's text, or "recursion limit
// exceeded" for a text nested deeper than kMaxNesting.
Result<Json> parse_json(std::string_view text);

}  // namespace relprobe::sample_sidecar_io
