// Library-content commands: relinking external samples, the sample report, the
// credits lists and catalogue, and opening a credit file.
#include <filesystem>
#include <string>
#include <vector>

#include "catalogue/instrument_folder.h"
#include "catalogue/relink.h"
#include "catalogue/sample_summary.h"
#include "library_content/credits.h"
#include "library_content/credits_catalog.h"
#include "library_content/factory_instruments.h"
#include "platform/file_manager.h"
#include "command_table.h"
#include "ipc/json_text.h"
#include "paths_log/app_paths.h"

namespace quiravo::commands {
namespace {

namespace fs = std::filesystem;
namespace app_paths = paths_log::app_paths;

// The libraries whose other instruments a relink may heal: the audio library,
// then the second location when it is another folder; never the shipped one.
std::vector<fs::path> sweep_roots() {
  std::vector<fs::path> roots;
  if (auto audio = app_paths::find_audio_dir()) roots.push_back(std::move(audio).value());
  if (const auto second = app_paths::second_audio_root())
    if (roots.empty() || !app_paths::same_components(roots.front(), *second)) roots.push_back(*second);
  std::erase_if(roots, [](const fs::path& root) { return app_paths::lies_in_shipped_audio_dir(root); });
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

// The fields every kind of credit row shares, after the row's own leading ones.
template <class Credit>
ipc::Json with_credit_fields(ipc::JsonObject& object, const Credit& credit) {
  return object.add("description", credit.description)
      .add("author", credit.author)
      .add("licenceTag", credit.licence_tag)
      .add("creditPath", credit.credit_path)
      .done();
}

ipc::Json credit_json(const library_content::InstrumentCredit& credit) {
  return with_credit_fields(ipc::JsonObject().add("tone", credit.tone), credit);
}

ipc::Json credit_json(const catalogue::credit_file::CreditEntry& entry) {
  return with_credit_fields(ipc::JsonObject().add("category", entry.category).add("name", entry.name), entry);
}

ipc::Json credit_json(const library_content::CatalogueCredit& row) {
  return with_credit_fields(ipc::JsonObject().add("name", row.name), row);
}

template <class T>
std::vector<ipc::Json> credits_json(const std::vector<T>& credits) {
  std::vector<ipc::Json> out;
  out.reserve(credits.size());
  for (const auto& credit : credits) out.push_back(credit_json(credit));
  return out;
}

}  // namespace

Result<std::vector<ipc::Json>> handle_list_instrument_credits(ipc::CommandContext&) {
  return credits_json(library_content::list_instrument_credits());
}

Result<std::vector<ipc::Json>> handle_list_shared_credits(ipc::CommandContext&) {
  return credits_json(library_content::list_shared_credits());
}

Result<std::vector<ipc::Json>> handle_list_credit_sections(ipc::CommandContext&) {
  std::vector<ipc::Json> out;
  for (const auto& section : library_content::list_credit_sections())
    out.push_back(ipc::JsonObject()
                      .add("title", section.title)
                      .add("note", section.note)
                      .add("entries", credits_json(section.entries))
                      .add("footer", section.footer)
                      .done());
  return out;
}

Result<std::optional<ipc::Json>> handle_get_sample_report(ipc::CommandContext&, std::uint16_t tone) {
  std::string report = library_content::sample_report_for_tone(tone);
  if (report == "null") return std::optional<ipc::Json>();
  return std::optional<ipc::Json>(ipc::Json{std::move(report)});
}

// The opener gets the canonical path that passed the check, never the text as
// passed: a relative path or a name starting with "-" cannot reach it otherwise.
Result<void> handle_open_credit_file(ipc::CommandContext& context, std::string path) {
  auto file = library_content::credit_file_to_open(path);
  if (!file) return std::move(file).error();
  auto* files = context.states.find<platform::FileManager>();
  if (files == nullptr) return Error("could not open credit file: no file manager in this process");
  if (auto opened = files->open(file.value()); !opened) return Error("could not open credit file: " + opened.error().message);
  return {};
}

// Task: the search and the sweep read whole folder trees, so they stay off the
// main thread; a failure is the reply's "error", not an error of the command.
Result<ipc::Json> handle_relink_external_samples(ipc::CommandContext&, std::uint16_t tone, std::string search_root,
                                                 bool update_others) {
  const auto folder = catalogue::instrument_folder_for_tone(tone);
  if (!folder) return relink_reply(0, 0, std::string("instrument not found"), "null");
  // Relinking rewrites the instrument's sample maps, which a shipped
  // instrument keeps as it ships.
  if (app_paths::lies_in_shipped_audio_dir(*folder)) {
    return relink_reply(0, 0, app_paths::shipped_library_change_error(*folder).message,
                        catalogue::sample_report_json(*folder));
  }
  const auto roots = update_others ? sweep_roots() : std::vector<fs::path>{};
  const auto counts = catalogue::relink::relink_from_search_folder(*folder, fs::path(search_root), roots);
  const std::string report = catalogue::sample_report_json(*folder);
  if (!counts) return relink_reply(0, 0, counts.error().message, report);
  return relink_reply(counts.value().relinked, counts.value().healed_others, std::nullopt, report);
}

}  // namespace quiravo::commands
