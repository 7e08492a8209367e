/*
 * Carries out the three kinds of job that the analysis pool takes from an AnalysisQueue,
 * dispatched by run_analysis_job. A loudness job decodes an excerpt of a middle reference sample
 * and turns its RMS level into a gain toward -18 dBFS. It stores that gain in instrument.json
 * under the file's lock, then sets it on the registry records. A release-and-loops job first runs
 * relprobe when release data is missing, after carrying any loops.json/releases.json into a new
 * samples.json. It then runs loopprobe on each target folder of the extend or add_loops triggers,
 * and consumes the triggers only once every run succeeded. The queue's folder claim is held around
 * each measurement, tool run and instrument.json edit, so such steps on one folder take turns.
 */
#include "catalogue/analysis_jobs.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "common/json_read.h"
#include "common/json_write.h"
#include "common/log.h"
#include "common/read_file.h"
#include "common/unicode.h"
#include "catalogue/analysis_admission.h"
#include "catalogue/folder_vocabulary.h"
#include "catalogue/helper_tools.h"
#include "catalogue/instrument_registry.h"
#include "catalogue/instrument_walk.h"
#include "catalogue/loop_triggers.h"
#include "file_access/name_text.h"
#include "catalogue/samples_sidecar.h"
#include "catalogue/sidecar_edit.h"
#include "catalogue/sidecar_files.h"
#include "catalogue/timbre.h"
#include "file_access/vfs.h"

namespace quiravo::catalogue {

namespace fs = std::filesystem;

namespace {

// Log target that every message of these jobs is written under.
constexpr std::string_view kAnalysisJobsTarget = "quiravo::sample_loader::analysis";
// Length of the decoded excerpt in milliseconds, passed to decode_excerpt.
constexpr std::uint32_t kLoudnessExcerptMs = 500;
// This is 10^(-90/20) as an amplitude. The silence test uses a strict greater-than, so a peak
// exactly at this value still counts as silent.
constexpr double kSilentPeak = 3.1622776601683795e-5;  // -90 dBFS

// A lossy conversion of the path, used only for log text.
std::string shown(const fs::path& path) { return unicode::from_utf8_lossy(path.native()); }

// Uses the error_code form so that a path that cannot be checked reads as absent instead of
// throwing.
bool path_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

}  // namespace

// ---- Loudness ----------------------------------------------------------------------

double excerpt_level_dbfs(std::span<const float> samples) {
  if (samples.empty()) return -100.0;
  double sum = 0.0;
  // Squares are summed in double, so long excerpts of small float samples keep their precision.
  for (const float s : samples) sum += static_cast<double>(s) * static_cast<double>(s);
  const double rms = std::sqrt(sum / static_cast<double>(samples.size()));
  // For example, an RMS of 0.1 gives 20·log10(0.1) = -20 dBFS.
  return rms <= 1e-9 ? -100.0 : 20.0 * std::log10(rms);
}

double loudness_gain_db(double level_dbfs) {
  // For example, a level of -30 gives +12 and a level of -5 gives -13. A level of -100 would give
  // +82, which is clamped to +30.
  const double gain = std::clamp(-18.0 - level_dbfs, -20.0, 30.0);
  // For example, a level of -24.567 gives a raw gain of 6.567, which is rounded to 6.57.
  return std::round(gain * 100.0) / 100.0;
}

bool is_digitally_silent(std::span<const float> samples) {
  // NaN and infinite samples never count as signal. A single finite sample of 0.0001 (-80 dBFS)
  // makes the excerpt non-silent.
  return std::none_of(samples.begin(), samples.end(),
                      [](float s) { return std::isfinite(s) && std::fabs(static_cast<double>(s)) > kSilentPeak; });
}

Result<GainStore> store_loudness_gain(const AnalysisQueue& queue, const fs::path& folder, double gain) {
  // A null gain would make the typed reading refuse the whole instrument.json
  // at the next start, and the instrument would vanish from the library.
  if (!std::isfinite(gain)) return Error(fmt::format("gain {} is not a finite number", gain));
  // The job was queued from the file as it was at start-up; the player may
  // have saved a gain since. Decided on the text read under the folder's lock
  // (asked again when another program changed it meanwhile).
  bool kept = false;
  // The rule is asked again on the document as read under the lock, and kept reports the answer to
  // the caller. Returning false marks the edit as making no change.
  auto edited = edit_instrument_json(folder / "instrument.json", [gain, &kept](json::Value& document) -> Result<bool> {
    kept = !gain_needs_measuring(document);
    if (kept) return false;
    json::Value* behavior = document.find("behavior");
    if (behavior != nullptr && behavior->is_object()) {
      // The gain and the settled mark are set together, so the next start neither measures again
      // nor keeps a gain without its mark.
      behavior->set("gain", gain);
      mark_gain_settled(*behavior);
    }
    return true;  // written back even without a behavior object
  });
  if (!edited) return std::move(edited).error();
  // When the gain was kept, the registry records are left untouched.
  if (kept) return GainStore::Kept;
  // Records of the primary library hold paths relative to its root; records of
  // the second audio location hold full paths.
  const auto record_gain = static_cast<float>(gain);
  // Only a folder below the queue's root has a root-relative key.
  if (auto relative = path_relative_below(folder.lexically_normal(), queue.root().lexically_normal())) {
    instrument_registry().set_gain_for_folder(*relative, record_gain);
  }
  // The full path is set too, so a folder below the root is updated under both keys.
  instrument_registry().set_gain_for_folder(folder, record_gain);
  return GainStore::Stored;
}

Result<double> measure_and_store_loudness(const AnalysisQueue& queue, const fs::path& folder) {
  const auto references = timbre::pick_reference_samples(folder);
  if (references.empty()) return Error("no usable reference sample in " + shown(folder));
  // The middle of the picked references is used. For example, with 5 references index 2 is taken,
  // and with 2 references index 1 is taken.
  const fs::path& reference = references[references.size() / 2].path;
  auto excerpt = timbre::decode_excerpt(reference, kLoudnessExcerptMs);
  if (!excerpt) return std::move(excerpt).error();
  // A reference that holds only silence would otherwise be stored as +30 dB and
  // marked analysed for good; leave the folder to be measured again instead.
  if (is_digitally_silent(excerpt->samples)) {
    return Error("reference " + shown(reference.filename()) + " is digitally silent (no sample above -90 dBFS)");
  }
  const double level = excerpt_level_dbfs(excerpt->samples);
  const double gain = loudness_gain_db(level);
  auto stored = store_loudness_gain(queue, folder, gain);
  if (!stored) return std::move(stored).error();
  // A kept gain still counts as success, and the measured value is returned even though it was not
  // stored.
  if (*stored == GainStore::Kept) {
    log::info(kAnalysisJobsTarget, "[loudness] {} \u2192 measured {:+.2f} dB, not stored: its gain was set since the job was queued",
              shown(folder), gain);
    return gain;
  }
  log::info(kAnalysisJobsTarget, "[loudness] {} \u2192 ref {} ({:.2f} dBFS) \u2192 gain {:+.2f} dB", shown(folder),
            shown(reference.filename()), level, gain);
  return gain;
}

// ---- Older sidecar files -------------------------------------------------------------

namespace {

// Returns the first audio file whose stem matches, in the order vfs_read_dir gives. Returns
// nothing when the folder cannot be listed.
std::optional<std::string> file_name_for_stem(const fs::path& folder, std::string_view stem) {
  auto entries = file_access::vfs::vfs_read_dir(folder);
  if (!entries) return std::nullopt;
  for (const file_access::vfs::VfsDirEntry& e : *entries) {
    const std::string name = e.path.filename().native();
    if (e.is_file && is_audio_file(e.path) && audio_file_stem(name) == stem) return name;
  }
  return std::nullopt;
}

// An absent position leaves its key out of the entry instead of writing a null.
void set_position(json::Value& entry, const char* key, const std::optional<std::uint32_t>& value) {
  if (value) entry.set(key, json::Value(*value));
}

// calc is "m" for a measurement on an MP3 and "w" otherwise.
json::Value entry_document(const SampleMeta& meta, bool measured_on_mp3) {
  json::Value entry = json::Value::object();
  set_position(entry, "start_trim", meta.start_trim);
  set_position(entry, "loop_start", meta.loop_start);
  set_position(entry, "loop_end", meta.loop_end);
  set_position(entry, "release_point", meta.release_point);
  set_position(entry, "end_trim", meta.end_trim);
  entry.set("calc", measured_on_mp3 ? "m" : "w");
  return entry;
}

}  // namespace

bool carry_older_sidecars(const fs::path& folder) {
  const fs::path samples = folder / "samples.json";
  // Nothing is carried when samples.json already exists, or when there is neither older file to
  // carry from.
  if (path_exists(samples) || (!path_exists(folder / "loops.json") && !path_exists(folder / "releases.json"))) return false;
  const SamplesSidecarPtr older = load_folder_sidecars(folder);

  json::Value document = json::Value::object();
  // The older files' positions count from an MP3 decode (calc delay 1105). Each
  // entry is stored as its own file plays it, with that file's code, so the
  // folder-wide code relprobe writes later cannot shift it.
  for (const auto& [stem, meta] : older->entries) {
    // A stem with no audio file left keeps its older positions, marked as measured on an MP3.
    const auto name = file_name_for_stem(folder, stem);
    if (!name) {
      document.set(stem, entry_document(meta, /*measured_on_mp3=*/true));
      continue;
    }
    // The positions are converted to how this particular file plays. The older entry is used when
    // no conversion is given.
    const auto played = sample_meta_for_file(*older, *name, folder / *name);
    const bool mp3 = unicode::ends_with_ignore_ascii_case(*name, ".mp3");
    document.set(stem, entry_document(played ? *played : meta, mp3));
  }
  if (older->fade) document.set("fade", true);
  if (older->skip_folder) {
    // This default mark is replaced by releases.json's own skip_folder value whenever that value
    // is a string.
    std::string mark = "has_rel_samples";
    if (auto text = read_file(folder / "releases.json")) {
      if (auto releases = json::parse(*text); releases && releases->is_object()) {
        if (const json::Value* skip = releases->find("skip_folder"); skip && skip->is_string()) mark = skip->as_string();
      }
    }
    document.set("skip_folder", mark);
  }
  // relprobe may be making the file right now: only a file still missing is made.
  auto lock = sidecar_files::FolderLock::take(folder, sidecar_files::kSaveLockWait);
  if (!lock) {
    log::warn(kAnalysisJobsTarget, "[releases] could not carry loops.json/releases.json into {}: {}", shown(samples),
              lock.error().message);
    return false;
  }
  // The existence check is made again under the lock: a samples.json written meanwhile is never
  // overwritten.
  if (path_exists(samples)) return false;
  auto written = sidecar_files::write_library_file(samples, json::to_pretty_file(document));
  if (!written) {
    log::warn(kAnalysisJobsTarget, "[releases] could not carry loops.json/releases.json into {}: {}", shown(samples),
              written.error().message);
    return false;
  }
  log::info(kAnalysisJobsTarget, "[releases] carried {} entries of loops.json/releases.json into {} before the first release run",
            older->entries.size(), shown(samples));
  return true;
}

// ---- Release points and loop triggers --------------------------------------------------

namespace {

void run_release_points(AnalysisQueue& queue, const fs::path& folder) {
  // Without relprobe, or while the queue stops, no release work is done at all.
  if (!queue.relprobe() || queue.stopping()) return;
  // The claim is taken before the check, so the check sees any release data that another job on
  // this folder has just written.
  auto claim = queue.claim_folder(folder);
  if (!folder_lacks_release_data(folder)) return;
  // The older files' data would be hidden for good by the samples.json relprobe
  // writes; once carried over it may already be all the folder needs.
  if (carry_older_sidecars(folder) && !folder_lacks_release_data(folder)) return;
  (void)run_helper_tool(*queue.relprobe(), folder, "relprobe", "release points", {}, &queue.tool_runs());
}

// A folder counts as a sample folder when it holds an instrument.json or its name is made only of
// ASCII digits.
bool is_sample_folder(const fs::path& folder) {
  const std::string name = folder.filename().native();
  return path_exists(folder / "instrument.json") || file_access::all_ascii_digits(name);
}

std::vector<fs::path> loop_targets(const fs::path& folder) {
  // The trigger folder itself comes first, then its sample subfolders. Every candidate must then
  // pass check_folder_analysable.
  std::vector<fs::path> candidates{folder};
  walk_subfolders(folder, [&](const fs::path& sub) {
    if (is_sample_folder(sub)) candidates.push_back(sub);
  });
  std::vector<fs::path> targets;
  for (const fs::path& candidate : candidates) {
    if (check_folder_analysable(candidate)) targets.push_back(candidate);
  }
  return targets;
}

// One run per target, all of them even after a failure; true when every one succeeded.
bool run_loop_finder(AnalysisQueue& queue, const std::vector<fs::path>& targets, const std::vector<std::string>& extra,
                     std::string_view label) {
  bool all = true;
  for (const fs::path& target : targets) {
    // Stopping reports failure, which keeps the triggers for the next start.
    if (queue.stopping()) return false;
    auto claim = queue.claim_folder(target);
    // The run is placed before && all, so a failed target does not skip the ones after it.
    all = run_helper_tool(*queue.loopprobe(), target, "loopprobe", label, extra, &queue.tool_runs()) && all;
  }
  return all;
}

}  // namespace

void flag_extend_loops(AnalysisQueue& queue, const fs::path& folder) {
  std::vector<fs::path> instruments;
  // The folder itself is flagged when it is an instrument, and so is every instrument folder found
  // below it.
  if (path_exists(folder / "instrument.json")) instruments.push_back(folder);
  walk_subfolders(folder, [&](const fs::path& sub) {
    if (path_exists(sub / "instrument.json")) instruments.push_back(sub);
  });
  for (const fs::path& instrument : instruments) {
    const fs::path path = instrument / "instrument.json";
    auto claim = queue.claim_folder(instrument);
    auto edited = edit_instrument_json(path, [&path](json::Value& document) -> Result<bool> {
      // A behavior that is not an object is only logged; nothing is written for it.
      json::Value* behavior = behavior_object_mut(document);
      if (behavior == nullptr) {
        log::warn(kAnalysisJobsTarget, "[extend] behavior in {} is not a JSON object \u2014 flag not written", shown(path));
        return false;
      }
      const json::Value* flag = behavior->find("extendLoops");
      // An existing true flag means no change, so the file is not written again.
      if (flag != nullptr && flag->get_bool() == true) return false;
      behavior->set("extendLoops", true);
      return true;
    });
    if (!edited) {
      log::warn(kAnalysisJobsTarget, "[extend] extendLoops flag not written for {}: {}", shown(path), edited.error().message);
    } else if (*edited) {
      log::info(kAnalysisJobsTarget, "[extend] flagged extendLoops:true for {}", shown(path));
    }
  }
}

void run_release_loops_job(AnalysisQueue& queue, const fs::path& folder) {
  run_release_points(queue, folder);
  // relprobe may have run for a long time, so the queue is checked for stopping before any loop
  // work starts.
  if (queue.stopping()) return;

  const std::vector<fs::path> extend = list_extend_triggers(folder);
  const std::vector<fs::path> add = list_add_loops_triggers(folder);
  if (extend.empty() && add.empty()) return;
  // When both kinds of trigger are present, the log names the extend trigger.
  const std::string_view word = trigger_word(extend.empty() ? TriggerKind::AddLoops : TriggerKind::Extend);
  const std::string where = shown(folder);

  // Packed, external (filemap) and tool-less folders all return here before any trigger is read or
  // consumed, so their triggers stay in place.
  if (auto pack = file_access::vfs::pack_for_folder(folder)) {
    log::warn(kAnalysisJobsTarget,
              "[loops] {} trigger in PACKED folder {} ({}) \u2014 release/loop analysis needs the loose folder: unpack, "
              "analyse, repack. Trigger kept in place",
              word, where, shown((*pack)->path));
    return;
  }
  if (has_filemap(folder)) {
    log::warn(kAnalysisJobsTarget, "[loops] {} trigger in EXTERNAL (filemap) folder {} \u2014 not analyzed, trigger kept in place",
              word, where);
    return;
  }
  if (!queue.loopprobe()) {
    log::warn(kAnalysisJobsTarget,
              "[loops] {} trigger in {} but the loopprobe binary is missing (place a loopprobe program beside the "
              "quiravo program) \u2014 trigger kept for retry",
              word, where);
    return;
  }
  // An empty target list leaves the triggers in place and starts no run.
  const std::vector<fs::path> targets = loop_targets(folder);
  if (targets.empty()) {
    log::warn(kAnalysisJobsTarget, "[loops] {} trigger in {} reaches no sample folder \u2014 nothing analyzed, trigger kept in place",
              word, where);
    return;
  }
  log::info(kAnalysisJobsTarget, "[loops] {} trigger in {} \u2192 {} folder(s)", word, where, targets.size());

  // What the runs are asked for; a trigger that differs from it afterwards stays.
  const std::vector<TriggerRead> extend_read = read_triggers(extend);
  const std::vector<TriggerRead> add_read = read_triggers(add);
  // With extend triggers present, only the extend run is made. The add_loops triggers are consumed
  // along with the extend ones after it.
  if (!extend.empty()) {
    std::vector<std::string> extra{"--force", "--extend"};
    // --keep-points is added only when extend_triggers_keep_points accepts the triggers that were
    // read.
    if (extend_triggers_keep_points(extend_read)) extra.emplace_back("--keep-points");
    if (!run_loop_finder(queue, targets, extra, "extend loops")) {
      log::warn(kAnalysisJobsTarget, "[loops] loopprobe --extend did not complete for {} \u2014 extend trigger kept for retry", where);
      return;
    }
    // The extendLoops flag is written only after every target's run has succeeded.
    flag_extend_loops(queue, folder);
    for (const TriggerRead& trigger : extend_read) consume_trigger(trigger);
    for (const TriggerRead& trigger : add_read) consume_trigger(trigger);
    return;
  }
  // With only add_loops triggers, loopprobe runs with --force alone, and only those triggers are
  // consumed afterwards.
  if (!run_loop_finder(queue, targets, {"--force"}, "loops")) {
    log::warn(kAnalysisJobsTarget, "[loops] loopprobe did not complete for {} \u2014 add_loops trigger kept for retry", where);
    return;
  }
  for (const TriggerRead& trigger : add_read) consume_trigger(trigger);
}

// ---- Dispatch ------------------------------------------------------------------------

void run_analysis_job(AnalysisQueue& queue, const AnalysisJob& job) {
  switch (job.kind) {
    case AnalysisKind::Loudness: {
      // The claim covers both the measurement and the store.
      auto claim = queue.claim_folder(job.folder);
      auto measured = measure_and_store_loudness(queue, job.folder);
      if (!measured) log::warn(kAnalysisJobsTarget, "[loudness] failed for {}: {}", shown(job.folder), measured.error().message);
      break;
    }
    case AnalysisKind::Timbre: {
      auto claim = queue.claim_folder(job.folder);
      // The timbre measurement stores its own result; a failure is only logged.
      auto measured = timbre::measure_timbre(job.folder);
      if (!measured) log::warn(kAnalysisJobsTarget, "[timbre] failed for {}: {}", shown(job.folder), measured.error().message);
      break;
    }
    case AnalysisKind::ReleaseLoops:
      // No claim is taken here. run_release_points and run_loop_finder claim folders themselves,
      // and a second claim on a key this thread already holds would wait forever.
      run_release_loops_job(queue, job.folder);
      break;
  }
}

}  // namespace quiravo::catalogue
