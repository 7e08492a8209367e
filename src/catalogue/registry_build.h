// Building instrument records from the instrument.json files of a library:
// the typed reading of each file, the instrument type, and the values the
// record derives rather than copies (the release-tail reverb, the instrument's
// own reverb and the chord-change release switch).
//
// Reads files, writes none, takes no registry lock: callers hand the finished
// map to replace_registry or merge_records. Any thread but the audio thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "catalogue/instrument_registry.h"
#include "catalogue/instrument_sidecar.h"

namespace quiravo::catalogue {

// One record per readable folder (paths relative to `root`), keyed by its
// tone; of two folders with equal keys the later one in the list wins. With
// `full_paths` each record's folder is root / path (the second audio
// location); otherwise the relative path.
RecordMap build_registry_from_disk(const std::filesystem::path& root, const std::vector<std::filesystem::path>& folders,
                                   bool full_paths);

struct DerivedReverb {
  bool release_tail_on = true;
  ReleaseTailSize release_tail_size = ReleaseTailSize::Short;
  std::optional<InstrumentReverb> reverb;
  friend bool operator==(const DerivedReverb&, const DerivedReverb&) = default;
};

// The release-tail and instrument reverb from `reverb`, the older
// `releaseReverb` and the category word.
DerivedReverb derive_reverb(const SidecarBehavior& behavior, std::string_view category);

// True when some of the folder's sample files (other than "_rel" files) have
// a release point and some have none; false for a folder marked skip_folder
// or one that cannot be listed. Logs the decision when it is true.
bool has_patchy_release_coverage(const std::filesystem::path& folder);

// The record of one folder, given its parsed instrument.json.
InstrumentRecord make_instrument_record(const std::filesystem::path& root, const std::filesystem::path& relative,
                                        const SidecarFile& sidecar, bool full_paths);

}  // namespace quiravo::catalogue
