// Which sample files an instrument has and what each of them is.
//
// scan_instrument_samples lists one folder through the virtual file system
// (pack members count like loose files), keeps one audio file per stem, and
// adds the external samples of the folder's filemap.json, healing moved paths
// with the stored path rebases on the way (the one write the scan may do).
// classify_instrument_samples turns an instrument's folders into its main
// sample set by the file-name grammar of sample_stems.h, with note ownership
// between layer folders.
//
// Stateless: every call reads the disk again. Any thread but the audio thread;
// the loader, the fret warm-up and commands scan concurrently.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "file_access/loaded_sample.h"

namespace quiravo::catalogue {

// Where an external sample was named: the instrument folder whose
// filemap.json holds it, and its key there.
struct ExternalSampleRef {
  std::filesystem::path folder;
  std::string key;
  friend bool operator==(const ExternalSampleRef&, const ExternalSampleRef&) = default;
};

struct ScannedSample {
  std::string stem;             // the file's stem, or the map key of an external sample
  std::filesystem::path path;   // a library path, or the absolute path of an external file
  std::optional<ExternalSampleRef> external;
};

struct SampleScan {
  std::vector<ScannedSample> entries;  // local files by path, then external ones in key order
  // The map's existing files, including keys that local files shadow; none
  // when the folder has no usable filemap.json.
  std::optional<std::vector<std::pair<std::string, std::string>>> resolved;
  std::vector<std::string> missing;
  std::vector<std::string> invalid;
};

// One file of an instrument's main sample set, in the form the load queue and
// the decode pool take it. At most one kind flag is set; none means a plain
// note sample. The round-robin number is read again from the name when decoding.
struct ClassifiedSample {
  std::filesystem::path path;
  std::optional<ExternalSampleRef> external;
  std::optional<std::uint8_t> layer;  // 0-3 for "_dyn1".."_dyn4"
  std::uint8_t note = 0;              // 0 for the pedal noise
  bool stab = false;
  bool round_robin = false;
  bool letter_variant = false;
  bool release = false;
  bool release_round_robin = false;   // "_rel" and digits: a numbered release
  bool pedal_down = false;
};

// The loader's queue holds classified samples as they are.
using LoadQueueEntry = ClassifiedSample;

// What decoding needs to find an external sample's sidecar data: the folder of
// the map that named it and its key.
std::optional<file_access::SampleLocation> sample_location(const ClassifiedSample& sample);

SampleScan scan_instrument_samples(const std::filesystem::path& folder);

// The folder, then its subfolders named by digits only, by path. Pack folders
// count; symbolic links do not.
std::vector<std::filesystem::path> instrument_layer_dirs(const std::filesystem::path& folder);

// The main set of an instrument: the extra folder (the shared piano-noises
// folder of piano instruments, when it exists), the instrument folder, then its
// digit-named layer folders. A note belongs to the first folder holding a
// plain, letter-variant or round-robin file for it; later folders' records of
// that note are dropped (pedal-down noises are always kept).
std::vector<ClassifiedSample> classify_instrument_samples(const std::filesystem::path& folder,
                                                          const std::optional<std::filesystem::path>& extra_folder);

// String numbers 1-6 that have muted-string files in the layer folders, ascending.
std::vector<std::uint8_t> list_muted_string_numbers(const std::filesystem::path& folder);

}  // namespace quiravo::catalogue
