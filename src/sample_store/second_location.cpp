/*
 * Applies the second audio location and scans it, and also runs the start-up pipeline over the
 * primary library with timing lines. At start-up, restore reads menu_settings.json, and
 * decide_location refuses a value that is absent, does not resolve, or is the primary tree. Both
 * restore and set store their result through set_second_audio_root before any scan. A scan holds
 * the library-mutation lock throughout, runs the pipeline, and merges the records into the
 * registry. It then either skips analysis for a location in the shipped audio dir or queues
 * instrument and trigger folders and spawns the pool. Start-up replaces the registry instead of
 * merging.
 */
#include "sample_store/second_location.h"

#include <fmt/format.h>

#include <utility>
#include <vector>

#include "paths_log/app_paths.h"
#include "common/debug_quote.h"
#include "common/json_read.h"
#include "common/log.h"
#include "common/read_file.h"
#include "common/unicode.h"
#include "catalogue/analysis_admission.h"
#include "catalogue/folder_vocabulary.h"
#include "catalogue/instrument_registry.h"
#include "catalogue/instrument_walk.h"
#include "catalogue/library_pipeline.h"
#include "catalogue/loop_triggers.h"
#include "sample_store/sample_library.h"
#include "catalogue/used_identities.h"

namespace quiravo::sample_store {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPathsTarget = "quiravo::app_paths";
constexpr std::string_view kLoaderTarget = "quiravo::sample_loader";

template <class T>
std::string optional_debug(const std::optional<T>& value) {
  // Formats an optional as Some(quoted value) or None, so a log line tells an absent value apart
  // from an empty one.
  return value ? "Some(" + debug_quote(*value) + ")" : std::string("None");
}

std::optional<fs::path> primary_audio_folder() {
  auto found = paths_log::app_paths::find_audio_dir();
  if (!found) return std::nullopt;
  return std::move(*found);
}

// Gives none on any failure: no settings path, an unreadable file, invalid JSON, a root that is
// not an object, or a key that is missing or not a string. A value that is only whitespace also
// gives none; otherwise the answer is trimmed.
std::optional<std::string> stored_location(const std::optional<fs::path>& settings) {
  if (!settings) return std::nullopt;
  auto text = read_file(*settings);
  if (!text) return std::nullopt;
  auto document = json::parse(*text);
  if (!document || !document->is_object()) return std::nullopt;
  const json::Value* value = document->find("audioSecondLocation");
  if (value == nullptr || !value->is_string()) return std::nullopt;
  const std::string_view trimmed = unicode::trim(value->as_string());
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// Each of the three refusals logs a warning with its reason. Only a value that resolves and
// differs from the primary tree is returned, and that case is logged at info level.
std::optional<fs::path> decide_location(const std::optional<std::string>& stored, const std::optional<fs::path>& primary) {
  if (!stored) {
    log::warn(kPathsTarget,
              "[audio-2nd] DROPPED: no audioSecondLocation in menu_settings.json (key absent or empty) \u2014 the file "
              "lost it, or it was never saved");
    return std::nullopt;
  }
  const auto resolved = paths_log::app_paths::resolve_audio_location(*stored);
  if (!resolved) {
    std::error_code ec;
    // Only enriches the warning; the error code is ignored, so a failed check reads as false.
    const bool exists = fs::exists(fs::path(*stored), ec);
    log::warn(kPathsTarget,
              "[audio-2nd] DROPPED: {} did not resolve \u2014 exists={}, has chords/bass/melody here or in ./audio = no",
              debug_quote(*stored), exists);
    return std::nullopt;
  }
  if (paths_log::app_paths::same_location(*resolved, primary)) {
    log::warn(kPathsTarget,
              "[audio-2nd] DROPPED: resolved root {} IS the primary audio tree {} (self-collision \u2014 expected in a "
              "RELEASE build, a bug in dev)",
              debug_quote(*resolved), optional_debug(primary));
    return std::nullopt;
  }
  log::info(kPathsTarget, "[audio-2nd] 2nd audio location active: {}", debug_quote(*resolved));
  return resolved;
}

// Instrument folders are admitted without timbre jobs. Trigger folders are collected from anywhere
// below the location, but one is queued as a release-loop job only when its path relative to the
// location starts in a category folder.
void queue_location_analysis(catalogue::AnalysisQueue& queue, const fs::path& location, const std::vector<fs::path>& folders) {
  for (const fs::path& relative : folders) {
    catalogue::admit_instrument_folder(queue, location / relative, /*with_timbre=*/false);
  }
  std::vector<fs::path> trigger_folders;
  catalogue::collect_trigger_folders(location, trigger_folders);
  for (const fs::path& folder : trigger_folders) {
    const auto relative = catalogue::path_relative_below(folder, location);
    if (relative && catalogue::starts_in_category_folder(*relative)) queue.push(folder, catalogue::AnalysisKind::ReleaseLoops);
  }
}

}  // namespace

std::optional<LibraryState> library_state_of(const std::shared_ptr<SampleLibrary>& library) {
  if (!library) return std::nullopt;
  return LibraryState{library->analysis_queue()};
}

void scan_second_audio_location(const std::optional<LibraryState>& library, const fs::path& location,
                                const fs::path& primary) {
  // Held until return, so the pipeline, merge and queuing never overlap another scan or a pack
  // install.
  const auto mutating = catalogue::lock_library_mutation();
  log::info(kLoaderTarget, "[audio-2nd] scanning 2nd audio location {}", debug_quote(location));
  catalogue::LibraryPipelineOptions options;
  options.second_location = true;
  // Identities already used under the primary tree are handed in so that sidecars generated here
  // never reuse them.
  options.extra_identities = catalogue::collect_used_identities(primary);
  // The shipped library chosen as the second location is played as it ships.
  options.read_only = paths_log::app_paths::lies_in_shipped_audio_dir(location);
  const catalogue::LibraryPipelineResult built = catalogue::run_library_pipeline(location, options);
  // Merging keeps the primary library's records. The counts separate records new to the registry
  // from those replacing an existing one.
  const catalogue::MergeCounts counts = catalogue::merge_records(built.records);
  if (options.read_only) {
    log::info(kLoaderTarget, "[audio-2nd] {} is played as it ships: no sidecar passes and no analysis",
              debug_quote(location));
  } else if (library && library->analysis_queue) {
    // The pipeline's folders: those below chords, bass and melody, after every pass.
    queue_location_analysis(*library->analysis_queue, location, built.instrument_folders);
    // Spawned only after this location's jobs are queued, on the queue the library holds.
    catalogue::spawn_analysis_pool(library->analysis_queue);
  }
  log::info(kLoaderTarget, "[audio-2nd] 2nd location: {} new + {} overriding an App Support copy", counts.added,
            counts.overriding);
}

// The root is stored before the library and primary checks, so clearing takes effect even without
// a library. An all-whitespace path trims to empty, stores none and returns false. Only the scan
// needs a library, a primary and a location.
bool set_audio_second_location(std::string_view path, const std::optional<LibraryState>& library) {
  const std::optional<fs::path> primary = primary_audio_folder();
  std::optional<fs::path> location;
  if (const std::string_view trimmed = unicode::trim(path); !trimmed.empty()) {
    location = paths_log::app_paths::resolve_audio_location(fs::path(trimmed));
    // A location equal to the primary tree is dropped here without a log line, unlike in
    // decide_location.
    if (location && paths_log::app_paths::same_location(*location, primary)) location.reset();
  }
  paths_log::app_paths::set_second_audio_root(location);
  if (!library || !primary || !location) return false;
  scan_second_audio_location(library, *location, *primary);
  return true;
}

void restore_second_audio_location(const std::optional<LibraryState>& library) {
  const std::optional<fs::path> primary = primary_audio_folder();
  std::optional<fs::path> settings;
  if (const auto data = paths_log::app_paths::data_dir()) settings = *data / "menu_settings.json";
  const std::optional<std::string> stored = stored_location(settings);
  log::info(kPathsTarget, "[audio-2nd] settings file key = {} (menu_settings.json at {}); primary audio tree = {}",
            optional_debug(stored), optional_debug(settings), optional_debug(primary));
  const std::optional<fs::path> location = decide_location(stored, primary);
  if (!location) log::info(kPathsTarget, "[audio-2nd] no usable 2nd audio location configured");
  paths_log::app_paths::set_second_audio_root(location);

  // The scan goes by the root read back after storing, not by the local decision.
  const auto active = paths_log::app_paths::second_audio_root();
  if (!active) return;
  if (library && primary) {
    scan_second_audio_location(library, *active, *primary);
  } else {
    log::warn("quiravo",
              "[audio-2nd] 2nd location set but no sample library / primary audio path resolved \u2014 skipping scan");
  }
}

// Durations at or below zero print as 0, and others are truncated to whole milliseconds, so 1.7 ms
// prints 1. Formatting is skipped when info logging is off, but last still advances so the next
// delta counts from this mark.
void library_boot_mark(BootClock::time_point start, BootClock::time_point& last, std::string_view label) {
  const BootClock::time_point now = BootClock::now();
  if (log::enabled(log::Level::Info, kLoaderTarget)) {
    const auto whole_ms = [](BootClock::duration d) {
      return d <= BootClock::duration::zero() ? 0 : std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
    };
    log::info(kLoaderTarget, "{}", library_boot_mark_text(whole_ms(now - start), whole_ms(now - last), label));
  }
  last = now;
}

std::string library_boot_mark_text(std::int64_t total_ms, std::int64_t delta_ms, std::string_view label) {
  // The total is right-aligned in five columns: total 42, delta 7 and label "scan" give "[boot]
  // library:    42ms (+7ms) scan".
  return fmt::format("[boot]   library: {:>5}ms (+{}ms) {}", total_ms, delta_ms, label);
}

std::shared_ptr<catalogue::AnalysisQueue> run_startup_library_pipeline(const fs::path& root, LibraryBootMarks& marks,
                                                                       bool read_only) {
  catalogue::LibraryPipelineOptions options;
  options.read_only = read_only;
  // The pipeline calls this after each step, giving one timing line per step.
  options.after_step = [&marks](std::string_view label) { marks.mark(label); };
  catalogue::LibraryPipelineResult built = catalogue::run_library_pipeline(root, options);
  // Start-up replaces the whole registry, where a second location merges into it.
  catalogue::replace_registry(std::move(built.records));
  if (read_only) {
    // What the shipped library lacks is measured once its instruments are
    // seeded into the user's own library, at the start that finds it.
    log::info(kLoaderTarget, "[analysis] {} is played as it ships: no sidecar passes and no analysis",
              root.string());
    // The library still gets a queue, but with no folders walked and no pool started.
    return catalogue::make_library_analysis_queue(root);
  }
  std::shared_ptr<catalogue::AnalysisQueue> queue = catalogue::start_library_analysis(root, built.instrument_folders);
  marks.mark("analysis pool: walk + enqueue + workers spawned");
  return queue;
}

}  // namespace quiravo::sample_store
