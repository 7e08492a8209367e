// Which analysis jobs a folder gets. The three callers of the library pipeline
// (start-up, the second audio location, the installer) apply one rule to each
// instrument folder they own, then start the pool:
//  - a loudness job while the folder's gain was never settled: no
//    `gainAnalyzed` (which a measurement and a gain the player saved both set)
//    and no non-zero `gain` (an older file's only sign of a gain someone set);
//  - at start-up only, a timbre job while the stored timbre is not current;
//  - a release-and-loop job while the folder lacks release data or carries a
//    loop trigger.
// External (filemap) folders need nothing; packed folders at most a gain.
// Small sidecar reads only; the caller's thread, any but the audio thread.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <vector>

#include "catalogue/analysis_queue.h"
#include "catalogue/sidecar_files.h"
#include "common/result.h"

namespace quiravo::json {
class Value;
}

namespace quiravo::catalogue {

struct AnalysisNeeds {
  bool gain = false;
  bool release = false;
  friend bool operator==(const AnalysisNeeds&, const AnalysisNeeds&) = default;
};

bool gain_analysis_needed(const std::filesystem::path& folder);
// The same rule on a parsed instrument.json: true for a document that is not
// an object or is empty, or whose `behavior` has no `gainAnalyzed` true and no
// number `gain` other than 0. The loudness job asks it again, under the file's
// lock, before it stores a gain: a gain set since the job was queued stays.
bool gain_needs_measuring(const json::Value& document);
// Marks the gain of a `behavior` object settled: gain_needs_measuring leaves it.
void mark_gain_settled(json::Value& behavior);

// Caller: any thread; writes as set_behavior_number does. Saves the main gain
// the player set, rounded to one decimal, and marks it settled in the same
// write. A gain the player set is kept whatever its value: 0 dB, which the rule
// would otherwise take for a gain never set, is not measured over at this start
// (the job asks again under the file's lock) nor at any later one. The mark is
// the measured gain's own, so a build that knows no other leaves it too.
Result<void> set_player_gain(const std::filesystem::path& instrument_json, float db,
                             std::chrono::milliseconds lock_wait = sidecar_files::kSaveLockWait);
// No samples.json (or an unreadable one), or one without a skip_folder mark
// whose entries carry no release point, start trim or end trim.
bool folder_lacks_release_data(const std::filesystem::path& folder);
AnalysisNeeds folder_analysis_needs(const std::filesystem::path& folder);

// Pushes the jobs the folder (absolute) needs.
void admit_instrument_folder(AnalysisQueue& queue, const std::filesystem::path& folder, bool with_timbre);

// Finds both tools and makes the queue of start-up's library root, empty and
// without workers (the shipped library's: nothing is measured into it).
std::shared_ptr<AnalysisQueue> make_library_analysis_queue(const std::filesystem::path& root);

// Start-up, after the registry build: finds both tools, makes the queue, admits
// every instrument folder (paths relative to `root`, in discovery order) and
// every trigger folder that is not packed, and starts the pool. The sample
// library keeps the answer.
std::shared_ptr<AnalysisQueue> start_library_analysis(const std::filesystem::path& root,
                                                      const std::vector<std::filesystem::path>& instrument_folders);

}  // namespace quiravo::catalogue
