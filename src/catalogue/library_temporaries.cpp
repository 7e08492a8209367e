#include "catalogue/library_temporaries.h"

#include <algorithm>
#include <array>

#include "common/atomic_file.h"
#include "common/debug_quote.h"
#include "common/log.h"
#include "catalogue/credit_file.h"
#include "catalogue/filemap.h"
#include "catalogue/preset_order.h"

namespace quiravo::catalogue {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kCleanupTarget = "quiravo::catalogue::library_pipeline";

// Each is short enough that a temporary name carries it whole.
constexpr std::array<std::string_view, 5> kLibraryFileNames = {
    "instrument.json",
    "samples.json",
    filemap::kFilemapFileName,
    preset_order::kOrderFileName,
    credit_file::kCreditFileName,
};

}  // namespace

std::span<const std::string_view> library_file_names() { return kLibraryFileNames; }

std::optional<pid_t> library_temporary_writer(std::string_view file_name) {
  const std::optional<TemporaryFileName> name = read_temporary_file_name(file_name);
  if (!name) return std::nullopt;
  const bool ours = std::find(kLibraryFileNames.begin(), kLibraryFileNames.end(), name->target_part) !=
                    kLibraryFileNames.end();
  if (!ours) return std::nullopt;
  return name->writer;
}

std::size_t remove_ended_writers_temporaries(const fs::path& root, const std::vector<fs::path>& temporaries) {
  std::size_t removed = 0;
  std::size_t kept = 0;
  for (const fs::path& path : temporaries) {
    const std::optional<pid_t> writer = library_temporary_writer(path.filename().native());
    if (!writer) continue;
    if (!process_has_ended(*writer)) {
      ++kept;
      continue;
    }
    std::error_code ec;
    if (fs::remove(path, ec)) {
      ++removed;
      log::debug(kCleanupTarget, "[cleanup] removed {}", debug_quote(path));
    } else if (ec) {
      log::warn(kCleanupTarget, "[cleanup] could not remove {}: {}", debug_quote(path), ec.message());
    }
  }
  if (removed > 0 || kept > 0) {
    log::info(kCleanupTarget, "[cleanup] {}: removed {} temporary files left by processes that no longer run, kept {} of "
              "running ones", debug_quote(root), removed, kept);
  }
  return removed;
}

}  // namespace quiravo::catalogue
