// Which instruments are shipped content, and the sample report of the others.
//
// Shipped content is what the application's own audio folder holds and what the
// content-update files of the data folder's "updates" folder name:
// "factory-items.json" (an array of item paths such as "audio/chords/keys/Felt"),
// every manifest file in "history" (the "id" of each item) and "state.json" (the
// keys of its "items" object). Those files are written by the content-update
// process; this module only reads them, strictly: a file with any fault
// contributes nothing, a manifest with one bad item included.
//
// Nothing is cached: every call reads the files and the registry afresh. Any
// thread but the audio thread; the registry's read lock is taken briefly.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quiravo::library_content {

struct ManifestFile {
  std::string path;
  std::string sha256;
  std::uint64_t size = 0;
};

struct ManifestItem {
  std::string kind;  // "instrument", "drumLane", "instrumentList" or "presets"
  std::string id;    // an item path, as in factory-items.json
  std::uint32_t version = 0;
  std::vector<ManifestFile> files;
  std::optional<std::string> min_app_version;
  std::uint32_t since_content_version = 0;
  std::string name;
  std::optional<std::string> pack;
};

struct Manifest {
  std::uint32_t content_version = 0;
  std::string published;
  std::vector<ManifestItem> items;
};

// One manifest, from its object form or the array of its values in field order
// (items and files likewise). Other keys are ignored; a missing or repeated
// field, a wrong type, a number out of range or an unknown "kind" refuses the
// whole text.
std::optional<Manifest> read_manifest(std::string_view text);

// The item paths of the content-update folder (data folder + "updates"), in the
// order read and without repeats; empty without a folder.
std::vector<std::string> factory_item_set(const std::optional<std::filesystem::path>& updates_folder);

// The path's components joined with "/" ("." dropped); none for an absolute
// path, one holding "..", or one with no component left.
std::optional<std::string> relative_path_key(const std::filesystem::path& path);

// The sample report of an instrument ({"name","expected","resolved","external"})
// as JSON text, or "null" for an unknown tone, a missing library, shipped content
// or an instrument that lacks nothing. May add "sampleCount" to the
// instrument's instrument.json (see read_instrument_json_summary).
std::string sample_report_for_tone(std::uint16_t tone);

}  // namespace quiravo::library_content
