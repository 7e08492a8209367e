// Seeding the instruments shipped with the application into the user's library.
//
// At start-up, before the catalogue generates and repairs sidecars, every
// shipped item the user library lacks is copied in under a temporary name and
// renamed into place with a rename that never replaces, so nothing already in
// the library is overwritten or merged, whether it was there before or
// appeared during the copy. An instrument the user keeps under another folder
// name (same "coreTone" or "id") is not brought back. The acoustic-piano noise
// folder is kept in step with its shipped pack: loose files that are
// byte-identical copies of pack members move to ".deleted" once the pack is in.
//
// Main thread at start-up, before the loader, the analysis pool and the page
// exist; nothing else touches the library meanwhile. Logs under
// `quiravo::sample_loader::bundle_seed` with the tag "[bundle-seed]".
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "common/result.h"
#include "file_access/quiravo_pack.h"

namespace quiravo::library_content::bundle_seed {

// What identifies an instrument folder: its instrument.json's top-level
// "coreTone" (a non-negative JSON integer) and "id" (a JSON string).
struct InstrumentIdentity {
  std::optional<std::uint64_t> core_tone;
  std::optional<std::string> id;
};

struct SeedIdentitySet {
  std::unordered_set<std::uint64_t> core_tones;
  std::unordered_set<std::string> ids;

  void add(const InstrumentIdentity& identity);
  bool contains(const InstrumentIdentity& identity) const;
};

// Relative paths ("/"-joined, below the library root) of what one run did.
struct SeedStats {
  std::vector<std::string> copied;
  std::vector<std::string> elsewhere;  // not copied: the same instrument is there under another name
  std::vector<std::string> failed;
  std::vector<std::string> moved;  // loose noise files moved to ".deleted"
};

inline constexpr std::string_view kTemporaryPrefix = "_quiravo_seeding_";
inline constexpr std::string_view kPianoNoiseFolder = "chords/pianos/_acoustic-piano-noises";

// The shipped audio folder: the resources folder's "audio" when that is a
// folder, else "../share/quiravo/audio" beside the running program when that
// is one; none otherwise.
std::optional<std::filesystem::path> shipped_audio_folder();

// The start-up step over the user library root found by find_audio_dir; the
// caller runs it only when that root is the user's own library.
void run_bundle_seed(const std::filesystem::path& user_root);

// The whole step between two given folders. Does nothing (and logs nothing)
// when either cannot be made canonical or one lies inside the other.
SeedStats seed_library(const std::filesystem::path& shipped, const std::filesystem::path& user_root);

// Never fails: an unreadable or malformed instrument.json gives neither value.
InstrumentIdentity read_instrument_identity(const std::filesystem::path& folder);

// Copies `source` to destination/name through the temporary name
// destination/"_quiravo_seeding_"+name (a leftover of an interrupted run is
// removed first, so an older copy's files never go into place), then renames
// it into place unless something holds the name by then: the error then reads
// "<final path> appeared during the copy — left as it is" and the temporary
// copy stays. A copy that fails part-way is removed. Once a copy finds the disk
// full, the run copies nothing more (the next start goes on).
Result<void> seed_copy_item(const std::filesystem::path& source, const std::filesystem::path& destination,
                            const std::filesystem::path& name, bool is_folder);

// Renames a finished temporary copy to `final_path` unless something holds
// that name, even something that appeared a moment ago (a second start
// seeding at the same time): then the error above, and both stay as they are.
Result<void> place_without_replacing(const std::filesystem::path& temporary, const std::filesystem::path& final_path);

// Copies a folder tree, skipping names that begin with "." and entries that
// are neither folders nor regular files (links included). First error wins.
Result<void> copy_dir_recursive(const std::filesystem::path& source, const std::filesystem::path& target);

// The file's bytes equal those of the pack member of the same bare name.
bool is_loose_copy_of_pack_member(const file_access::quiravo_pack::Pack& pack, const std::filesystem::path& file);

// The folder's regular files (not links) with a valid UTF-8 name that does not
// begin with "." and has an audio extension, sorted by name.
std::vector<std::filesystem::path> loose_audio_files(const std::filesystem::path& folder);

}  // namespace quiravo::library_content::bundle_seed
