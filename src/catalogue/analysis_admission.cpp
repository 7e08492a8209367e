/*
 * Decides which analysis jobs each instrument folder gets and pushes them onto an AnalysisQueue.
 * folder_analysis_needs combines the gain rule, read from instrument.json through
 * gain_needs_measuring, with the release rule, read from samples.json through
 * folder_lacks_release_data. It answers nothing for filemap folders and only the gain question for
 * packed ones. admit_instrument_folder adds the timbre check and the loop triggers on top of those
 * answers. start_library_analysis pushes every job before it spawns the pool, because
 * spawn_analysis_pool starts no worker while the queue is empty. set_player_gain writes the same
 * gainAnalyzed mark that the gain rule reads.
 */
#include "catalogue/analysis_admission.h"

#include <algorithm>

#include "common/json_read.h"
#include "common/read_file.h"
#include "catalogue/folder_vocabulary.h"
#include "catalogue/helper_tools.h"
#include "catalogue/loop_triggers.h"
#include "catalogue/samples_sidecar.h"
#include "catalogue/sidecar_edit.h"
#include "catalogue/timbre.h"
#include "file_access/vfs.h"

namespace quiravo::catalogue {

namespace fs = std::filesystem;

bool folder_lacks_release_data(const fs::path& folder) {
  const auto sidecar = load_samples_sidecar(folder);
  // A missing or unreadable samples.json counts as lacking release data.
  if (!sidecar) return true;
  // A folder marked skip_folder counts as having its data, whatever its entries hold.
  if (sidecar->skip_folder) return false;
  // One entry with any of the three positions is enough. For example, entries holding only
  // loop_start or loop_end still count as lacking.
  return std::none_of(sidecar->entries.begin(), sidecar->entries.end(), [](const auto& entry) {
    return entry.second.release_point || entry.second.start_trim || entry.second.end_trim;
  });
}

bool gain_analysis_needed(const fs::path& folder) {
  auto text = read_file(folder / "instrument.json");
  // A missing or unreadable instrument.json asks for no loudness job. A document that parses but
  // is empty asks for one.
  if (!text) return false;
  auto document = json::parse(*text);
  if (!document) return false;
  return gain_needs_measuring(*document);
}

bool gain_needs_measuring(const json::Value& document) {
  if (!document.is_object() || document.members().empty()) return true;
  const json::Value* behavior = document.find("behavior");
  if (behavior == nullptr || !behavior->is_object()) return true;
  // Only a boolean true settles the gain. A false or non-boolean gainAnalyzed falls through to the
  // gain test.
  if (const json::Value* analysed = behavior->find("gainAnalyzed"); analysed && analysed->get_bool() == true) {
    return false;
  }
  // A number gain of 0.0 reads as never set. For example, gain -3.5 needs no measuring, while gain
  // 0 does.
  if (const json::Value* gain = behavior->find("gain"); gain && gain->is_number()) return *gain->get_f64() == 0.0;
  return true;
}

void mark_gain_settled(json::Value& behavior) { behavior.set("gainAnalyzed", true); }

Result<void> set_player_gain(const fs::path& instrument_json, float db, std::chrono::milliseconds lock_wait) {
  // The edit runs under the file's lock, and an error from put_behavior_number aborts it before
  // any mark is set.
  auto edited = edit_instrument_json(instrument_json, [&](json::Value& document) -> Result<bool> {
    auto behavior = put_behavior_number(document, instrument_json, "gain", db);
    if (!behavior) return std::move(behavior).error();
    // The gain and the mark go into one document, so the mark is never written without the gain.
    mark_gain_settled(**behavior);
    return true;
  }, lock_wait);
  if (!edited) return std::move(edited).error();
  return ok();
}

AnalysisNeeds folder_analysis_needs(const fs::path& folder) {
  if (has_filemap(folder)) return {};
  // Packed folders are never asked about release data.
  if (file_access::vfs::pack_for_folder(folder)) return {gain_analysis_needed(folder), false};
  return {gain_analysis_needed(folder), folder_lacks_release_data(folder)};
}

void admit_instrument_folder(AnalysisQueue& queue, const fs::path& folder, bool with_timbre) {
  bool trigger = false;
  // Loop triggers are looked for only in unpacked folders.
  if (!file_access::vfs::pack_for_folder(folder)) trigger = has_add_loops_trigger(folder) || has_extend_trigger(folder);
  const AnalysisNeeds needs = folder_analysis_needs(folder);
  if (needs.gain) queue.push(folder, AnalysisKind::Loudness);
  // folder_analysis_needs does not cover timbre, so filemap folders are excluded here again.
  if (with_timbre && !has_filemap(folder) && timbre::needs_timbre_measurement(folder)) {
    queue.push(folder, AnalysisKind::Timbre);
  }
  // One ReleaseLoops job covers both the missing release data and the triggers.
  if (trigger || needs.release) queue.push(folder, AnalysisKind::ReleaseLoops);
}

std::shared_ptr<AnalysisQueue> make_library_analysis_queue(const fs::path& root) {
  return std::make_shared<AnalysisQueue>(root, find_helper_tool("relprobe"), find_helper_tool("loopprobe"));
}

std::shared_ptr<AnalysisQueue> start_library_analysis(const fs::path& root,
                                                      const std::vector<fs::path>& instrument_folders) {
  auto queue = make_library_analysis_queue(root);
  // An empty relative path stands for the root folder itself.
  for (const fs::path& relative : instrument_folders) admit_instrument_folder(*queue, relative.empty() ? root : root / relative, true);
  std::vector<fs::path> trigger_folders;
  collect_trigger_folders(root, trigger_folders);
  // push does not drop duplicates, so a trigger folder already admitted above gets a second
  // ReleaseLoops job. The queue's folder claim makes the two runs take turns.
  for (const fs::path& folder : trigger_folders) {
    if (!file_access::vfs::pack_for_folder(folder)) queue->push(folder, AnalysisKind::ReleaseLoops);
  }
  spawn_analysis_pool(queue);
  return queue;
}

}  // namespace quiravo::catalogue
