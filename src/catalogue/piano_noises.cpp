/*
 * Finds the piano noise folder for a registered instrument of the "pianos" category. It cuts the
 * instrument's folder path just after its first "pianos" component, adds the noises folder name
 * and checks the result on the file system. A relative result is looked up under `root`. An
 * absolute one is tried as it stands, then, when it lies under the second audio root, at the same
 * relative place under `root`.
 */
#include "catalogue/piano_noises.h"

#include "paths_log/app_paths.h"
#include "catalogue/instrument_registry.h"
#include "file_access/vfs.h"

namespace quiravo::catalogue {

namespace fs = std::filesystem;

std::optional<fs::path> piano_noises_dir(const ToneId& tone, const fs::path& root) {
  const auto record = lookup_instrument_record(tone);
  if (!record || record->category != "pianos") return std::nullopt;
  fs::path prefix;
  bool found = false;
  // Only the leading components up to and including the first "pianos" are kept, so
  // "pianos/grand/soft" gives "pianos/_acoustic-piano-noises".
  for (const fs::path& part : record->folder) {
    prefix /= part;
    if (part == "pianos") {
      found = true;
      break;
    }
  }
  if (!found) return std::nullopt;
  const fs::path noises = prefix / kPianoNoisesFolder;
  if (noises.is_relative()) {
    const fs::path in_root = root / noises;
    if (file_access::vfs::vfs_is_dir(in_root)) return in_root;
    return std::nullopt;
  }
  if (file_access::vfs::vfs_is_dir(noises)) return noises;
  // An instrument of the second location may lean on the primary library's noises.
  const auto second = paths_log::app_paths::second_audio_root();
  if (!second) return std::nullopt;
  const fs::path relative = noises.lexically_relative(*second);
  // A path outside the second root comes back starting with "..", or empty when the two cannot be
  // related; both give none.
  if (relative.empty() || *relative.begin() == "..") return std::nullopt;
  const fs::path in_root = root / relative;
  if (file_access::vfs::vfs_is_dir(in_root)) return in_root;
  return std::nullopt;
}

}  // namespace quiravo::catalogue
