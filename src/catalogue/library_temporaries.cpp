#include "catalogue/library_temporaries.h"

#include <algorithm>
#include <array>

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

std::optional<TemporaryFileName> library_temporary_writer(std::string_view file_name) {
  const std::optional<TemporaryFileName> name = read_temporary_file_name(file_name);
  if (!name) return std::nullopt;
  const bool ours = std::find(kLibraryFileNames.begin(), kLibraryFileNames.end(), name->target_part) !=
                    kLibraryFileNames.end();
  if (!ours) return std::nullopt;
  return name;
}

namespace {

// How long the file has gone unchanged, by this machine's clock (negative for
// a file from the future); none when it is gone.
std::optional<std::chrono::nanoseconds> unchanged_for(const fs::path& path) {
  std::error_code ec;
  const fs::file_time_type changed = fs::last_write_time(path, ec);
  if (ec) return std::nullopt;
  return fs::file_time_type::clock::now() - changed;
}

bool no_writer_can_use(const TemporaryFileName& name, std::chrono::nanoseconds unchanged) {
  if (unchanged >= kAbandonedTemporaryAge) return true;
  // An id that runs here may be the writer's, or another's since: either way
  // it may still be at work.
  if (!process_has_ended(name.writer)) return false;
  // Our own space: the id that wrote it has ended, a kill or a crash cut the
  // write off, however recent the file.
  if (!name.space.empty() && name.space == process_id_space()) return true;
  return unchanged > kLongestTemporaryHold;
}

}  // namespace

std::size_t remove_ended_writers_temporaries(const fs::path& root, const std::vector<fs::path>& temporaries) {
  std::size_t removed = 0;
  std::size_t kept = 0;
  for (const fs::path& path : temporaries) {
    const fs::path file_name = path.filename();  // what the writer's views point into
    const std::optional<TemporaryFileName> writer = library_temporary_writer(file_name.native());
    if (!writer) continue;
    const std::optional<std::chrono::nanoseconds> unchanged = unchanged_for(path);
    if (!unchanged) continue;
    if (!no_writer_can_use(*writer, *unchanged)) {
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
    log::info(kCleanupTarget, "[cleanup] {}: removed {} temporary files left by processes that no longer run, kept {} "
              "that a writer may still be using", debug_quote(root), removed, kept);
  }
  return removed;
}

}  // namespace quiravo::catalogue
