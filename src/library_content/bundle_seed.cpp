/*
 * Seeds a user's audio library from the bundled audio folder, copying only what is missing and
 * never replacing an existing entry. seed_library gathers the identities of instruments already in
 * the user tree, then a SeedRun walks the bundled tree in name order, copying files and whole
 * instrument folders through a temporary name and a rename that refuses to overwrite. An
 * instrument whose identity is already elsewhere in the library is skipped, and a full disk,
 * flagged per thread, stops the walk. Afterwards the bundled kPianoNoiseFolder pack may be copied
 * in, and loose files duplicating its members move to a .deleted folder beside the library.
 */
#include "library_content/bundle_seed.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "catalogue/folder_vocabulary.h"
#include "catalogue/instrument_walk.h"
#include "common/copy_new_file.h"
#include "common/log.h"
#include "common/os_error.h"
#include "common/read_file.h"
#include "common/rename_no_replace.h"
#include "common/unicode.h"
#include "file_access/vfs.h"
#include "library_content/user_presets.h"
#include "paths_log/app_paths.h"

namespace quiravo::library_content::bundle_seed {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "quiravo::sample_loader::bundle_seed";
constexpr std::string_view kPackExtension = "quiravo";

// The error text gives the action, the path and the system message, in that order.
Error io_error(std::string_view what, const fs::path& path, const std::error_code& ec) {
  return Error(fmt::format("{} {}: {}", what, path.string(), ec.message()));
}

// Status without following links; none when it cannot be read (a missing entry included).
std::optional<fs::file_status> lstatus(const fs::path& path) {
  // A read error counts the same as a missing entry, and a broken link still has a status, so it
  // counts as present.
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(path, ec);
  if (ec || status.type() == fs::file_type::not_found) return std::nullopt;
  return status;
}

bool exists_in_any_form(const fs::path& path) { return lstatus(path).has_value(); }

// The entry's type from the listing, else from its own status without links.
std::optional<fs::file_type> entry_type(const fs::directory_entry& entry) {
  // A link reports its own type, so links in the bundle are neither regular nor directory, and
  // walk skips them.
  std::error_code ec;
  const fs::file_status status = entry.symlink_status(ec);
  if (ec) return std::nullopt;
  return status.type();
}

std::string name_text(const fs::path& name) { return unicode::from_utf8_lossy(name.native()); }

// Builds the slash-joined name used in logs and stats: ("", "a") gives "a", and ("a", "b") gives
// "a/b".
std::string join_relative(const std::string& base, const std::string& name) {
  return base.empty() ? name : base + "/" + name;
}

// Both canonical paths, one inside (or equal to) the other, by whole components.
bool lies_within(const fs::path& inner, const fs::path& outer) {
  // Each component of outer must match inner in order, and inner may go deeper: /a/b/c lies within
  // /a/b, but /a/bc does not, since "bc" differs from "b".
  auto o = outer.begin();
  for (auto i = inner.begin(); o != outer.end(); ++i, ++o) {
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

// A listing keeps whatever was read before an error; walk drops it when error is set.
struct Listing {
  std::vector<fs::directory_entry> entries;
  std::optional<std::error_code> error;
};

// The folder's entries sorted by the bytes of their names.
Listing list_sorted(const fs::path& folder) {
  // Sorting by native name bytes gives the same walk order, and so the same copy order and stats,
  // on every run.
  Listing listing;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) listing.entries.push_back(*it);
  if (ec) listing.error = ec;
  std::sort(listing.entries.begin(), listing.entries.end(), [](const auto& a, const auto& b) {
    return a.path().filename().native() < b.path().filename().native();
  });
  return listing;
}

// Removes whatever an interrupted run left under the temporary name; a link
// is removed itself, never what it points to.
Result<void> remove_leftover(const fs::path& path) {
  // When nothing exists under the name, this succeeds, so a run with no leftovers pays only for a
  // status check.
  if (!exists_in_any_form(path)) return ok();
  std::error_code ec;
  fs::remove_all(path, ec);
  if (ec) return io_error("remove leftover", path, ec);
  return ok();
}

// Set when a copy of this thread's seeding run found the disk full: the walk
// stops there, since every further copy would fail the same way after taking
// what little space is left.
thread_local bool t_out_of_space = false;

Result<void> copy_one_file(const fs::path& source, const fs::path& target) {
  // Zero is success; any other value is treated as an errno code, and ENOSPC raises the per-thread
  // flag that walk checks.
  const int err = copy_new_file(source, target);
  if (err == 0) return ok();
  if (err == ENOSPC) t_out_of_space = true;
  return io_error(fmt::format("copy {} to", source.string()), target, std::error_code(err, std::generic_category()));
}

Result<void> create_folders(const fs::path& folder) {
  std::error_code ec;
  // Folders that already exist are not an error.
  fs::create_directories(folder, ec);
  if (ec) return io_error("create folder", folder, ec);
  return ok();
}

}  // namespace

Result<void> place_without_replacing(const fs::path& temporary, const fs::path& final_path) {
  const int err = rename_no_replace(temporary, final_path);
  // EEXIST means the final name was taken after the existence test; the temporary is not removed
  // here.
  if (err == EEXIST) return Error(fmt::format("{} appeared during the copy — left as it is", final_path.string()));
  if (err != 0) {
    return Error(fmt::format("rename {} to {}: {}", temporary.string(), final_path.string(), os_error_text(err)));
  }
  return ok();
}

namespace {

std::vector<InstrumentIdentity> identities_inside(const fs::path& folder) {
  std::vector<InstrumentIdentity> found;
  for (const fs::path& relative : catalogue::collect_instrument_folders(folder, folder)) {
    // An empty relative path means the folder itself is an instrument.
    found.push_back(read_instrument_identity(relative.empty() ? folder : folder / relative));
  }
  return found;
}

struct SeedRun {
  // Both are references held for the run: the identity set grows as instruments are copied, and
  // stats gathers every outcome.
  SeedIdentitySet& identities;
  SeedStats& stats;

  void copy_unit(const fs::path& source, const fs::path& destination, const fs::path& name,
                 const std::string& relative, bool is_folder) {
    // A failed copy is logged and listed under failed, and the walk goes on with the next entry.
    if (auto copied = seed_copy_item(source, destination, name, is_folder); !copied) {
      log::warn(kTarget, "[bundle-seed] could not copy bundled {} into {}: {}", relative, destination.string(),
                copied.error().message);
      stats.failed.push_back(relative);
      return;
    }
    stats.copied.push_back(relative);
  }

  void seed_instrument_unit(const fs::path& source, const fs::path& destination, const fs::path& name,
                            const std::string& relative) {
    // Any existing entry under the name, even a file or a broken link, keeps the bundled unit out.
    if (exists_in_any_form(destination / name)) return;
    const std::vector<InstrumentIdentity> inside = identities_inside(source);
    const bool elsewhere = std::any_of(inside.begin(), inside.end(),
                                       [&](const InstrumentIdentity& id) { return identities.contains(id); });
    if (elsewhere) {
      log::info(kTarget, "[bundle-seed] {}: the same instrument is already in the library elsewhere — not copied",
                relative);
      stats.elsewhere.push_back(relative);
      return;
    }
    // copy_unit reports only through stats, so a failure shows as growth of the failed list.
    const std::size_t failures = stats.failed.size();
    copy_unit(source, destination, name, relative, true);
    if (stats.failed.size() != failures) return;
    // Identities join the set only after a successful copy, so a later bundled folder with the
    // same coreTone or id counts as elsewhere.
    for (const InstrumentIdentity& id : inside) identities.add(id);
  }

  void walk(const fs::path& shipped, const fs::path& destination, const std::string& relative) {
    // Checked on entry and again before every item, so a full disk ends the whole recursion
    // quickly.
    if (t_out_of_space) return;
    const Listing listing = list_sorted(shipped);
    if (listing.error) {
      log::warn(kTarget, "[bundle-seed] cannot read bundled {}: {}", shipped.string(), listing.error->message());
      return;
    }
    for (const fs::directory_entry& entry : listing.entries) {
      if (t_out_of_space) return;
      const fs::path name = entry.path().filename();
      const std::string text = name_text(name);
      // Hidden names and leftovers under the temporary prefix are never seeded.
      if (text.starts_with('.') || text.starts_with(kTemporaryPrefix)) continue;
      const auto type = entry_type(entry);
      if (!type) continue;
      const fs::path source = shipped / name;
      const fs::path target = destination / name;
      const std::string child = join_relative(relative, text);
      // A regular file is copied only when nothing at all sits under its name in the library.
      if (*type == fs::file_type::regular) {
        if (!exists_in_any_form(target)) copy_unit(source, destination, name, child, false);
      } else if (*type == fs::file_type::directory) {
        std::error_code ec;
        // A folder holding instrument.json, or bearing a reserved name, is copied or skipped as
        // one unit instead of being merged entry by entry.
        if (fs::is_regular_file(source / "instrument.json", ec) || catalogue::is_reserved_folder_name(text)) {
          seed_instrument_unit(source, destination, name, child);
          continue;
        }
        const auto target_status = lstatus(target);
        // Other folders are merged only into a missing or real folder; a file or link of that name
        // in the library stops the descent.
        if (!target_status || target_status->type() == fs::file_type::directory) walk(source, target, child);
      }
    }
  }

  void sync_piano_noises(const fs::path& shipped, const fs::path& user_root);
};

bool is_regular_no_link(const fs::path& path) {
  // A link to a regular file answers false, since the status is taken without following links.
  const auto status = lstatus(path);
  return status && status->type() == fs::file_type::regular;
}

void SeedRun::sync_piano_noises(const fs::path& shipped, const fs::path& user_root) {
  const fs::path folder = user_root / kPianoNoiseFolder;
  const auto folder_status = lstatus(folder);
  // Nothing happens unless the library holds this folder as a real directory.
  if (!folder_status || folder_status->type() != fs::file_type::directory) return;
  // The pack is named after the folder with the kPackExtension suffix and sits inside that folder
  // in both trees.
  const fs::path pack_name = fmt::format("{}.{}", folder.filename().string(), kPackExtension);
  const fs::path user_pack = folder / pack_name;
  const std::string pack_relative = join_relative(std::string(kPianoNoiseFolder), name_text(pack_name));

  const std::vector<fs::path> loose = loose_audio_files(folder);
  // Without loose audio files there is nothing to tidy, so no pack is copied either.
  if (loose.empty()) return;

  // The bundled pack is copied in only when the user has no pack and at least one loose file
  // matches a member byte for byte.
  if (!exists_in_any_form(user_pack)) {
    const fs::path shipped_pack = shipped / kPianoNoiseFolder / pack_name;
    if (exists_in_any_form(shipped_pack)) {
      if (auto pack = file_access::quiravo_pack::open_pack(shipped_pack); !pack) {
        log::warn(kTarget, "[bundle-seed] bundled {} is unreadable: {}", shipped_pack.string(), pack.error().message);
      } else if (std::any_of(loose.begin(), loose.end(),
                             [&](const fs::path& f) { return is_loose_copy_of_pack_member(**pack, f); })) {
        const fs::path temporary = folder / (pack_name.string() + ".seeding");
        Result<void> placed = remove_leftover(temporary);
        // Each step runs only if the one before succeeded, so placed holds the first failure.
        if (placed) placed = copy_one_file(shipped_pack, temporary);
        if (placed) placed = place_without_replacing(temporary, user_pack);
        // A failed step clears the temporary only while no user pack exists.
        if (!placed && !exists_in_any_form(user_pack)) (void)remove_leftover(temporary);
        if (!placed) {
          log::warn(kTarget, "[bundle-seed] could not copy bundled {} into {}: {}", shipped_pack.string(),
                    folder.string(), placed.error().message);
          stats.failed.push_back(pack_relative);
        } else {
          file_access::vfs::vfs_clear_mounts();
          stats.copied.push_back(pack_relative);
        }
      }
    }
  }

  // From here the user's own pack, whether just copied or already there, decides which loose files
  // move; a link under the pack's name is not used.
  if (!is_regular_no_link(user_pack)) return;
  auto pack = file_access::quiravo_pack::open_pack(user_pack);
  if (!pack) {
    log::warn(kTarget, "[bundle-seed] {} is unreadable — its loose files stay: {}", user_pack.string(),
              pack.error().message);
    return;
  }
  // The .deleted folder lives in the parent of the library root, so a root without a distinct
  // parent stops here.
  if (!user_root.has_parent_path() || user_root.parent_path() == user_root) return;
  const fs::path deleted = user_root.parent_path() / ".deleted" / "audio" / kPianoNoiseFolder;

  for (const fs::path& file : loose) {
    // Only exact copies of a pack member move; every other loose file stays.
    if (!is_loose_copy_of_pack_member(**pack, file)) continue;
    if (auto made = create_folders(deleted); !made) {
      log::warn(kTarget, "[bundle-seed] could not move {} into {}: {}", file.string(), deleted.string(),
                made.error().message);
      continue;
    }
    const std::string stem = file.stem().string();
    const std::string extension = file.extension().string();  // with its dot, or empty
    int err = 0;
    // The first free name wins: "a.wav", then "a (2).wav", "a (3).wav" and so on, with counter 1
    // keeping the plain name.
    for (int counter = 1;; ++counter) {
      const fs::path target =
          counter == 1 ? deleted / file.filename() : deleted / fmt::format("{} ({}){}", stem, counter, extension);
      if (exists_in_any_form(target)) continue;
      // A name taken between the test and the rename is passed over too.
      err = rename_no_replace(file, target);
      // Success or any error other than EEXIST ends the search, and err then tells which.
      if (err != EEXIST) break;
    }
    if (err != 0) {
      log::warn(kTarget, "[bundle-seed] could not move {} into {}: {}", file.string(), deleted.string(),
                os_error_text(err));
      continue;
    }
    stats.moved.push_back(join_relative(std::string(kPianoNoiseFolder), name_text(file.filename())));
  }
}

}  // namespace

void SeedIdentitySet::add(const InstrumentIdentity& identity) {
  // Each present part is recorded on its own, so a later match on either one is enough.
  if (identity.core_tone) core_tones.insert(*identity.core_tone);
  if (identity.id) ids.insert(*identity.id);
}

bool SeedIdentitySet::contains(const InstrumentIdentity& identity) const {
  // An identity with coreTone 7 and no id matches once any earlier instrument had coreTone 7; an
  // identity with neither part never matches.
  return (identity.core_tone && core_tones.contains(*identity.core_tone)) || (identity.id && ids.contains(*identity.id));
}

std::optional<fs::path> shipped_audio_folder() {
  std::error_code ec;
  // The packaged resource folder is tried first; otherwise ../share/quiravo/audio, relative to the
  // executable's folder, is tried.
  if (const auto resources = paths_log::app_paths::resource_path("audio"); resources && fs::is_directory(*resources, ec)) {
    return resources;
  }
  if (const auto exe = paths_log::app_paths::executable_path(); exe && exe->has_parent_path()) {
    const fs::path beside = exe->parent_path() / "../share/quiravo/audio";
    if (fs::is_directory(beside, ec)) return beside;
  }
  return std::nullopt;
}

InstrumentIdentity read_instrument_identity(const fs::path& folder) {
  InstrumentIdentity identity;
  const auto text = read_file(folder / "instrument.json");
  // An unreadable file, bad JSON or a non-object leaves both parts empty; parse runs without
  // exceptions, so bad JSON yields a discarded value that fails is_object.
  if (!text) return identity;
  const nlohmann::json doc = nlohmann::json::parse(*text, nullptr, false);
  if (!doc.is_object()) return identity;
  // coreTone counts only as an unsigned integer, so a negative or fractional value is ignored, as
  // is an id that is not a string.
  if (const auto tone = doc.find("coreTone"); tone != doc.end() && tone->is_number_unsigned()) {
    identity.core_tone = tone->get<std::uint64_t>();
  }
  if (const auto id = doc.find("id"); id != doc.end() && id->is_string()) identity.id = id->get<std::string>();
  return identity;
}

Result<void> copy_dir_recursive(const fs::path& source, const fs::path& target) {
  // The target folder is created first, so an empty source still yields an empty folder.
  if (auto made = create_folders(target); !made) return made;
  std::error_code ec;
  fs::directory_iterator it(source, ec);
  for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
    const fs::path name = it->path().filename();
    // Hidden entries are never copied.
    if (name.native().starts_with('.')) continue;
    std::error_code type_ec;
    const fs::file_type type = it->symlink_status(type_ec).type();
    if (type_ec) return io_error("read status of", it->path(), type_ec);
    Result<void> done;
    if (type == fs::file_type::directory) done = copy_dir_recursive(source / name, target / name);
    else if (type == fs::file_type::regular) done = copy_one_file(source / name, target / name);
    // The first failing entry ends the copy with its error.
    if (!done) return done;
  }
  // An iteration error names the source folder; entries copied before it stay in the target.
  if (ec) return io_error("read folder", source, ec);
  return ok();
}

Result<void> seed_copy_item(const fs::path& source, const fs::path& destination, const fs::path& name,
                            bool is_folder) {
  if (auto made = create_folders(destination); !made) return made;
  // The copy is built under the temporary prefix beside its final name, a name that walk skips and
  // that remove_leftover clears on the next attempt.
  const fs::path temporary = destination / (std::string(kTemporaryPrefix) + name.string());
  if (auto removed = remove_leftover(temporary); !removed) return removed;
  const Result<void> copied = is_folder ? copy_dir_recursive(source, temporary) : copy_one_file(source, temporary);
  if (!copied) {
    // A part-way copy is of no use and may hold the last free space.
    (void)remove_leftover(temporary);
    return copied;
  }
  // Only a complete copy is renamed into place, and never over an entry that appeared in the
  // meantime.
  return place_without_replacing(temporary, destination / name);
}

bool is_loose_copy_of_pack_member(const file_access::quiravo_pack::Pack& pack, const fs::path& file) {
  const std::string name = file.filename().native();
  // Names that are empty, dot names or not valid UTF-8 never match.
  if (name.empty() || name == "." || name == ".." || !unicode::is_valid_utf8(name)) return false;
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(file, ec);
  if (ec) return false;
  const file_access::quiravo_pack::PackMember* member = pack.find_member(name);
  // The size is compared before any bytes are read, so most mismatches cost only a status call.
  if (member == nullptr || member->length != size) return false;
  const auto member_bytes = file_access::quiravo_pack::read_pack_member(pack, name);
  const auto file_bytes = read_file(file);
  // Both reads must succeed and the contents must be equal byte for byte.
  return member_bytes && file_bytes && *member_bytes == *file_bytes;
}

std::vector<fs::path> loose_audio_files(const fs::path& folder) {
  std::vector<fs::path> files;
  for (const fs::directory_entry& entry : list_sorted(folder).entries) {
    const std::string name = entry.path().filename().native();
    // Names must be valid UTF-8, not hidden and accepted by catalogue::is_audio_file; links are
    // excluded by the regular-type test.
    if (!unicode::is_valid_utf8(name) || name.starts_with('.') || !catalogue::is_audio_file(name)) continue;
    if (entry_type(entry) == fs::file_type::regular) files.push_back(folder / name);
  }
  return files;
}

SeedStats seed_library(const fs::path& shipped, const fs::path& user_root) {
  SeedStats stats;
  std::error_code ec_shipped, ec_user;
  const fs::path shipped_canonical = fs::canonical(shipped, ec_shipped);
  const fs::path user_canonical = fs::canonical(user_root, ec_user);
  // A missing or unreadable tree gives empty stats and no log.
  if (ec_shipped || ec_user) return stats;
  // Nested trees are refused in both directions, since walking one into the other would copy into
  // the tree being read.
  if (lies_within(shipped_canonical, user_canonical) || lies_within(user_canonical, shipped_canonical)) return stats;

  SeedIdentitySet identities;
  // Identities are read from the user library before any copy, so a bundled instrument already
  // present under another folder name is detected.
  for (const fs::path& relative : catalogue::collect_instrument_folders(user_canonical, user_canonical)) {
    identities.add(read_instrument_identity(relative.empty() ? user_canonical : user_canonical / relative));
  }
  SeedRun run{identities, stats};
  // The flag is per thread and is reset before and after, so an earlier run on this thread cannot
  // stop this one, nor can this one stop a later run.
  t_out_of_space = false;
  run.walk(shipped_canonical, user_canonical, "");
  if (t_out_of_space) {
    log::warn(kTarget, "[bundle-seed] no space left in {} — seeding stopped; the next start goes on",
              user_canonical.string());
  } else {
    run.sync_piano_noises(shipped_canonical, user_canonical);
  }
  t_out_of_space = false;

  // A run whose only outcomes are elsewhere items writes no summary.
  if (!stats.copied.empty() || !stats.failed.empty() || !stats.moved.empty()) {
    log::info(kTarget,
              "[bundle-seed] copied {} missing bundled item(s) into {} ({} failed, {} already there under another "
              "name, {} loose copies of packed files moved to .deleted)",
              stats.copied.size(), user_canonical.string(), stats.failed.size(), stats.elsewhere.size(),
              stats.moved.size());
  }
  return stats;
}

void run_bundle_seed(const fs::path& user_root) {
  // Without a bundled audio folder nothing is seeded, and the stats are discarded.
  if (const auto shipped = shipped_audio_folder()) (void)seed_library(*shipped, user_root);
}

}  // namespace quiravo::library_content::bundle_seed
