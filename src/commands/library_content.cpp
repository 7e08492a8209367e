// Library-content commands over the catalogue: relinking external samples.
#include <filesystem>
#include <string>
#include <vector>

#include "catalogue/instrument_folder.h"
#include "catalogue/relink.h"
#include "catalogue/sample_summary.h"
#include "command_table.h"
#include "ipc/json_text.h"
#include "paths_log/app_paths.h"

namespace quiravo::commands {
namespace {

namespace fs = std::filesystem;
namespace app_paths = paths_log::app_paths;

// The libraries whose other instruments a relink may heal: the audio library,
// then the second location when it is another folder.
std::vector<fs::path> sweep_roots() {
  std::vector<fs::path> roots;
  if (auto audio = app_paths::find_audio_dir()) roots.push_back(std::move(audio).value());
  if (const auto second = app_paths::second_audio_root())
    if (roots.empty() || !app_paths::same_components(roots.front(), *second)) roots.push_back(*second);
  return roots;
}

ipc::Json relink_reply(std::uint32_t relinked, std::uint32_t healed_others, const std::optional<std::string>& error,
                       const std::string& report) {
  return ipc::JsonObject()
      .add("relinked", relinked)
      .add("healedOthers", healed_others)
      .add("error", error)
      .add("report", ipc::Json{report})
      .done();
}

}  // namespace

// Task: the search and the sweep read whole folder trees, so they stay off the
// main thread; a failure is the reply's "error", not an error of the command.
Result<ipc::Json> handle_relink_external_samples(ipc::CommandContext&, std::uint16_t tone, std::string search_root,
                                                 bool update_others) {
  const auto folder = catalogue::instrument_folder_for_tone(tone);
  if (!folder) return relink_reply(0, 0, std::string("instrument not found"), "null");
  const auto roots = update_others ? sweep_roots() : std::vector<fs::path>{};
  const auto counts = catalogue::relink::relink_from_search_folder(*folder, fs::path(search_root), roots);
  const std::string report = catalogue::sample_report_json(*folder);
  if (!counts) return relink_reply(0, 0, counts.error().message, report);
  return relink_reply(counts.value().relinked, counts.value().healed_others, std::nullopt, report);
}

}  // namespace quiravo::commands
