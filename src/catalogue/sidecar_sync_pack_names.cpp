// Repair pass 1: a folder whose one pack file has another name gets it renamed
// to <folder name>.quiravo, the name the virtual file system looks for first.
#include <system_error>
#include <vector>

#include "common/debug_quote.h"
#include "common/log.h"
#include "common/os_error.h"
#include "catalogue/folder_vocabulary.h"
#include "catalogue/instrument_walk.h"
#include "catalogue/sidecar_sync.h"
#include "catalogue/sidecar_sync_rewrite.h"
#include "file_access/vfs.h"

namespace quiravo::catalogue {
namespace fs = std::filesystem;
using sidecar_sync::kTarget;

namespace {

struct PackFolder {
  fs::path folder;
  const FolderListing* listing = nullptr;  // what a listing showed of its packs, if known
};

// Each instrument folder after its sub-instrument folders that hold an
// instrument.json.
std::vector<PackFolder> pack_folders(const InstrumentFolders& instruments) {
  std::vector<PackFolder> folders;
  for (const InstrumentFolder& entry : instruments) {
    for (std::string_view sub : sidecar_sync::kSubInstrumentFolders) {
      const fs::path member = entry.folder / sub;
      if (may_hold_folder(entry, sub) && is_regular_file_followed(member / "instrument.json")) {
        folders.push_back({member});
      }
    }
    const bool packs_known = entry.listing && entry.listing->packs_known;
    folders.push_back({entry.folder, packs_known ? entry.listing.get() : nullptr});
  }
  return folders;
}

// True when a pack was renamed.
bool heal_pack_name(const PackFolder& where) {
  const fs::path& folder = where.folder;
  const std::optional<std::string> name = sidecar_sync::folder_name(folder);
  if (!name) return false;
  const fs::path canonical = folder / (*name + "." + file_access::vfs::kPackExtension);
  std::vector<fs::path> packs;
  if (where.listing != nullptr) {
    if (where.listing->canonical_pack) return false;
    packs = where.listing->pack_files;
  } else {
    if (is_regular_file_followed(canonical)) return false;
    auto listing = file_access::vfs::DirListing::open(folder);
    if (!listing) return false;
    while (auto pack = file_access::vfs::next_pack_file(*listing)) packs.push_back(std::move(*pack));
  }

  if (packs.size() == 1) {
    std::error_code ec;
    fs::rename(packs.front(), canonical, ec);
    if (ec) {
      log::warn(kTarget, "[pack] could not rename {} to {}: {}", debug_quote(packs.front()), debug_quote(canonical),
                os_error_text(ec.value()));
      return false;
    }
    log::info(kTarget, "[pack] renamed {} \u2192 {} (the folder names the pack)", debug_quote(packs.front()),
              debug_quote(canonical));
    return true;
  }
  if (packs.size() > 1) {
    log::warn(kTarget, "[pack] {} holds {} .quiravo files and none is named {}.{} \u2014 leave one and delete the rest",
              debug_quote(folder), packs.size(), *name, file_access::vfs::kPackExtension);
  }
  return false;
}

void heal_pack_names(const std::vector<PackFolder>& folders) {
  std::size_t renamed = 0;
  for (const PackFolder& folder : folders) renamed += heal_pack_name(folder) ? 1 : 0;
  // Folder decisions made before the renames would point at the old names.
  if (renamed > 0) file_access::vfs::vfs_clear_mounts();
}

}  // namespace

void sync_pack_names(const fs::path& root) { sync_pack_names(root, walk_instrument_folders(root)); }

void sync_pack_names(const fs::path& root, const InstrumentFolders& folders) {
  std::vector<PackFolder> healed = pack_folders(folders);
  if (is_directory_followed(root / "solfege")) healed.push_back({root / "solfege"});
  heal_pack_names(healed);
}

void sync_instrument_pack_names(const InstrumentFolders& folders) { heal_pack_names(pack_folders(folders)); }

}  // namespace quiravo::catalogue
