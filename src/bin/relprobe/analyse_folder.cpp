/*
 * Analyses one instrument folder and merges the results into its samples.json. analyse_folder
 * reads the sidecar once and skips a folder that already has results unless forced. It then lists
 * the samples and either marks a folder of dedicated release samples, or decodes each sample, runs
 * analyse_sample on it and collects outcomes, counts and the highest peak. write_folder takes the
 * folder's lock once, applies a merge callback to samples.json and writes the peak gain. A dry run
 * prints the same results instead of writing samples.json. FolderRun carries the per-call state
 * that all these helpers share.
 */
#include "analyse_folder.h"

#include <algorithm>
#include <fmt/format.h>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "audio_files.h"
#include "decode.h"
#include "folder_samples.h"
#include "level_scan.h"
#include "max_gain.h"
#include "release_detect.h"
#include "saturate.h"
#include "tail_fit.h"
#include "text.h"

namespace relprobe {
namespace {

namespace io = sample_sidecar_io;
using io::Json;
namespace fs = std::filesystem;

// The value stored under "skip_folder" when a folder has dedicated release samples.
constexpr const char* kReleaseSampleFolder = "has_rel_samples";

// Holds references to the folder and the output, so it must not outlive the analyse_folder call
// that builds it on the stack.
struct FolderRun {
  const FolderHandle& folder;
  std::string label;
  bool dry_run;
  Output& output;
  std::chrono::milliseconds lock_wait;
};

bool has_release_samples(const std::vector<fs::path>& samples) {
  return std::any_of(samples.begin(), samples.end(), is_release_sample);
}

// The success line is printed only when the write succeeded; a failure names the samples.json path
// together with the error.
void report_write(const FolderRun& run, const Result<Done>& written, const std::string& success_line) {
  if (written) {
    run.output.out(success_line);
  } else {
    run.output.err(fmt::format("  ERROR writing {}: {}\n", path_text(io::samples_json_path(run.folder.path())),
                               written.error()));
  }
}

void report_unreadable_sidecar(const FolderRun& run, const std::string& error) {
  run.output.err(fmt::format("  ERROR reading {}: {} (left unchanged)\n",
                             path_text(io::samples_json_path(run.folder.path())), error));
}

// The folder's writes (samples.json, then the gain in instrument.json) under
// one take of its lock, so that a folder another program keeps locked costs
// one bounded wait and one error line. The samples were decoded before, without
// the lock: the application's saves into this instrument never wait for a decode.
void write_folder(const FolderRun& run, const std::function<void(Json&)>& change, const std::string& success_line,
                  float folder_peak) {
  // If the lock cannot be taken, the failure is reported like a write error and the function
  // returns early, so the gain is not written either.
  const auto lock = SidecarLock::take(run.folder.fd(), run.folder.path(), run.lock_wait);
  if (!lock) {
    report_write(run, Failure{lock.error()}, success_line);
    return;
  }
  report_write(run, io::update_samples_json(run.folder, *lock, change), success_line);
  // Runs whether or not the samples.json update succeeded, as long as the lock was taken.
  write_max_gain(run.folder, false, folder_peak, run.output);
}

float folder_peak_level(const FolderHandle& folder, const std::vector<fs::path>& samples) {
  // Samples that fail to decode are skipped here without any message; if none decode, the peak
  // stays 0.
  float peak = 0.0f;
  for (const fs::path& path : samples) {
    if (auto decoded = decode_to_mono(folder.fd(), path.filename())) peak = std::max(peak, peak_level(decoded->frames));
  }
  return peak;
}

// Release sounds come from dedicated samples: the folder is marked, its per-sample
// release data is dropped, and only the peak gain is measured.
void mark_release_sample_folder(const FolderRun& run, const std::vector<fs::path>& samples) {
  const float folder_peak = folder_peak_level(run.folder, samples);
  if (run.dry_run) {
    run.output.out(fmt::format("  {} (dry-run): skip_folder={}\n", run.label, kReleaseSampleFolder));
    write_max_gain(run.folder, true, folder_peak, run.output);
  } else {
    // Collects every entry name before setting any field, so the object is never changed while its
    // items are being iterated. "fade" and "skip_folder" are excluded, as is any value that is not
    // an object.
    const auto mark = [](Json& object) {
      object["skip_folder"] = kReleaseSampleFolder;
      std::vector<std::string> entries;
      for (const auto& [name, value] : object.items()) {
        if (name != "fade" && name != "skip_folder" && value.is_object()) entries.push_back(name);
      }
      for (const std::string& name : entries) {
        // Passes the same empty value that write_outcomes uses for a sample with no detected
        // release point.
        for (const char* key : {"release_point", "start_trim", "end_trim"}) io::set_sample_field(object, name, key, {});
      }
    };
    write_folder(run, mark,
                 fmt::format("  {}: skip_folder={} -> {}\n", run.label, kReleaseSampleFolder,
                             path_text(io::samples_json_path(run.folder.path()))),
                 folder_peak);
  }
}

SampleOutcome analyse_sample(const MonoSamples& decoded, float peak, std::optional<std::uint32_t> loop_end) {
  const std::span<const float> frames = decoded.frames;
  // This one end point feeds both the release detection and the end trim below.
  const std::size_t end = end_point(frames, peak);
  SampleOutcome outcome;
  outcome.frame_count = clamp_to<std::uint32_t>(frames.size());

  const ReleaseDetection detection = detect_release_point(frames, decoded.rate, end, loop_end);
  outcome.skip = detection.skip;
  // Stored even when a skip reason is set; outcome_line shows the release point only when
  // detected() is true.
  outcome.release_point = clamp_to<std::uint32_t>(detection.release_point);
  outcome.fallback = detection.fallback;

  const EndTrim end_trim = find_end_trim(frames, decoded.rate, peak, end);
  // An abrupt end is trimmed at its own index. Otherwise the sample is trimmed at `end` only when
  // more than rate/200 frames follow it: at 48000 Hz that is 240 frames, so a tail of 240 frames
  // or fewer leaves end_trim unset.
  if (end_trim.abrupt) {
    outcome.end_trim = clamp_to<std::uint32_t>(end_trim.index);
  } else if (frames.size() - end > decoded.rate / 200) {
    outcome.end_trim = clamp_to<std::uint32_t>(end);
  }
  // A sample that is audible from frame 0, or that has no audible frame at all, gets no
  // start_trim.
  if (const auto start = first_audible_frame(frames); start && *start != 0) {
    outcome.start_trim = clamp_to<std::uint32_t>(*start);
  }
  return outcome;
}

std::string outcome_line(const std::string& stem, const SampleOutcome& o) {
  const std::string end = o.end_trim ? fmt::format(" end_trim={}", *o.end_trim) : std::string();
  if (o.detected()) return fmt::format("    {} -> release_point={}{}\n", stem, o.release_point, end);
  return fmt::format("    {} -> skip={}{}\n", stem, skip_reason_text(*o.skip), end);
}

// Merged into the file as it is now: the analysis took a while, and the
// application may have written the folder's loop points meanwhile.
void write_outcomes(const FolderRun& run, const SampleOutcomes& outcomes, const std::map<std::string, fs::path>& paths,
                    const std::vector<fs::path>& samples, const std::string& summary, float folder_peak) {
  // Erasing "skip_folder" removes any mark left by an earlier release-sample run. `paths.at`
  // always finds the stem, because the analysis loop fills `outcomes` and `paths` together.
  const auto merge = [&](Json& obj) {
    obj.erase("skip_folder");
    for (const auto& [stem, o] : outcomes) {
      io::set_sample_field(obj, stem, "release_point", o.detected() ? std::optional(o.release_point) : std::nullopt);
      io::set_sample_field(obj, stem, "start_trim", o.start_trim);
      io::set_sample_field(obj, stem, "end_trim", o.end_trim);
      io::set_sample_calc(obj, stem, paths.at(stem));
    }
    // Uses the full list of samples, including any that failed to decode.
    io::set_folder_calc(obj, samples);
  };
  write_folder(run, merge, fmt::format("  {}: {}\n", run.label, summary), folder_peak);
}

}  // namespace

// Returns true for a string "skip_folder", or for any object entry whose release_point, start_trim
// or end_trim passes non_negative_integer. A value that is not an object returns false.
bool has_existing_release_data(const Json& object) {
  if (!object.is_object()) return false;
  if (auto it = object.find("skip_folder"); it != object.end() && it->is_string()) return true;
  for (const auto& [name, entry] : object.items()) {
    if (!entry.is_object()) continue;
    for (const char* key : {"release_point", "start_trim", "end_trim"}) {
      if (auto it = entry.find(key); it != entry.end() && io::non_negative_integer(*it)) return true;
    }
  }
  return false;
}

std::map<std::string, std::uint32_t> loop_ends(const Json& object) {
  std::map<std::string, std::uint32_t> ends;
  if (!object.is_object()) return ends;
  for (const auto& [name, entry] : object.items()) {
    if (!entry.is_object()) continue;
    const auto start_it = entry.find("loop_start");
    const auto end_it = entry.find("loop_end");
    if (start_it == entry.end() || end_it == entry.end()) continue;
    const auto start = io::non_negative_integer(*start_it);
    const auto end = io::non_negative_integer(*end_it);
    // Only keeps a loop whose start is strictly below its end, so a loop_start of 100 with a
    // loop_end of 100 is dropped. The end is clamped to 32 bits.
    if (start && end && *start < *end) ends[name] = clamp_to<std::uint32_t>(*end);
  }
  return ends;
}

std::string summary_text(const FolderCounts& c) {
  return fmt::format("{}/{} detected ({} fallback), {} skipped (hard-end)", c.detected, c.total, c.fallback,
                     c.skipped);
}

void analyse_folder(const fs::path& folder, bool force, bool dry_run, Output& output) {
  auto opened = FolderHandle::open(folder);
  if (!opened) {
    output.err(fmt::format("  ERROR reading {}: {}\n", path_text(folder), opened.error()));
    return;
  }
  // Forwards to the overload that takes a handle, using the default lock wait.
  analyse_folder(*opened, force, dry_run, output);
}

void analyse_folder(const FolderHandle& folder, bool force, bool dry_run, Output& output,
                    std::chrono::milliseconds lock_wait) {
  const FolderRun run{folder, path_text(folder.path()), dry_run, output, lock_wait};
  // Read once for the existing-data test, the loop ends and the merge. For the
  // test a file that cannot be read holds nothing; it is reported (and never
  // replaced) once the folder turns out to hold samples.
  auto sidecar = io::read_samples_json_for_update(folder);
  // Existing results stop only a plain run; --force or a dry run carries on. A sidecar that cannot
  // be read does not stop the run at this point.
  if (!force && !dry_run && sidecar && has_existing_release_data(*sidecar)) {
    output.out(fmt::format("  [skip exists] {} (use --force to overwrite)\n", run.label));
    return;
  }
  auto listed = list_folder_samples(folder, output);
  if (!listed) {
    output.err(fmt::format("  ERROR reading {}: {}\n", run.label, listed.error()));
    return;
  }
  const std::vector<fs::path>& samples = *listed;
  // A folder with no samples returns here without a message, before the unreadable-sidecar check,
  // so an unreadable file in such a folder is never reported.
  if (samples.empty()) return;
  // Results replace the whole file; one that cannot be read must not be replaced.
  if (!sidecar) {
    report_unreadable_sidecar(run, sidecar.error());
    return;
  }
  // Checked only after the sidecar is known to be readable, so marking never replaces a file that
  // could not be read.
  if (has_release_samples(samples)) {
    mark_release_sample_folder(run, samples);
    return;
  }

  const auto loops = loop_ends(*sidecar);
  FolderCounts counts;
  SampleOutcomes outcomes;
  std::map<std::string, fs::path> paths;
  float folder_peak = 0.0f;
  for (const fs::path& path : samples) {
    const std::string stem = stem_text(path);
    // Counted before decoding, so a failed decode adds to the total but to neither detected nor
    // skipped. For example, 10 samples with 1 failure, 7 detected and 2 skipped read "7/10
    // detected (... fallback), 2 skipped".
    ++counts.total;
    const auto loop = loops.find(stem);
    auto decoded = decode_to_mono(folder.fd(), path.filename());
    if (!decoded) {
      output.err(fmt::format("    [decode fail] {}: {}\n", path_text(path), decoded.error()));
      continue;
    }
    const float peak = peak_level(decoded->frames);
    SampleOutcome outcome =
        analyse_sample(*decoded, peak, loop != loops.end() ? std::optional(loop->second) : std::nullopt);
    outcome.note = midi_note_from_stem(stem);
    if (outcome.detected()) {
      ++counts.detected;
      if (outcome.fallback) ++counts.fallback;
    } else {
      ++counts.skipped;
    }
    folder_peak = std::max(folder_peak, peak);
    outcomes[stem] = outcome;
    paths[stem] = path;
  }

  // Runs on the collected outcomes before either the dry-run printout or the write, and its line
  // is printed only when it returns one.
  if (auto fit_line = fit_release_tails(outcomes, run.label)) output.out(*fit_line);
  const std::string summary = summary_text(counts);
  if (dry_run) {
    output.out(fmt::format("  {} (dry-run): {}\n", run.label, summary));
    for (const auto& [stem, o] : outcomes) output.out(outcome_line(stem, o));
    // A dry run writes nothing to samples.json and passes true to write_max_gain, where a real run
    // passes false.
    write_max_gain(folder, true, folder_peak, output);
  } else {
    write_outcomes(run, outcomes, paths, samples, summary, folder_peak);
  }
}

}  // namespace relprobe
